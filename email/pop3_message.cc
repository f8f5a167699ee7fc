/*
 * Splits a retrieved mail's text into header and body at the first blank line (CR LF CR LF) and
 * reads header fields from it. Fields are matched without regard to ASCII case by searching an
 * upper-case copy of the same length, so a position found in the copy indexes the original. Folded
 * lines are joined, and a value holding a "B" encoded word is base64-decoded through Base64Decode.
 * GetBody decodes the body when Content-Transfer-Encoding contains the lower-case word "base64".
 */
#include "email/pop3_message.h"

#include <cstdint>

namespace vexlo {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Field names are ASCII; other bytes keep their value, so positions in the
// upper-case copy are positions in the original.
std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string result;
  size_t start = 0;
  size_t found;
  while ((found = text.find(from, start)) != std::string::npos) {
    result.append(text, start, found - start);
    result.append(to);
    start = found + from.size();
  }
  result.append(text, start, std::string::npos);
  return result;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Every character outside the alphabet, '=' included, counts as 0; Base64Decode tells padding
// apart by looking at the characters itself.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// A position that is found and greater than 0.
bool FoundAfterStart(size_t position) { return position != std::string::npos && position > 0; }

}  // namespace

std::string Base64Decode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsWhiteSpace(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && !IsWhiteSpace(text[end])) ++end;
  std::string_view run = text.substr(begin, end - begin);

  std::string decoded;
  // Each group of four characters carries 24 bits, and a short last group is filled with zero
  // bits: "TWE" gives T=19, W=22, E=4, 0, whose top two bytes are 77 and 97, "Ma".
  for (size_t group = 0; group < run.size(); group += 4) {
    size_t length = run.size() - group < 4 ? run.size() - group : 4;
    if (length < 2) break;  // One character holds no whole byte.
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      bits = bits << 6 | static_cast<uint32_t>(i < length ? Base64Value(run[group + i]) : 0);
    }
    int bytes = static_cast<int>(length) - 1;  // A short last group.
    // Padding shortens the group: "TQ==" yields the single byte 77, "M".
    if (length >= 3 && run[group + 2] == '=') {
      bytes = 1;
    } else if (length == 4 && run[group + 3] == '=') {
      bytes = 2;
    }
    for (int i = 0; i < bytes; ++i) {
      decoded.push_back(static_cast<char>((bits >> (16 - 8 * i)) & 0xFF));
    }
  }
  // The result ends before its first zero byte.
  size_t zero = decoded.find('\0');
  if (zero != std::string::npos) decoded.resize(zero);
  return decoded;
}

std::string Pop3Message::GetHeader() const {
  // With no blank line the whole text is header and GetRawBody returns an empty body.
  size_t blank = text_.find(kBlankLine);
  return blank == std::string::npos ? text_ : text_.substr(0, blank);
}

std::string Pop3Message::GetRawBody() const {
  size_t blank = text_.find(kBlankLine);
  return blank == std::string::npos ? std::string() : text_.substr(blank + kBlankLine.size());
}

// `index` picks the occurrence of the field, 0 being the first; a missing field gives an empty
// string.
std::string Pop3Message::RawHeaderItem(std::string_view name, int index) const {
  // The leading CR LF lets the first line match like every other.
  const std::string header = std::string(kLineEnd) + GetHeader();
  const std::string upper = AsciiUpper(header);
  const std::string key = std::string(kLineEnd) + AsciiUpper(name) + ":";

  size_t found = upper.find(key);
  for (int k = 0; k < index && found != std::string::npos; ++k) {
    // The next search starts past the previous key, so a repeated field name counts once for each
    // line that carries it.
    found = upper.find(key, found + key.size());
  }
  if (found == std::string::npos) return std::string();

  // A folded field goes on over lines that begin with a blank or a tab.
  size_t begin = found + key.size();
  size_t end = begin;
  while (true) {
    end = header.find(kLineEnd, end);
    if (end == std::string::npos) {
      end = header.size();
      break;
    }
    size_t next = end + kLineEnd.size();
    // A following line that begins with a blank or a tab continues the field, so the scan runs on
    // to the next line end.
    if (next < header.size() && (header[next] == ' ' || header[next] == '\t')) {
      end = next;
      continue;
    }
    break;
  }
  std::string value = header.substr(begin, end - begin);
  // Joining drops the line breaks and turns tabs into blanks before trimming: " a\r\n\tb" becomes
  // "a b".
  value = ReplaceAll(value, kLineEnd, "");
  for (char& c : value) {
    if (c == '\t') c = ' ';
  }
  return Trim(value);
}

namespace {

// Only the first encoded word is decoded, and only in its "B" form written in
// capitals; the character-set name and the text around it are dropped.
size_t EncodedWordMarker(const std::string& value) {
  // A value counts as encoded only when it holds "?B?" and "?=" past its first character, and also
  // "=?".
  size_t b_marker = value.find("?B?");
  if (FoundAfterStart(b_marker) && value.find("=?") != std::string::npos &&
      FoundAfterStart(value.find("?="))) {
    return b_marker;
  }
  return std::string::npos;
}

}  // namespace

std::string Pop3Message::GetHeaderItem(std::string_view name, int index) const {
  std::string value = RawHeaderItem(name, index);
  size_t b_marker = EncodedWordMarker(value);
  if (b_marker != std::string::npos) {
    // Everything after "?B?" is decoded with each "?=" removed; Base64Decode keeps only the first
    // run without white space, so "=?utf-8?B?SGk=?= x" gives "Hi".
    value = Base64Decode(ReplaceAll(value.substr(b_marker + 3), "?=", ""));
  }
  return value;
}

std::string Pop3Message::GetHeaderCharset(std::string_view name, int index) const {
  const std::string value = RawHeaderItem(name, index);
  size_t b_marker = EncodedWordMarker(value);
  if (b_marker == std::string::npos) return std::string();
  // The character set lies between the last "=?" before the marker and the marker: "utf-8" in
  // "=?utf-8?B?...".
  size_t open = value.rfind("=?", b_marker);
  if (open == std::string::npos) return std::string();
  std::string charset = value.substr(open + 2, b_marker - open - 2);
  // RFC 2231 lets a language follow the charset: "utf-8*de".
  return charset.substr(0, charset.find('*'));
}

std::string Pop3Message::GetBodyCharset() const {
  const std::string value = RawHeaderItem("Content-Type", 0);
  const std::string upper = AsciiUpper(value);
  for (size_t at = upper.find("CHARSET"); at != std::string::npos;
       at = upper.find("CHARSET", at + 1)) {
    // A parameter name: after the media type's ';' and white space.
    size_t before = at;
    while (before > 0 && IsWhiteSpace(value[before - 1])) --before;
    // Only a CHARSET that follows a ';' (white space between allowed) counts as a parameter name,
    // so the letters inside a longer word or a media type are skipped and the search goes on.
    if (before == 0 || value[before - 1] != ';') continue;
    size_t pos = at + 7;
    while (pos < value.size() && IsWhiteSpace(value[pos])) ++pos;
    if (pos >= value.size() || value[pos] != '=') continue;
    ++pos;
    while (pos < value.size() && IsWhiteSpace(value[pos])) ++pos;
    // A quoted value runs to its closing quote, or to the end of the field when the quote is never
    // closed.
    if (pos < value.size() && value[pos] == '"') {
      size_t close = value.find('"', pos + 1);
      return value.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
    }
    size_t end = pos;
    while (end < value.size() && value[end] != ';' && !IsWhiteSpace(value[end])) ++end;
    return value.substr(pos, end - pos);
  }
  return std::string();
}

std::string Pop3Message::GetBody() const {
  std::string body = GetRawBody();
  if (GetHeaderItem("Content-Transfer-Encoding", 0).find("base64") != std::string::npos) {
    body = Base64Decode(body);
  }
  return body;
}

}  // namespace vexlo
