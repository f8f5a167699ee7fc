/*
 * Escapes bytes as %XX and reverses that. Both directions share NeedsEscape, so unescaping refuses
 * any raw byte that escaping would have rewritten, and each %XX is decoded through HexDigit.
 */
#include "platform/percent_escape.h"

#include <cstdio>

namespace vexlo {
namespace {

bool NeedsEscape(unsigned char c, std::string_view separators) {
  return c < 0x20 || c == 0x7f || c == '%' ||
         separators.find(static_cast<char>(c)) != std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void AppendPercentEscaped(std::string_view text, std::string_view separators, std::string* out) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte, separators)) {
      char escape[4];
      // Four bytes hold '%', two hex digits and the terminator; a tab (0x09) becomes %09.
      std::snprintf(escape, sizeof(escape), "%%%02X", byte);
      out->append(escape);
    } else {
      out->push_back(c);
    }
  }
}

bool PercentUnescape(std::string_view text, std::string_view separators, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      if (NeedsEscape(static_cast<unsigned char>(c), separators)) return false;
      out->push_back(c);
      continue;
    }
    // Two bytes must follow the '%': for "%4", i+2 equals the size, so the text is refused.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // %3A gives 3*16+10 = 58, a ':'; lower-case hex digits are accepted too.
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace vexlo
