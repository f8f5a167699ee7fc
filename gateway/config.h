// GatewayConfig: every setting of the gateway plus the message counters and the
// sent marks of the reports, persisted as one fixed 35,100-byte binary record in
// "Parlanto.ini" in the program directory.
#ifndef VEXLO_GATEWAY_CONFIG_H_
#define VEXLO_GATEWAY_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vexlo {

class WindowPort;

inline constexpr char kDefaultConnectionString[] = "Driver=SQLite3;Database=./ROZAzoz.db";
inline constexpr char kDefaultSelectScript[] =
    "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from smsout where status=0";
inline constexpr char kDefaultUpdateScript[] =
    "update smsout set status=<RESULT> where msgid=<MSGID>";
inline constexpr char kDefaultInsertScript[] =
    "insert into smsin(phone, msgbody, rectime) values('<PHONE>', '<MSGBODY>', '<TIME>')";
inline constexpr uint32_t kDefaultPollInterval = 5;
inline constexpr uint32_t kDefaultPop3Interval = 300;

inline constexpr size_t kConfigRecordSize = 35100;
inline constexpr char kConfigFileName[] = "Parlanto.ini";

// Field names are those of the record; see the offsets in config.cc.
struct GatewayConfig {
  // Device group.
  uint32_t portIndex = 1;  // 0 infrared, n = COMn.
  uint32_t baudIndex = 0;  // 9600, 19200, 38400, 57600, 115200.
  int32_t retryInterval = 1;
  int32_t retryTimes = 1;
  std::string smscNumber;
  std::string pin;
  uint32_t concatenatedSms = 0;
  uint32_t protocolIndex = 0;  // AT, FBus, MBus.
  // Database group.
  std::string dbConnectionString = kDefaultConnectionString;
  std::string dbUser;
  std::string dbPassword;
  std::string selectScript = kDefaultSelectScript;
  std::string updateScript = kDefaultUpdateScript;
  std::string insertScript = kDefaultInsertScript;
  uint32_t pollInterval = kDefaultPollInterval;
  // Message group.
  uint32_t requireLogFile = 1;
  uint32_t dailyReport = 0;
  uint32_t reportHourIndex = 17;
  uint32_t startWithOs = 1;
  std::string reportPhone;
  uint32_t sendingPeriodLimit = 0;
  uint32_t periodStartIndex = 9;
  uint32_t periodEndIndex = 17;
  uint32_t batteryLowWarning = 0;
  uint32_t dbLostWarning = 0;
  // Kept state.
  uint32_t dailyReportSent = 0;
  uint32_t batteryWarningSent = 0;
  uint32_t dbWarningSent = 0;
  uint32_t sentCount = 0;
  uint32_t receivedCount = 0;
  uint32_t failedCount = 0;
  uint32_t unsentCount = 0;
  // Gateway (e-mail bridge) group.
  uint32_t useEmailAddress = 0;
  uint32_t useEmailContent = 0;
  uint32_t useEmailSubject = 1;
  uint32_t pop3Interval = kDefaultPop3Interval;
  uint32_t pop3Port = 110;
  std::string pop3Account;
  std::string defaultNumber;
  std::string pop3Password;
  std::string pop3Server;
  std::string numberPrefix;

  bool operator==(const GatewayConfig&) const = default;
};

// The record in file form. Texts longer than their field are cut to width - 1
// bytes on a character boundary.
std::string EncodeConfigRecord(const GatewayConfig& config);

// Reads the fields that `bytes` holds completely into *config, in file order;
// the fields beyond its end keep their values. Returns how many fields were read.
int DecodeConfigRecord(std::string_view bytes, GatewayConfig* config);

// The one GatewayConfig of the program, shared by the window thread and the
// worker thread. Readers take a copy; writers change it under the lock.
class SharedConfig {
 public:
  GatewayConfig Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
  }
  void Set(const GatewayConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
  }
  // Runs change(config) under the lock; returns whether any field changed.
  template <typename Change>
  bool Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    GatewayConfig before = config_;
    change(config_);
    return !(before == config_);
  }

 private:
  friend bool SaveConfigFile(const std::string&, SharedConfig*, WindowPort*);
  mutable std::mutex mutex_;
  std::mutex save_mutex_;  // Serialises saves from both threads.
  GatewayConfig config_;
};

// Loads the record at `path`. When the file cannot be opened or read, shows the
// error box on `owner` (may be null), takes the defaults (keeping pin,
// protocolIndex and numberPrefix), saves them at once and returns false. An
// interval of 0 read from the file takes its default; requireLogFile reads as 0.
bool ReadConfigFile(const std::string& path, SharedConfig* config, WindowPort* owner);

// Writes the whole record atomically with mode 0600. On failure shows the error
// box on `owner` (may be null), leaves the old file intact and returns false.
bool SaveConfigFile(const std::string& path, SharedConfig* config, WindowPort* owner);

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_CONFIG_H_
