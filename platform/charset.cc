#include "platform/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <wchar.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vexlo {
namespace {

bool IsAsciiCodeset(const char* codeset) {
  return strcmp(codeset, "ANSI_X3.4-1968") == 0 || strcmp(codeset, "ASCII") == 0;
}

bool IsUtf8(const std::string& charset) { return charset == "UTF-8" || charset == "utf8"; }

// iconv descriptor owned for the length of one conversion.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts as much as possible; returns iconv's result and leaves errno.
  size_t Convert(const char** in, size_t* in_left, std::string* out) {
    char buffer[512];
    char* in_ptr = const_cast<char*>(*in);
    while (true) {
      char* out_ptr = buffer;
      size_t out_left = sizeof(buffer);
      size_t result = iconv(cd_, &in_ptr, in_left, &out_ptr, &out_left);
      out->append(buffer, out_ptr - buffer);
      *in = in_ptr;
      if (result == static_cast<size_t>(-1) && errno == E2BIG) continue;
      return result;
    }
  }

 private:
  iconv_t cd_;
};

size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // A stray continuation byte counts as a character of its own.
}

// Charset names as mails and MIME give them ("ISO-8859-1", "windows-1252",
// "utf-8"); anything else (a path, a "//" suffix) never reaches iconv_open.
bool IsPlainCharsetName(const std::string& name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

void InitLocale() {
  if (setlocale(LC_ALL, "") == nullptr) setlocale(LC_ALL, "C");
  if (IsAsciiCodeset(nl_langinfo(CODESET))) setlocale(LC_CTYPE, "C.UTF-8");
}

std::string LocaleCharset() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || IsAsciiCodeset(codeset)) return "UTF-8";
  return codeset;
}

bool LocaleToUtf16Be(std::string_view text, std::string* out) {
  out->clear();
  Iconv cd("UTF-16BE", LocaleCharset());
  if (!cd.ok()) return false;
  const char* in = text.data();
  size_t in_left = text.size();
  return cd.Convert(&in, &in_left, out) != static_cast<size_t>(-1) && in_left == 0;
}

std::string Utf16BeToLocale(std::string_view utf16be) {
  std::string out;
  Iconv cd(LocaleCharset(), "UTF-16BE");
  if (!cd.ok()) return out;
  const char* in = utf16be.data();
  size_t in_left = utf16be.size() & ~static_cast<size_t>(1);
  while (in_left > 0) {
    if (cd.Convert(&in, &in_left, &out) != static_cast<size_t>(-1)) break;
    // The first half of a surrogate pair at the very end (a long message is
    // split between its parts at any unit): a character lost like any other.
    if (errno == EINVAL) {
      out.push_back('?');
      break;
    }
    // Not representable here, or a broken surrogate: one '?' for one character.
    auto unit_at = [&](size_t i) {
      return (static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 8) |
             static_cast<unsigned char>(in[i + 1]);
    };
    unsigned unit = unit_at(0);
    bool pair = unit >= 0xD800 && unit <= 0xDBFF && in_left >= 4 && unit_at(2) >= 0xDC00 &&
                unit_at(2) <= 0xDFFF;
    size_t skip = pair ? 4 : 2;
    out.push_back('?');
    in += skip;
    in_left -= skip;
  }
  return out;
}

bool ConvertToLocale(std::string_view text, const std::string& from, std::string* out) {
  if (!IsPlainCharsetName(from)) return false;
  Iconv cd(LocaleCharset(), from);
  if (!cd.ok()) return false;
  std::string converted;
  const char* in = text.data();
  size_t in_left = text.size();
  while (in_left > 0) {
    if (cd.Convert(&in, &in_left, &converted) != static_cast<size_t>(-1)) break;
    // Not valid in `from`, or not in the locale charset (EILSEQ), or cut off
    // at the end (EINVAL): one '?' for the byte, and on.
    converted.push_back('?');
    if (errno != EILSEQ) break;
    ++in;
    --in_left;
  }
  *out = std::move(converted);
  return true;
}

bool IsValidLocaleText(std::string_view text) {
  Iconv cd(LocaleCharset(), LocaleCharset());
  if (!cd.ok()) return false;
  std::string converted;
  const char* in = text.data();
  size_t in_left = text.size();
  return cd.Convert(&in, &in_left, &converted) != static_cast<size_t>(-1) && in_left == 0;
}

std::string ValidLocaleText(std::string_view text) {
  // Converting to the charset it claims to be in keeps valid text as it is.
  std::string out;
  if (!ConvertToLocale(text, LocaleCharset(), &out)) return std::string(text);
  return out;
}

std::string CutToByteWidth(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = 0;
  if (IsUtf8(LocaleCharset())) {
    while (end < text.size()) {
      size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[end]));
      if (end + length > max_bytes) break;
      end += length;
    }
  } else {
    mbstate_t state{};
    while (end < text.size()) {
      size_t length = mbrlen(text.data() + end, text.size() - end, &state);
      if (length == 0) length = 1;
      if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
        length = 1;
        state = mbstate_t{};
      }
      if (end + length > max_bytes) break;
      end += length;
    }
  }
  return std::string(text.substr(0, end));
}

}  // namespace vexlo
