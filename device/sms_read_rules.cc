/*
 * Maps a stored message's library values onto the gateway's fields: the receive time text, the
 * choice between text and data content, the read errors that may concern one unreadable message,
 * and the conversion between the library's flat location and a folder and position.
 * GsmAlphabetSender turns an alphanumeric sender, which arrives as raw GSM codes in UTF-16BE, into
 * real characters: it splits the bytes into units, maps each unit through the default alphabet or
 * its escape table, and joins the units into bytes again.
 */
#include "device/sms_read_rules.h"

#include <gammu.h>

#include <algorithm>
#include <cstdio>

namespace vexlo {
namespace {

// The code that makes the following unit select an entry of kGsmExtensions.
constexpr char16_t kGsmEscape = 0x1B;

// The GSM 7-bit default alphabet (3GPP TS 23.038), by code. The entry of the
// escape (0x1B) is never used.
constexpr char16_t kGsmAlphabet[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// The characters reached through the escape, by the code after it.
struct GsmExtension {
  char16_t code;
  char16_t character;
};
// Ten entries; a code after an escape that is not listed here is mapped through kGsmAlphabet on
// the next pass of the loop.
constexpr GsmExtension kGsmExtensions[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

std::u16string UnitsOf(std::string_view utf16be) {
  std::u16string units;
  // Two bytes per unit, high byte first; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < utf16be.size(); i += 2) {
    units.push_back(static_cast<char16_t>((static_cast<unsigned char>(utf16be[i]) << 8) |
                                          static_cast<unsigned char>(utf16be[i + 1])));
  }
  return units;
}

std::string Utf16BeOf(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

// A number in semi-octets, as the library decodes it: digits, international
// ones after a '+'.
bool IsPhoneNumber(std::u16string_view units) {
  // An empty sender, or a lone '+', also counts as a number and so comes back unchanged.
  if (!units.empty() && units[0] == u'+') units.remove_prefix(1);
  for (char16_t unit : units) {
    if (unit < u'0' || unit > u'9') return false;
  }
  return true;
}

}  // namespace

std::string FormatReceiveTime(int year, int month, int day, int hour, int minute, int second) {
  // Outside this range the other fields are not looked at, so a zeroed stamp gives kNoReceiveTime.
  if (year < 2001 || year > 2049) return kNoReceiveTime;
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

bool IsTextMessage(int udh_kind, int coding) {
  // The library copies 8-bit user data into the text buffer as raw bytes, not
  // as its unicode text; read as one it would be garbage.
  if (coding == SMS_Coding_8bit) return false;
  // A header of any other kind makes the message data, even in the default alphabet or in UCS-2.
  return udh_kind == UDH_NoUDH || udh_kind == UDH_ConcatenatedMessages ||
         udh_kind == UDH_ConcatenatedMessages16bit;
}

bool IsUnreadableSmsError(int library_error) {
  return library_error == ERR_CORRUPTED || library_error == ERR_UNKNOWN ||
         library_error == ERR_NOTSUPPORTED;
}

// The remainder by kSmsFolderSize: location 405 gives 5, the position that FlatSmsLocation(3, 5)
// turns back into 405.
int SmsPositionInFolder(int location) { return location % kSmsFolderSize; }

bool IsValidSmsAddress(int folder, int position) {
  // Only the folder's upper bound is checked, so folder 0, the flat numbering, passes.
  return folder <= kMaxSmsFolder && position >= 1 && position <= kSmsFolderSize;
}

int FlatSmsLocation(int folder, int position) { return (folder - 1) * kSmsFolderSize + position; }

std::string GsmAlphabetSender(std::string_view utf16be) {
  const std::u16string units = UnitsOf(utf16be);
  // Every unit must be below 0x80 before it indexes kGsmAlphabet, so the lookup stays inside its
  // 128 entries.
  const bool septets = std::all_of(units.begin(), units.end(), [](char16_t u) { return u < 0x80; });
  if (!septets || IsPhoneNumber(units)) return std::string(utf16be);
  std::u16string mapped;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] != kGsmEscape) {
      // For example, the units 'O', '2' and 0x11 become "O2_".
      mapped.push_back(kGsmAlphabet[units[i]]);
      continue;
    }
    if (i + 1 == units.size()) break;  // An escape with nothing after it.
    const char16_t next = units[i + 1];
    for (const GsmExtension& extension : kGsmExtensions) {
      if (extension.code == next) {
        mapped.push_back(extension.character);
        // The extension code is consumed together with the escape: 0x1B 0x28 gives '{'.
        ++i;
        break;
      }
    }
    // Any other code after the escape stands for itself (TS 23.038).
  }
  return Utf16BeOf(mapped);
}

}  // namespace vexlo
