/*
 * Converts locale text into UTF-16 units through LocaleToUtf16Be, packs units into the library's
 * zero-terminated byte form, decides whether a text must go out as UCS-2, and cuts unit sequences
 * into pieces for sending. ValidityPeriodValue maps the settings' selector to a TP-VP byte.
 */
#include "device/sms_text.h"

#include <algorithm>

#include "platform/charset.h"

namespace vexlo {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Characters that the GSM default alphabet holds only in its extension table
// (each costs two septets there); the euro sign is above U+00FF anyway.
bool IsExtensionCharacter(char16_t unit) {
  switch (unit) {
    case u'^':
    case u'{':
    case u'}':
    case u'\\':
    case u'[':
    case u'~':
    case u']':
    case u'|':
    case u'\f':
      return true;
    default:
      return false;
  }
}

}  // namespace

uint8_t ValidityPeriodValue(int32_t validity_index) {
  switch (validity_index) {
    case 1:
      return 0x0B;
    case 2:
      return 0x8E;
    case 3:
      return 0xA7;
    case 4:
      return 0xA9;
    case 5:
      return 0xAD;
    default:
      return 0xFF;
  }
}

std::optional<std::u16string> ToUcs2(std::string_view text) {
  std::string bytes;
  if (!LocaleToUtf16Be(text, &bytes)) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd trailing byte from the conversion is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                          static_cast<unsigned char>(bytes[i + 1])));
  }
  return units;
}

std::string ToGammuText(std::u16string_view units) {
  std::string text;
  text.reserve(units.size() * 2 + 2);
  for (char16_t unit : units) {
    text.push_back(static_cast<char>(unit >> 8));
    text.push_back(static_cast<char>(unit & 0xFF));
  }
  // The two zero bytes end the text as one zero unit.
  text.append(2, '\0');
  return text;
}

bool NeedsUnicode(std::string_view text) {
  std::optional<std::u16string> units = ToUcs2(text);
  if (!units) {
    // Not valid in the charset: the extension characters are ASCII.
    for (char c : text) {
      // Only ASCII bytes can match here; on this path bytes of 0x80 and above never make a text
      // need UCS-2.
      if (IsExtensionCharacter(static_cast<unsigned char>(c))) return true;
    }
    return false;
  }
  for (char16_t unit : *units) {
    // A text holding only '£' (U+00A3) gives false, while one holding U+0100 or '^' gives true.
    if (unit > 0xFF || IsExtensionCharacter(unit)) return true;
  }
  return false;
}

std::vector<std::u16string> SplitIntoPieces(std::u16string_view units, size_t piece_length) {
  std::vector<std::u16string> pieces;
  if (piece_length == 0) return pieces;
  size_t start = 0;
  while (start < units.size()) {
    size_t end = std::min(start + piece_length, units.size());
    // Backing off by one unit keeps a surrogate pair together: with a length of 70 and a high
    // surrogate at index 69, the first piece holds 69 units and the pair starts the next one. A
    // one-unit piece is never shortened, so the loop always advances.
    if (end < units.size() && end - start > 1 && IsHighSurrogate(units[end - 1])) --end;
    pieces.emplace_back(units.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace vexlo
