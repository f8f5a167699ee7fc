/*
 * Converts GatewayConfig to and from its fixed binary record, and loads and saves that record as a
 * file. VisitFields walks the fields once in file order. The same walk drives Encoder, which
 * appends little-endian words and NUL-padded text blocks, and Decoder, which reads them back and
 * stops at the first field the bytes hold only in part. ReadConfigFile decodes into the shared
 * config under its lock and, when the file cannot be read, falls back to defaults and saves them
 * at once. SaveConfigFile encodes a snapshot and replaces the file.
 */
#include "gateway/config.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "gateway/window_port.h"
#include "platform/charset.h"
#include "platform/file_util.h"

namespace vexlo {
namespace {

// The reserved gap is 255 * 128 = 32,640 bytes, which moves the next field from offset 2264 to
// 34904.
constexpr size_t kReservedBytes = 255 * (32 + 96);
constexpr int kConfigFileMode = 0600;  // The record holds passwords.

// Calls visit.Int(field) / visit.Text(field, width) / visit.Skip(bytes) for
// every field in file order. The offsets are checked by the record tests.
template <typename Config, typename Visitor>
void VisitFields(Config& c, Visitor& visit) {
  visit.Int(c.portIndex);                 // 0
  visit.Int(c.baudIndex);                 // 4
  visit.Int(c.retryInterval);             // 8
  visit.Int(c.retryTimes);                // 12
  visit.Text(c.smscNumber, 24);           // 16
  visit.Text(c.pin, 8);                   // 40
  visit.Int(c.concatenatedSms);           // 48
  visit.Text(c.dbConnectionString, 512);  // 52
  visit.Text(c.dbUser, 32);               // 564
  visit.Text(c.dbPassword, 32);           // 596
  visit.Text(c.selectScript, 512);        // 628
  visit.Text(c.updateScript, 512);        // 1140
  visit.Text(c.insertScript, 512);        // 1652
  visit.Int(c.pollInterval);              // 2164
  visit.Int(c.requireLogFile);            // 2168
  visit.Int(c.dailyReport);               // 2172
  visit.Int(c.reportHourIndex);           // 2176
  visit.Int(c.dailyReportSent);           // 2180
  visit.Int(c.batteryWarningSent);        // 2184
  visit.Int(c.dbWarningSent);             // 2188
  visit.Int(c.startWithOs);               // 2192
  visit.Text(c.reportPhone, 32);          // 2196
  visit.Int(c.sendingPeriodLimit);        // 2228
  visit.Int(c.periodStartIndex);          // 2232
  visit.Int(c.periodEndIndex);            // 2236
  visit.Int(c.batteryLowWarning);         // 2240
  visit.Int(c.dbLostWarning);             // 2244
  visit.Int(c.sentCount);                 // 2248
  visit.Int(c.receivedCount);             // 2252
  visit.Int(c.failedCount);               // 2256
  visit.Int(c.unsentCount);               // 2260
  visit.Skip(kReservedBytes);             // 2264
  visit.Int(c.useEmailAddress);           // 34904
  visit.Int(c.useEmailContent);           // 34908
  visit.Int(c.useEmailSubject);           // 34912
  visit.Int(c.pop3Interval);              // 34916
  visit.Int(c.pop3Port);                  // 34920
  visit.Text(c.pop3Account, 16);          // 34924
  visit.Text(c.defaultNumber, 32);        // 34940
  visit.Text(c.pop3Password, 16);         // 34972
  visit.Text(c.pop3Server, 44);           // 34988
  visit.Int(c.protocolIndex);             // 35032
  // numberPrefix ends the record at 35036 + 64 = 35100 bytes, which is kConfigRecordSize; changing
  // any width or the order here changes the file format for both Encoder and Decoder.
  visit.Text(c.numberPrefix, 64);         // 35036
}

class Encoder {
 public:
  explicit Encoder(std::string* out) : out_(out) {}
  template <typename Word>
  void Int(Word value) {
    // Signed fields go through uint32_t, so -1 is written as FF FF FF FF, least significant byte
    // first.
    uint32_t word = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out_->push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  void Text(const std::string& text, size_t width) {
    // Only the text before any NUL counts, and it is cut to width - 1 bytes so that each block
    // keeps at least one NUL; for example, a 10-byte PIN in the 8-byte pin field keeps 7 bytes and
    // one NUL.
    std::string fitted = CutToByteWidth(text.substr(0, text.find('\0')), width - 1);
    out_->append(fitted);
    out_->append(width - fitted.size(), '\0');
  }
  void Skip(size_t bytes) { out_->append(bytes, '\0'); }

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
    // Rebuilds the word, least significant byte first, from the four bytes that Take has just
    // passed.
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(Byte(offset_ - 4 + i)) << (8 * i);
    value = static_cast<Word>(word);
    ++fields_read_;
  }
  void Text(std::string& text, size_t width) {
    if (!Take(width)) return;
    std::string_view block = bytes_.substr(offset_ - width, width);
    // The text ends at the first NUL; a block without one is taken at its full width.
    text = std::string(block.substr(0, block.find('\0')));
    ++fields_read_;
  }
  // Skipped bytes are not counted in fields_read, but they must still be present, or every later
  // field is left unread.
  void Skip(size_t bytes) { Take(bytes); }
  int fields_read() const { return fields_read_; }

 private:
  // A field that the data holds only in part keeps its value, and so does
  // everything after it.
  bool Take(size_t size) {
    // Once one field falls short, truncated_ stays set, so no later field is read even if it would
    // fit.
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

// With a null owner the error is not shown anywhere.
void ShowError(WindowPort* owner, const std::string& text) {
  if (owner != nullptr) owner->ShowErrorBox("Error", text);
}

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
  // Counts Int and Text fields only, so a full record gives 42.
  return decoder.fields_read();
}

bool ReadConfigFile(const std::string& path, SharedConfig* config, WindowPort* owner) {
  std::string bytes;
  if (ReadWholeFile(path, &bytes)) {
    config->Update([&](GatewayConfig& c) {
      // The count is ignored: a short file leaves the fields beyond its end at the values they
      // held before.
      DecodeConfigRecord(bytes, &c);
      c.requireLogFile = 0;
      // Both are divisors of the tick counter.
      if (c.pollInterval == 0) c.pollInterval = kDefaultPollInterval;
      if (c.pop3Interval == 0) c.pop3Interval = kDefaultPop3Interval;
    });
    return true;
  }
  ShowError(owner, "Read configuration file Parlanto.ini error.\rUse default values.");
  // The fallback starts from default-constructed values and carries over the three fields set here
  // from whatever the config held before.
  config->Update([](GatewayConfig& c) {
    GatewayConfig defaults;
    defaults.pin = c.pin;
    defaults.protocolIndex = c.protocolIndex;
    defaults.numberPrefix = c.numberPrefix;
    c = defaults;
  });
  // The defaults are written at once so that the next start finds a readable file; whatever the
  // save gives, this call still returns false.
  SaveConfigFile(path, config, owner);
  return false;
}

bool SaveConfigFile(const std::string& path, SharedConfig* config, WindowPort* owner) {
  // The snapshot is taken under the save lock, so the file always ends up with
  // the newest values whichever thread saves last.
  std::lock_guard<std::mutex> save_lock(config->save_mutex_);
  // Get copies the config under its own lock, so encoding and writing run without holding mutex_.
  std::string bytes = EncodeConfigRecord(config->Get());
  if (ReplaceFileAtomically(path, bytes, kConfigFileMode)) return true;
  ShowError(owner, "Save configuration file error.");
  return false;
}

}  // namespace vexlo
