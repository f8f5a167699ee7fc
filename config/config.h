// GatewayConfig: every setting of the gateway plus the message counters and the
// sent marks of the reports, persisted as one fixed 35,100-byte binary record in
// "Parlanto.ini" in the program directory. The claim script takes the first
// 512 bytes of the record's reserved block and the settings beyond the
// classic ones the rest (config_extension.h): unused, both are written as the
// zeros that the block always held, so such a file is unchanged.
#ifndef VEXLO_CONFIG_CONFIG_H_
#define VEXLO_CONFIG_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_extension.h"
#include "platform/thread_annotations.h"

namespace vexlo {

inline constexpr char kDefaultConnectionString[] = "Driver=SQLite3;Database=./ROZAzoz.db";
inline constexpr char kDefaultSelectScript[] =
    "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from smsout where status=0";
inline constexpr char kDefaultUpdateScript[] =
    "update smsout set status=<RESULT> where msgid=<MSGID>";
inline constexpr char kDefaultInsertScript[] =
    "insert into smsin(phone, msgbody, rectime) values('<PHONE>', '<MSGBODY>', '<TIME>')";
inline constexpr uint32_t kDefaultPollInterval = 5;
inline constexpr uint32_t kDefaultPop3Interval = 300;

// The widths of the record's text fields: each holds at most width - 1
// bytes, and the settings pages refuse a longer value.
inline constexpr size_t kSmscNumberWidth = 24;
inline constexpr size_t kPinWidth = 8;
inline constexpr size_t kConnectionStringWidth = 512;
inline constexpr size_t kDbUserWidth = 32;
inline constexpr size_t kDbPasswordWidth = 32;
inline constexpr size_t kScriptWidth = 512;
inline constexpr size_t kReportPhoneWidth = 32;
inline constexpr size_t kPop3AccountWidth = 16;
inline constexpr size_t kDefaultNumberWidth = 32;
inline constexpr size_t kPop3PasswordWidth = 16;
inline constexpr size_t kPop3ServerWidth = 44;
inline constexpr size_t kNumberPrefixWidth = 64;

inline constexpr size_t kConfigRecordSize = 35100;
inline constexpr char kConfigFileName[] = "Parlanto.ini";

// Field names are those of the record; see the offsets in config.cc.
struct GatewayConfig {
  // Device group.
  uint32_t port_index = 1;  // 0 infrared, n = COMn.
  uint32_t baud_index = 0;  // 9600, 19200, 38400, 57600, 115200.
  int32_t retry_interval = 1;
  int32_t retry_times = 1;
  std::string smsc_number;
  std::string pin;
  uint32_t concatenated_sms = 0;
  uint32_t protocol_index = 0;  // AT, FBus, MBus.
  // Database group.
  std::string db_connection_string = kDefaultConnectionString;
  std::string db_user;
  std::string db_password;
  std::string select_script = kDefaultSelectScript;
  std::string update_script = kDefaultUpdateScript;
  std::string insert_script = kDefaultInsertScript;
  uint32_t poll_interval = kDefaultPollInterval;
  // Run for each row just before it is handed to the modem, when not empty:
  // the row goes out only when the statement finds a row (see
  // ProcessOutgoing). Empty by default; several gateways on one table use it.
  std::string claim_script;
  // Message group.
  uint32_t require_log_file = 1;
  uint32_t daily_report = 0;
  uint32_t report_hour_index = 17;
  uint32_t start_with_os = 1;
  std::string report_phone;
  uint32_t sending_period_limit = 0;
  uint32_t period_start_index = 9;
  uint32_t period_end_index = 17;
  uint32_t battery_low_warning = 0;
  uint32_t db_lost_warning = 0;
  // Kept state.
  uint32_t daily_report_sent = 0;
  uint32_t battery_warning_sent = 0;
  uint32_t db_warning_sent = 0;
  uint32_t sent_count = 0;
  uint32_t received_count = 0;
  uint32_t failed_count = 0;
  uint32_t unsent_count = 0;
  // Gateway (e-mail bridge) group.
  uint32_t use_email_address = 0;
  uint32_t use_email_content = 0;
  uint32_t use_email_subject = 1;
  uint32_t pop3_interval = kDefaultPop3Interval;
  uint32_t pop3_port = 110;
  std::string pop3_account;
  std::string default_number;
  std::string pop3_password;
  std::string pop3_server;
  std::string number_prefix;
  // The settings beyond the classic ones.
  ConfigExtension extension;

  bool operator==(const GatewayConfig&) const = default;
};

// The record in file form. Texts longer than their field are cut to width - 1
// bytes on a character boundary.
std::string EncodeConfigRecord(const GatewayConfig& config);

// Reads the fields that `bytes` holds completely into *config, in file order;
// the fields beyond its end keep their values. Returns how many fields were read.
int DecodeConfigRecord(std::string_view bytes, GatewayConfig* config);

// What a configuration file call tells its caller: success, or the messages
// for the user, in the order of the failures. The caller shows each in an
// error box of its own captioned kConfigErrorCaption.
struct ConfigFileResult {
  std::vector<std::string> errors;

  bool ok() const { return errors.empty(); }
};
inline constexpr char kConfigErrorCaption[] = "Error";
inline constexpr char kConfigReadError[] =
    "Read configuration file Parlanto.ini error.\rUse default values.";
inline constexpr char kConfigSaveError[] = "Save configuration file error.";

// The one GatewayConfig of the program, shared by the window thread and the
// worker thread. Readers take a copy; writers change it under the lock.
class SharedConfig {
 public:
  GatewayConfig Get() const EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    return config_;
  }
  void Set(const GatewayConfig& config) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    config_ = config;
  }
  // Runs change(config) under the lock; returns whether any field changed.
  template <typename Change>
  bool Update(Change change) EXCLUDES(mutex_) {
    MutexLock lock(&mutex_);
    GatewayConfig before = config_;
    change(config_);
    return !(before == config_);
  }

 private:
  friend ConfigFileResult SaveConfigFile(const std::string&, SharedConfig*);
  mutable Mutex mutex_;
  // Serialises saves from both threads; it guards the file, not a member.
  // Taken before mutex_.
  Mutex save_mutex_;
  GatewayConfig config_ GUARDED_BY(mutex_);
};

// Reads the record at `path` onto *config as ReadConfigFile does, without a
// message and without writing anything; false when it cannot be read.
bool ReadConfigRecord(const std::string& path, GatewayConfig* config);

// Loads the record at `path`. When the file cannot be opened or read, takes
// the defaults (keeping pin, protocol_index and number_prefix), saves them at
// once and fails with kConfigReadError (and kConfigSaveError when that save
// fails too). An interval of 0 read from the file takes its default;
// require_log_file reads as 0.
ConfigFileResult ReadConfigFile(const std::string& path, SharedConfig* config);

// Writes the whole record atomically with mode 0600. On failure leaves the
// old file intact and fails with kConfigSaveError.
ConfigFileResult SaveConfigFile(const std::string& path, SharedConfig* config);

}  // namespace vexlo

#endif  // VEXLO_CONFIG_CONFIG_H_
