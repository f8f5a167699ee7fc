// The settings of the features beyond the classic ones (rows of the
// configuration's extension) in the form the gateway uses them.
#ifndef VEXLO_CONFIG_FEATURE_SETTINGS_H_
#define VEXLO_CONFIG_FEATURE_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo {

struct GatewayConfig;

inline constexpr char kDefaultReportScript[] =
    "update smsout set delivery='<OUTCOME>', delivery_code=<CODE>, delivery_time='<TIME>' "
    "where msgid=<MSGID>";

struct DeliverySettings {
  // Off: no frame asks for a report and the modem is left as it is.
  bool enabled = false;
  // How long a sent frame waits for its final report.
  int64_t timeout_s = 48 * 3600;
  // The modem pushes reports as "+CDS" instead of storing them.
  bool pushed = false;
  std::string report_script = kDefaultReportScript;
};

DeliverySettings DeliverySettingsOf(const GatewayConfig& config);

struct JoinSettings {
  // Off: each part of a long incoming message is a row of its own.
  bool enabled = false;
  // How long the parts of a long message wait for the missing ones.
  int64_t timeout_s = 30 * 60;
};

JoinSettings JoinSettingsOf(const GatewayConfig& config);

struct WatchSettings {
  // Minutes registered to no network before the warning; 0: never.
  int64_t no_network_minutes = 0;
  // Minutes with rows waiting and nothing sent before the warning; 0: never.
  int64_t stalled_minutes = 0;
  // Failed connects in a row before the modem is restarted; 0: never.
  int64_t reset_after_failures = 0;
};

WatchSettings WatchSettingsOf(const GatewayConfig& config);

// The HTTP interface's scripts. <PHONE> and <MSG> are quoted values,
// <MSGID>, <AFTER> and <LIMIT> bare integers. The insert script returns the
// new row's id as its first column (PostgreSQL, MariaDB); where the driver
// hands back no row set for it (the SQLite driver), the id is the
// connection's last inserted one.
inline constexpr char kDefaultApiInsertScript[] =
    "insert into smsout(phone, msgbody, status) values('<PHONE>', '<MSG>', 0) returning msgid";
inline constexpr char kDefaultApiStateScript[] = "select * from smsout where msgid=<MSGID>";
inline constexpr char kDefaultApiInboxScript[] =
    "select * from smsin where id > <AFTER> order by id limit <LIMIT>";

// The rights of a bearer token, with the values of the interface's own
// (ApiRight in api/api_port.h).
inline constexpr uint32_t kHttpRightSend = 1;
inline constexpr uint32_t kHttpRightRead = 2;
inline constexpr uint32_t kHttpRightAdmin = 4;
inline constexpr size_t kMaxHttpTokens = 16;

struct HttpToken {
  std::string secret;
  uint32_t rights = 0;  // kHttpRight* bits.
};

// Parses http_tokens: space-separated TOKEN:RIGHTS items, RIGHTS of send, read
// and admin joined by "+"; each token 20 to 128 characters of A-Z a-z 0-9
// . _ ~ -, at most kMaxHttpTokens, none twice. False with *why naming the
// item by its place, never by its token, for text it refuses.
bool ParseHttpTokens(const std::string& text, std::vector<HttpToken>* tokens, std::string* why);

struct HttpSettings {
  // 0: the HTTP interface is off.
  int port = 0;
  // A numeric IPv4 or IPv6 address to listen on.
  std::string address = "127.0.0.1";
  std::vector<HttpToken> tokens;
  // Both set: HTTPS with these PEM files.
  std::string tls_certificate;
  std::string tls_key;
  std::string insert_script = kDefaultApiInsertScript;
  std::string state_script = kDefaultApiStateScript;
  std::string inbox_script = kDefaultApiInboxScript;
};

// A file changed behind the checks' back yields no tokens rather than some.
HttpSettings HttpSettingsOf(const GatewayConfig& config);

}  // namespace vexlo

#endif  // VEXLO_CONFIG_FEATURE_SETTINGS_H_
