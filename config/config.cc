/*
 * Converts a GatewayConfig to and from a fixed-layout binary record, and reads and saves that
 * record as a file. VisitFields lists the fields once, in file order, and drives both Encoder and
 * Decoder. Encoder appends little-endian 32-bit integers, NUL-padded fixed-width texts and the
 * extension block. Decoder reads the same layout and stops at the first field the data does not
 * fully hold. ReadConfigFile falls back to defaults and rewrites the file when reading fails, and
 * SaveConfigFile writes through an atomic replace under the config's save lock.
 */
#include "config/config.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/file_util.h"

namespace vexlo {
namespace {

// The reserved block of the record: the claim script, then the extension.
constexpr size_t kReservedBytes = 255 * (32 + 96);
// From the offsets below, claim_script runs from 2264 to 2776 and the extension from 2776 to
// 34904. That gives 512 + 32128 = 32640 = 255 * 128 bytes.
static_assert(kScriptWidth + kConfigExtensionBytes == kReservedBytes);
constexpr int kConfigFileMode = 0600;  // The record holds passwords.

// Calls visit.Int(field) / visit.Text(field, width) / visit.Block(extension)
// for every field in file order. The offsets are checked by the record tests.
template <typename Config, typename Visitor>
void VisitFields(Config& c, Visitor& visit) {
  visit.Int(c.port_index);                                     // 0
  visit.Int(c.baud_index);                                     // 4
  visit.Int(c.retry_interval);                                 // 8
  visit.Int(c.retry_times);                                    // 12
  visit.Text(c.smsc_number, kSmscNumberWidth);                 // 16
  visit.Text(c.pin, kPinWidth);                                // 40
  visit.Int(c.concatenated_sms);                               // 48
  visit.Text(c.db_connection_string, kConnectionStringWidth);  // 52
  visit.Text(c.db_user, kDbUserWidth);                         // 564
  visit.Text(c.db_password, kDbPasswordWidth);                 // 596
  visit.Text(c.select_script, kScriptWidth);                   // 628
  visit.Text(c.update_script, kScriptWidth);                   // 1140
  visit.Text(c.insert_script, kScriptWidth);                   // 1652
  visit.Int(c.poll_interval);                                  // 2164
  visit.Int(c.require_log_file);                               // 2168
  visit.Int(c.daily_report);                                   // 2172
  visit.Int(c.report_hour_index);                              // 2176
  visit.Int(c.daily_report_sent);                              // 2180
  visit.Int(c.battery_warning_sent);                           // 2184
  visit.Int(c.db_warning_sent);                                // 2188
  visit.Int(c.start_with_os);                                  // 2192
  visit.Text(c.report_phone, kReportPhoneWidth);               // 2196
  visit.Int(c.sending_period_limit);                           // 2228
  visit.Int(c.period_start_index);                             // 2232
  visit.Int(c.period_end_index);                               // 2236
  visit.Int(c.battery_low_warning);                            // 2240
  visit.Int(c.db_lost_warning);                                // 2244
  visit.Int(c.sent_count);                                     // 2248
  visit.Int(c.received_count);                                 // 2252
  visit.Int(c.failed_count);                                   // 2256
  visit.Int(c.unsent_count);                                   // 2260
  visit.Text(c.claim_script, kScriptWidth);                    // 2264
  // The extension block is 34904 - 2776 = 32128 bytes wide and is not counted in fields_read.
  visit.Block(c.extension);                                    // 2776
  visit.Int(c.use_email_address);                              // 34904
  visit.Int(c.use_email_content);                              // 34908
  visit.Int(c.use_email_subject);                              // 34912
  visit.Int(c.pop3_interval);                                  // 34916
  visit.Int(c.pop3_port);                                      // 34920
  visit.Text(c.pop3_account, kPop3AccountWidth);               // 34924
  visit.Text(c.default_number, kDefaultNumberWidth);           // 34940
  visit.Text(c.pop3_password, kPop3PasswordWidth);             // 34972
  visit.Text(c.pop3_server, kPop3ServerWidth);                 // 34988
  visit.Int(c.protocol_index);                                 // 35032
  visit.Text(c.number_prefix, kNumberPrefixWidth);             // 35036
}

class Encoder {
 public:
  explicit Encoder(std::string* out) : out_(out) {}
  template <typename Word>
  void Int(Word value) {
    // Each value is cast to 32 bits and written low byte first: 10000 (0x2710) becomes 10 27 00 00
    // in hex.
    uint32_t word = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out_->push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  void Text(const std::string& text, size_t width) {
    // Only the text before any NUL is kept, and it is fitted to width - 1 bytes so that at least
    // one NUL follows. A pin of "1234" in its 8-byte field is written as 1234 followed by four
    // NULs.
    std::string fitted = CutToByteWidth(text.substr(0, text.find('\0')), width - 1);
    out_->append(fitted);
    out_->append(width - fitted.size(), '\0');
  }
  void Block(const ConfigExtension& extension) { out_->append(extension.ToBytes()); }

 private:
  std::string* out_;
};

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  template <typename Word>
  void Int(Word& value) {
    if (!Take(4)) return;
    uint32_t word = 0;
    // Take has already moved past the four bytes, so they are read back from offset_ - 4, low byte
    // first.
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(Byte(offset_ - 4 + i)) << (8 * i);
    value = static_cast<Word>(word);
    ++fields_read_;
  }
  void Text(std::string& text, size_t width) {
    if (!Take(width)) return;
    std::string_view block = bytes_.substr(offset_ - width, width);
    // The text ends at the first NUL in the field; a field with no NUL keeps all width bytes.
    text = std::string(block.substr(0, block.find('\0')));
    ++fields_read_;
  }
  // Fills the extension but leaves fields_read unchanged, so that count covers integer and text
  // fields only.
  void Block(ConfigExtension& extension) {
    if (!Take(kConfigExtensionBytes)) return;
    extension = ConfigExtension::FromBytes(
        std::string(bytes_.substr(offset_ - kConfigExtensionBytes, kConfigExtensionBytes)));
  }
  int fields_read() const { return fields_read_; }

 private:
  // A field that the data holds only in part keeps its value, and so does
  // everything after it.
  bool Take(size_t size) {
    // Once one field is short, truncated_ makes every later Take fail too, even a smaller one that
    // would fit.
    if (truncated_ || offset_ + size > bytes_.size()) {
      truncated_ = true;
      return false;
    }
    offset_ += size;
    return true;
  }
  uint8_t Byte(size_t at) const { return static_cast<uint8_t>(bytes_[at]); }

  std::string_view bytes_;
  size_t offset_ = 0;
  bool truncated_ = false;
  int fields_read_ = 0;
};

}  // namespace

std::string EncodeConfigRecord(const GatewayConfig& config) {
  std::string out;
  out.reserve(kConfigRecordSize);
  Encoder encoder(&out);
  VisitFields(config, encoder);
  return out;
}

int DecodeConfigRecord(std::string_view bytes, GatewayConfig* config) {
  Decoder decoder(bytes);
  VisitFields(*config, decoder);
  // Returns how many integer and text fields were read. A record cut at 34922 bytes, inside
  // pop3_port, returns the 36 fields before it.
  return decoder.fields_read();
}

bool ReadConfigRecord(const std::string& path, GatewayConfig* config) {
  std::string bytes;
  // Never through a link: the record is saved as a file of its own.
  if (!ReadWholeFileNoFollow(path, &bytes)) return false;
  // The count is not checked: fields the file does not hold keep the values config had on entry.
  DecodeConfigRecord(bytes, config);
  // require_log_file is never taken from the file; it is 0 after every successful read.
  config->require_log_file = 0;
  // Both are divisors of the tick counter.
  if (config->poll_interval == 0) config->poll_interval = kDefaultPollInterval;
  if (config->pop3_interval == 0) config->pop3_interval = kDefaultPop3Interval;
  return true;
}

ConfigFileResult ReadConfigFile(const std::string& path, SharedConfig* config) {
  // Starting from the current values means a short record leaves its missing fields as they were.
  GatewayConfig read = config->Get();
  if (ReadConfigRecord(path, &read)) {
    config->Set(read);
    return {};
  }
  // On failure every field returns to its default except pin, protocol_index and number_prefix.
  // The result lists the read error first, followed by any save error.
  ConfigFileResult result{{kConfigReadError}};
  config->Update([](GatewayConfig& c) {
    GatewayConfig defaults;
    defaults.pin = c.pin;
    defaults.protocol_index = c.protocol_index;
    defaults.number_prefix = c.number_prefix;
    c = defaults;
  });
  // The reset values are saved to path at once, under the save lock.
  ConfigFileResult saved = SaveConfigFile(path, config);
  result.errors.insert(result.errors.end(), saved.errors.begin(), saved.errors.end());
  return result;
}

ConfigFileResult SaveConfigFile(const std::string& path, SharedConfig* config) {
  // The snapshot is taken under the save lock, so the file always ends up with
  // the newest values whichever thread saves last.
  MutexLock save_lock(&config->save_mutex_);
  std::string bytes = EncodeConfigRecord(config->Get());
  // The file is replaced as a whole with mode 0600; on failure the result holds only
  // kConfigSaveError.
  if (ReplaceFileAtomically(path, bytes, kConfigFileMode)) return {};
  return {{kConfigSaveError}};
}

}  // namespace vexlo
