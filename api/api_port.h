// What the HTTP interface may ask of the gateway: send, follow and read
// messages, watch the gateway and start or pause it. The gateway implements
// ApiBackend (api/gateway_api.h): the messages on a database connection of
// its own (api/api_database.h), the rest from its state words. The HTTP
// server, a module loaded at run time (http/), calls it from its threads.
// Only standard types cross, so the module needs nothing of the program but
// this vtable.
#ifndef VEXLO_API_API_PORT_H_
#define VEXLO_API_API_PORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo {

// The rights a bearer token carries; a request needs the endpoint's one.
enum ApiRight : uint32_t {
  kApiRightSend = 1,
  kApiRightRead = 2,
  kApiRightAdmin = 4,
};

struct ApiToken {
  std::string secret;
  uint32_t rights = 0;  // ApiRight bits.
};

// The outcome of a backend call, as the HTTP answer maps it.
struct ApiStatus {
  enum class Code {
    kOk,
    kNotFound,     // 404: no such message.
    kUnavailable,  // 503: the database cannot be reached now; nothing changed.
    kFailed,       // 500: the database refused a script; nothing changed.
  };
  Code code = Code::kOk;
  // For the log and the answer's "error"; never holds a token or a password.
  std::string message;

  static ApiStatus Ok() { return {}; }
  bool ok() const { return code == Code::kOk; }
};

// One outgoing message as the state script reads it.
struct ApiMessageState {
  int64_t id = 0;
  // "waiting", "sent" or "failed" from the row's status; with delivery
  // reports on, "delivered", "failed", "pending" or "expired" once a report
  // (or none in time) decided it.
  std::string state;
  std::string recipient;
  // The network's time of the delivery report, local, "YYYY-MM-DD HH:MM:SS";
  // empty without one.
  std::string delivery_time;
  // When the row was made, as the database keeps it; empty when it keeps none.
  std::string created;
};

// One received message as the inbox script reads it.
struct ApiReceivedMessage {
  int64_t id = 0;
  std::string sender;
  std::string text;
  std::string time;
};

// What the Information page shows, and what a monitor watches; read from the
// gateway's state words, never from the database.
struct ApiGatewayStatus {
  bool running = false;   // Else paused.
  bool stopping = false;  // The exit has begun.
  std::string status_text;
  std::string manufacturer;
  std::string model;
  std::string imei;
  // 0..100, or -1 when unknown (also while the device is not connected).
  int battery_percent = -1;
  int signal_percent = -1;
  // "home", "roaming", "searching", "denied", "none" or "unknown"; empty when
  // it could not be read or the device is not connected.
  std::string network;
  bool device_connected = false;
  bool database_connected = false;
  // How long the worker has made no progress, in seconds, once that is
  // kApiStalledWorkerSeconds or more (else 0): it is stuck inside the phone
  // library on a modem that stopped answering, or inside a database driver
  // whose server did, which its connected marks do not show until the call
  // returns. `stalled_in_database` tells which, by the status it showed.
  int64_t stalled_seconds = 0;
  bool stalled_in_database = false;
  // The four counters of the Information page.
  uint32_t sent = 0;
  uint32_t received = 0;
  uint32_t unsent = 0;
  uint32_t failed = 0;
  // Seconds since the epoch when the modem last took a message; 0: not since
  // the start.
  int64_t last_send_time = 0;
  // Mails turned into outgoing rows since the start.
  uint64_t mails_taken = 0;
};

// Longer than any step of a healthy worker without a sign of progress: an
// unanswered modem command costs 20 to 40 s, a database statement at most
// its two attempts' time-outs.
inline constexpr int64_t kApiStalledWorkerSeconds = 60;

// The outgoing rows that the worker's select script would take now.
struct ApiQueue {
  int64_t waiting = 0;
  // The age of the oldest, in seconds; -1 when the table keeps no creation
  // time (the interface's schema is not applied). 0 when none waits.
  int64_t oldest_age_seconds = -1;
};

class ApiBackend {
 public:
  virtual ~ApiBackend() = default;

  // Every call is thread safe and bounded in time (the database's own
  // time-outs); none waits for the gateway's worker, nor the worker for it.

  // One outgoing row per recipient with `text` (UTF-8), through the API
  // insert script: all rows or none. Their ids, in the recipients' order.
  // The caller has checked the recipients (phone numbers) and the text's
  // length.
  virtual ApiStatus Send(const std::vector<std::string>& recipients, const std::string& text,
                         std::vector<int64_t>* ids) = 0;
  // The state of outgoing row `id`, through the state script.
  virtual ApiStatus State(int64_t id, ApiMessageState* state) = 0;
  // Up to `limit` received messages with an id above `after`, oldest first,
  // through the inbox script.
  virtual ApiStatus Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) = 0;
  // The waiting rows, through the API's connection.
  virtual ApiStatus Queue(ApiQueue* queue) = 0;
  // The gateway's state now; never waits.
  virtual ApiGatewayStatus GatewayStatus() = 0;
  // Starts or pauses the gateway as "SMS Server Start" and "SMS Server Pause"
  // do. kUnavailable once the exit has begun.
  virtual ApiStatus SetRunning(bool running) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_API_API_PORT_H_
