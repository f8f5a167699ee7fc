// The settings beyond the classic record: one versioned extension in the
// record's reserved block, after the claim script. Each setting is one row
// of ExtensionSettings(): its name (as vexlo-config shows it), its type, its
// width or range, its default and its check. Rows are only ever appended: a
// setting's place in the block follows from the rows before it.
//
// The block begins with a header of two little-endian words, the version of
// the table that last wrote it and how many bytes of fields follow; all zeros
// is a block that no one wrote, every setting at its default. Only what is
// set is written, the rest of the block is kept as it was read, so a file of
// a site that uses no extension stays byte for byte what it was, and the
// fields that a later version added survive a save by this one.
#ifndef VEXLO_CONFIG_CONFIG_EXTENSION_H_
#define VEXLO_CONFIG_CONFIG_EXTENSION_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexlo {

// The bytes of the reserved block that the extension may use.
inline constexpr size_t kConfigExtensionBytes = 32128;
inline constexpr size_t kConfigExtensionHeaderBytes = 8;

struct ExtensionSetting {
  enum class Type { kInteger, kText };

  const char* name;
  Type type;
  // An integer's range (within 32 bits: it is stored as one word); a text's
  // width in the block (it holds width - 1 bytes).
  int64_t minimum = 0;
  int64_t maximum = 0;
  size_t width = 0;
  const char* default_value = "";
  // Shown only as "****" when set.
  bool secret = false;
  // A check beyond the type's: false, with *why, for a value it refuses.
  bool (*check)(const std::string& value, std::string* why) = nullptr;

  size_t bytes() const { return type == Type::kInteger ? 4 : width; }
};

// The settings of this version, in block order. Each feature beyond the
// classic settings adds its rows at the end.
std::span<const ExtensionSetting> ExtensionSettings();

// The extension block of one record, as it was read or last changed.
class ConfigExtension {
 public:
  // The version written into a block that this version changes.
  static constexpr uint32_t kVersion = 1;

  // `bytes` as read from the record: kConfigExtensionBytes, or empty for a
  // block of zeros.
  static ConfigExtension FromBytes(std::string bytes);
  // What the record holds: kConfigExtensionBytes.
  std::string ToBytes() const;

  // The value of `setting` (row `index` of `table`) in its text form: the
  // stored one, or its default when the block holds none.
  std::string Get(std::span<const ExtensionSetting> table, size_t index) const;
  // Stores `value`, which the row's check passed.
  void Set(std::span<const ExtensionSetting> table, size_t index, const std::string& value);

  uint32_t version() const;
  bool operator==(const ConfigExtension&) const = default;

 private:
  // Empty while every byte is zero.
  std::string bytes_;
};

// The value of this version's setting `name` (a row of ExtensionSettings())
// in `extension`.
std::string ExtensionValue(const ConfigExtension& extension, const char* name);
// The integer setting `name`, within its row's range even when the file was
// changed behind the checks' back.
int64_t ExtensionInteger(const ConfigExtension& extension, const char* name);
// Stores `value`, which the row's check passed, as the setting `name`.
void SetExtensionValue(ConfigExtension* extension, const char* name, const std::string& value);

// Index of the row `name` in `table`, or -1.
int FindExtensionSetting(std::span<const ExtensionSetting> table, const std::string& name);

// Whether `value` is one `setting` takes: an integer in its range, a text
// that fits its width and has no control character, and the row's own check.
// False with *why ("must be a whole number from 1 to 65535") otherwise.
bool CheckExtensionValue(const ExtensionSetting& setting, const std::string& value,
                         std::string* why);

}  // namespace vexlo

#endif  // VEXLO_CONFIG_CONFIG_EXTENSION_H_
