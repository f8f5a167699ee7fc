// The gateway's 8-bit text is in the locale's character set (UTF-8 on current
// systems). These helpers convert it to and from UTF-16BE, which the phone
// library speaks, and cut it to a byte width without splitting a character.
#ifndef VEXLO_PLATFORM_CHARSET_H_
#define VEXLO_PLATFORM_CHARSET_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo {

// Sets the process locale from the environment. A plain "C"/POSIX locale is
// widened to UTF-8 (ASCII is a subset), so that text from the database and the
// network is never mangled to '?'. Call once at start-up, before threads.
void InitLocale();

// The iconv name of the locale's character set ("UTF-8" when the locale is C).
std::string LocaleCharset();

// Converts text in the locale charset to UTF-16BE bytes (two per unit, surrogate
// pairs beyond U+FFFF). Returns false on a byte sequence that is not valid in
// the charset; *out is then unspecified.
bool LocaleToUtf16Be(std::string_view text, std::string* out);

// Converts UTF-16BE bytes to the locale charset. A character the charset lacks,
// or a broken surrogate (a lone half anywhere, the end included), becomes '?';
// a trailing odd byte is ignored.
std::string Utf16BeToLocale(std::string_view utf16be);

// Converts `text` from the iconv character set `from` to the locale charset:
// a byte sequence that is not valid in `from`, or a character that the locale
// charset lacks, becomes '?'. False (and *out untouched) when `from` is not a
// plain charset name or iconv does not know it.
bool ConvertToLocale(std::string_view text, const std::string& from, std::string* out);

// Whether `text` is valid in the locale charset.
bool IsValidLocaleText(std::string_view text);

// `text` with every byte sequence that is not valid in the locale charset
// turned into '?'.
std::string ValidLocaleText(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary of the locale charset.
std::string CutToByteWidth(std::string_view text, size_t max_bytes);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_CHARSET_H_
