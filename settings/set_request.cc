#include "settings/set_request.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace vexlo {
namespace {

constexpr std::string_view kVerb = "set";

bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '%' || c == ' ' || c == '=';
}

void AppendEscaped(std::string_view text, std::string* out) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      char escape[4];
      std::snprintf(escape, sizeof(escape), "%%%02X", byte);
      out->append(escape);
    } else {
      out->push_back(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes AppendEscaped; false for a '%' without two hex digits after it, or
// for a byte that should have been escaped.
bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      if (NeedsEscape(static_cast<unsigned char>(c))) return false;
      out->push_back(c);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace

std::string EncodeSetRequest(const SettingValues& values) {
  std::string line(kVerb);
  for (const auto& [name, value] : values) {
    line.push_back(' ');
    AppendEscaped(name, &line);
    line.push_back('=');
    AppendEscaped(value, &line);
  }
  return line;
}

bool IsSetRequest(const std::string& line) {
  return line == kVerb || line.starts_with(std::string(kVerb) + " ");
}

bool DecodeSetRequest(const std::string& line, SettingValues* values) {
  values->clear();
  if (!IsSetRequest(line) || line.size() == kVerb.size()) return false;
  std::string_view rest = std::string_view(line).substr(kVerb.size() + 1);
  for (;;) {
    const size_t end = rest.find(' ');
    const std::string_view pair = rest.substr(0, end);
    const size_t equals = pair.find('=');
    std::string name;
    std::string value;
    if (equals == std::string_view::npos || !Unescape(pair.substr(0, equals), &name) ||
        name.empty() || !Unescape(pair.substr(equals + 1), &value)) {
      values->clear();
      return false;
    }
    values->emplace_back(std::move(name), std::move(value));
    if (end == std::string_view::npos) return true;
    rest = rest.substr(end + 1);
  }
}

}  // namespace vexlo
