/*
 * Stores the settings beyond the classic record in the record's reserved block. A table of rows
 * gives each setting its type, width or range, default and check. A row's byte offset is the
 * 8-byte header plus the sizes of all rows before it. ConfigExtension reads a row from the block
 * only when the header's used-bytes word covers it, and returns the row's default otherwise. Set
 * fills the uncovered rows before it with defaults, then raises the version and used-bytes words.
 * The name-based helpers look rows up in this version's table. CheckExtensionValue is meant to run
 * before Set, which does no checking of its own.
 */
#include "config/config_extension.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/feature_settings.h"
#include "platform/charset.h"
#include "platform/ip_address.h"

namespace vexlo {
namespace {

// Only these two exact words pass; a different case, such as "Stored", is refused.
bool CheckReportRoute(const std::string& value, std::string* why) {
  if (value == "stored" || value == "pushed") return true;
  *why = "must be stored or pushed";
  return false;
}

bool CheckNotEmpty(const std::string& value, std::string* why) {
  if (!value.empty()) return true;
  *why = "must not be empty";
  return false;
}

// Passes only what IsIpLiteral accepts; the message names the numeric forms it expects.
bool CheckNumericAddress(const std::string& value, std::string* why) {
  if (IsIpLiteral(value)) return true;
  *why = "must be a numeric IPv4 or IPv6 address, such as 127.0.0.1 or ::1";
  return false;
}

// Runs the full token parse only for its verdict and reason; the tokens it parses are thrown away
// here.
bool CheckHttpTokens(const std::string& value, std::string* why) {
  std::vector<HttpToken> tokens;
  return ParseHttpTokens(value, &tokens, why);
}

// Each feature beyond the classic settings appends its rows here.
constexpr std::array kExtensionSettings{
    // Delivery reports (pipelines/delivery_reports.h).
    ExtensionSetting{.name = "delivery_reports",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 0,
                     .maximum = 1,
                     .default_value = "0"},
    ExtensionSetting{.name = "delivery_report_hours",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 1,
                     .maximum = 8760,
                     .default_value = "48"},
    ExtensionSetting{.name = "delivery_report_route",
                     .type = ExtensionSetting::Type::kText,
                     .width = 8,
                     .default_value = "stored",
                     .check = CheckReportRoute},
    ExtensionSetting{.name = "report_script",
                     .type = ExtensionSetting::Type::kText,
                     .width = kScriptWidth,
                     .default_value = kDefaultReportScript,
                     .check = CheckNotEmpty},
    // Long incoming messages joined (pipelines/long_messages.h).
    ExtensionSetting{.name = "join_long_messages",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 0,
                     .maximum = 1,
                     .default_value = "0"},
    ExtensionSetting{.name = "join_timeout_minutes",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 1,
                     .maximum = 10080,
                     .default_value = "30"},
    // Warnings about the modem (pipelines/modem_watch.h).
    ExtensionSetting{.name = "no_network_warning_minutes",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 0,
                     .maximum = 10080,
                     .default_value = "0"},
    ExtensionSetting{.name = "stalled_warning_minutes",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 0,
                     .maximum = 10080,
                     .default_value = "0"},
    // Recovery of the modem (connections/device_connection.h).
    ExtensionSetting{.name = "modem_reset_after_failures",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 0,
                     .maximum = 1000,
                     .default_value = "0"},
    // The HTTP interface (api/api_database.h, http/).
    ExtensionSetting{.name = "http_port",
                     .type = ExtensionSetting::Type::kInteger,
                     .minimum = 0,
                     .maximum = 65535,
                     .default_value = "0"},
    ExtensionSetting{.name = "http_address",
                     .type = ExtensionSetting::Type::kText,
                     .width = 64,
                     .default_value = "127.0.0.1",
                     .check = CheckNumericAddress},
    ExtensionSetting{.name = "http_tokens",
                     .type = ExtensionSetting::Type::kText,
                     .width = 1024,
                     .default_value = "",
                     .secret = true,
                     .check = CheckHttpTokens},
    ExtensionSetting{.name = "http_tls_certificate",
                     .type = ExtensionSetting::Type::kText,
                     .width = 256,
                     .default_value = ""},
    ExtensionSetting{.name = "http_tls_key",
                     .type = ExtensionSetting::Type::kText,
                     .width = 256,
                     .default_value = ""},
    ExtensionSetting{.name = "api_insert_script",
                     .type = ExtensionSetting::Type::kText,
                     .width = kScriptWidth,
                     .default_value = kDefaultApiInsertScript,
                     .check = CheckNotEmpty},
    ExtensionSetting{.name = "api_state_script",
                     .type = ExtensionSetting::Type::kText,
                     .width = kScriptWidth,
                     .default_value = kDefaultApiStateScript,
                     .check = CheckNotEmpty},
    ExtensionSetting{.name = "api_inbox_script",
                     .type = ExtensionSetting::Type::kText,
                     .width = kScriptWidth,
                     .default_value = kDefaultApiInboxScript,
                     .check = CheckNotEmpty},
};

// Reads bytes[at..at+3] as a little-endian word. Each byte goes through uint8_t first, so a byte
// above 0x7F cannot sign-extend into the higher bits. The caller must keep at + 4 within the
// string.
uint32_t WordAt(const std::string& bytes, size_t at) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return word;
}

// The little-endian counterpart of WordAt: it overwrites four bytes in place and never changes the
// string's size.
void PutWord(std::string* bytes, size_t at, uint32_t word) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
}

// Where row `index` begins in the block.
size_t OffsetOf(std::span<const ExtensionSetting> table, size_t index) {
  // With this table, row 0 (an integer) starts at 8, row 1 at 12, row 2 (delivery_report_route,
  // width 8) at 16, row 3 (report_script, width 512) at 24 and row 4 at 536. Appending a row never
  // moves an earlier one.
  size_t offset = kConfigExtensionHeaderBytes;
  for (size_t i = 0; i < index; ++i) offset += table[i].bytes();
  return offset;
}

bool ParseInt64(const std::string& text, int64_t* value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars does not take a leading '+', so it is skipped here. A lone "+" leaves nothing to
  // parse and fails.
  if (begin != end && *begin == '+') ++begin;
  const auto [at, error] = std::from_chars(begin, end, *value);
  // Fails on empty text and on anything left after the digits, so "12abc" and "12 " are refused
  // rather than read as 12.
  return begin != end && error == std::errc() && at == end;
}

void WriteField(const ExtensionSetting& setting, size_t offset, const std::string& value,
                std::string* bytes) {
  if (setting.type == ExtensionSetting::Type::kInteger) {
    int64_t number = 0;
    // Text that does not parse is written as 0. The number is cut to 32 bits through int32_t, so
    // -1 is stored as 0xFFFFFFFF and Get shows it as -1 again.
    ParseInt64(value, &number);
    PutWord(bytes, offset, static_cast<uint32_t>(static_cast<int32_t>(number)));
    return;
  }
  // The value stops at its first NUL, and CutToByteWidth keeps at most width - 1 bytes. At least
  // one NUL therefore always ends the field.
  const std::string fitted = CutToByteWidth(value.substr(0, value.find('\0')), setting.width - 1);
  // Padding to exactly width bytes keeps the block's size fixed and clears whatever a longer
  // earlier value left in the field.
  bytes->replace(offset, setting.width, fitted + std::string(setting.width - fitted.size(), '\0'));
}

}  // namespace

std::span<const ExtensionSetting> ExtensionSettings() { return kExtensionSettings; }

ConfigExtension ConfigExtension::FromBytes(std::string bytes) {
  ConfigExtension extension;
  // A block of any other size, or one of only zeros, becomes the empty form. Two unwritten blocks
  // therefore compare equal however they were read.
  if (bytes.size() == kConfigExtensionBytes && bytes.find_first_not_of('\0') != std::string::npos) {
    extension.bytes_ = std::move(bytes);
  }
  return extension;
}

std::string ConfigExtension::ToBytes() const {
  // The empty form is written out as zeros, so an unused block goes back to the file exactly as it
  // was.
  return bytes_.empty() ? std::string(kConfigExtensionBytes, '\0') : bytes_;
}

uint32_t ConfigExtension::version() const { return bytes_.empty() ? 0 : WordAt(bytes_, 0); }

std::string ConfigExtension::Get(std::span<const ExtensionSetting> table, size_t index) const {
  const ExtensionSetting& setting = table[index];
  const size_t offset = OffsetOf(table, index);
  // A row counts as stored only when its whole field lies inside the used-bytes word. With used =
  // 16, the first three rows (4 + 4 + 8 bytes) are read from the block. report_script, at offset
  // 24, ends at 536 > 24 and reads as its default.
  const size_t end = offset + setting.bytes();
  // A block that no one wrote, or one written before this row was added.
  if (version() == 0 || end > kConfigExtensionHeaderBytes + WordAt(bytes_, 4) ||
      end > bytes_.size()) {
    return setting.default_value;
  }
  if (setting.type == ExtensionSetting::Type::kInteger) {
    // Read back as signed, matching how WriteField stored the number.
    return std::to_string(static_cast<int32_t>(WordAt(bytes_, offset)));
  }
  const std::string field = bytes_.substr(offset, setting.width);
  // The text ends at the first NUL; a field with no NUL yields all width bytes.
  return field.substr(0, field.find('\0'));
}

void ConfigExtension::Set(std::span<const ExtensionSetting> table, size_t index,
                          const std::string& value) {
  // A block whose version is 0 holds nothing of any version's.
  if (version() == 0) bytes_.assign(kConfigExtensionBytes, '\0');
  // Word 4 as read before this call; it decides which earlier rows the block already holds.
  const uint32_t used = WordAt(bytes_, 4);
  // The rows that the block does not hold yet take their defaults, so that
  // none of them reads as zero once this one is written after them.
  size_t row = 0;
  // On an empty block, setting http_port (row 9) first writes the defaults of rows 0 to 8. Once
  // used reaches past them, delivery_report_hours reads 48 rather than 0.
  for (size_t offset = kConfigExtensionHeaderBytes; row < index; ++row) {
    const size_t end = offset + table[row].bytes();
    if (end > kConfigExtensionHeaderBytes + used) {
      WriteField(table[row], offset, table[row].default_value, &bytes_);
    }
    offset = end;
  }
  const size_t offset = OffsetOf(table, index);
  WriteField(table[index], offset, value, &bytes_);
  const size_t written = offset + table[index].bytes() - kConfigExtensionHeaderBytes;
  // The version only ever rises, so a block written by a higher version keeps its number.
  PutWord(&bytes_, 0, std::max(WordAt(bytes_, 0), kVersion));
  // Used never shrinks, so setting an early row does not hide later rows that are already stored,
  // including rows only a later version knows.
  PutWord(&bytes_, 4, std::max<uint32_t>(used, static_cast<uint32_t>(written)));
}

// An unknown name yields an empty string, not a default.
std::string ExtensionValue(const ConfigExtension& extension, const char* name) {
  const int row = FindExtensionSetting(kExtensionSettings, name);
  return row < 0 ? "" : extension.Get(kExtensionSettings, static_cast<size_t>(row));
}

int64_t ExtensionInteger(const ConfigExtension& extension, const char* name) {
  const int row = FindExtensionSetting(kExtensionSettings, name);
  if (row < 0) return 0;
  const ExtensionSetting& setting = kExtensionSettings[static_cast<size_t>(row)];
  int64_t value = 0;
  // A value that fails to parse counts as 0 and is then clamped to the row's range.
  // join_timeout_minutes (minimum 1) then yields 1, and a stored 99999 delivery hours yields 8760.
  ParseInt64(extension.Get(kExtensionSettings, static_cast<size_t>(row)), &value);
  return std::clamp(value, setting.minimum, setting.maximum);
}

void SetExtensionValue(ConfigExtension* extension, const char* name, const std::string& value) {
  const int row = FindExtensionSetting(kExtensionSettings, name);
  // An unknown name is ignored without any sign to the caller.
  if (row >= 0) extension->Set(kExtensionSettings, static_cast<size_t>(row), value);
}

int FindExtensionSetting(std::span<const ExtensionSetting> table, const std::string& name) {
  for (size_t i = 0; i < table.size(); ++i) {
    // A linear search; the first row with the name wins.
    if (name == table[i].name) return static_cast<int>(i);
  }
  return -1;
}

bool CheckExtensionValue(const ExtensionSetting& setting, const std::string& value,
                         std::string* why) {
  if (setting.type == ExtensionSetting::Type::kInteger) {
    int64_t number = 0;
    if (!ParseInt64(value, &number) || number < setting.minimum || number > setting.maximum) {
      *why = "must be a whole number from " + std::to_string(setting.minimum) + " to " +
             std::to_string(setting.maximum);
      return false;
    }
  } else {
    // A text of width bytes would leave no room for the ending NUL, so width - 1 is the longest
    // allowed. For http_address that is 63 bytes.
    if (value.size() >= setting.width) {
      *why = "must be at most " + std::to_string(setting.width - 1) + " bytes long";
      return false;
    }
    for (const char c : value) {
      // Bytes below 0x20, NUL among them, and DEL are refused; bytes from 0x80 up pass. As a
      // result, WriteField's cut at NUL never shortens a checked value.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        *why = "must not hold a control character such as a line break";
        return false;
      }
    }
  }
  // The row's own check runs only after the type checks pass, so it never sees an out-of-range
  // number or an overlong text.
  return setting.check == nullptr || setting.check(value, why);
}

}  // namespace vexlo
