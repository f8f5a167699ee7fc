#include "api/message_check.h"

#include <cstdint>
#include <unordered_set>

namespace vexlo {
namespace {

// Decodes the next code point of strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). False at a malformed sequence.
bool NextCodePoint(std::string_view text, size_t* position, uint32_t* code_point) {
  const auto byte = [&](size_t index) { return static_cast<uint8_t>(text[index]); };
  const uint8_t lead = byte(*position);
  int length = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    *code_point = lead;
    ++*position;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - *position < static_cast<size_t>(length)) return false;
  for (int index = 1; index < length; ++index) {
    const uint8_t next = byte(*position + index);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *code_point = value;
  *position += length;
  return true;
}

// The septets a character takes in the GSM 03.38 default alphabet (1) or
// through its extension table (2); 0 when it has no GSM code.
int GsmSeptets(uint32_t c) {
  if (c == '`') return 0;
  if (c == '[' || c == '\\' || c == ']' || c == '^' || c == '{' || c == '|' || c == '}' ||
      c == '~' || c == 0x0C || c == 0x20AC) {
    return 2;
  }
  if ((c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\r') return 1;
  switch (c) {
    case 0xA1:   // ¡
    case 0xA3:   // £
    case 0xA4:   // ¤
    case 0xA5:   // ¥
    case 0xA7:   // §
    case 0xBF:   // ¿
    case 0xC4:   // Ä
    case 0xC5:   // Å
    case 0xC6:   // Æ
    case 0xC7:   // Ç
    case 0xC9:   // É
    case 0xD1:   // Ñ
    case 0xD6:   // Ö
    case 0xD8:   // Ø
    case 0xDC:   // Ü
    case 0xDF:   // ß
    case 0xE0:   // à
    case 0xE4:   // ä
    case 0xE5:   // å
    case 0xE6:   // æ
    case 0xE8:   // è
    case 0xE9:   // é
    case 0xEC:   // ì
    case 0xF1:   // ñ
    case 0xF2:   // ò
    case 0xF6:   // ö
    case 0xF8:   // ø
    case 0xF9:   // ù
    case 0xFC:   // ü
    case 0x393:  // Γ
    case 0x394:  // Δ
    case 0x398:  // Θ
    case 0x39B:  // Λ
    case 0x39E:  // Ξ
    case 0x3A0:  // Π
    case 0x3A3:  // Σ
    case 0x3A6:  // Φ
    case 0x3A8:  // Ψ
    case 0x3A9:  // Ω
      return 1;
    default:
      return 0;
  }
}

// Parts for characters of the given costs: one part up to `single`, else
// parts of `per_part` units that never split a character.
int Parts(const std::vector<int>& costs, int single, int per_part) {
  int total = 0;
  for (int cost : costs) total += cost;
  if (total == 0) return 0;
  if (total <= single) return 1;
  int parts = 1;
  int used = 0;
  for (int cost : costs) {
    if (used + cost > per_part) {
      ++parts;
      used = 0;
    }
    used += cost;
  }
  return parts;
}

}  // namespace

bool IsPhoneNumber(std::string_view number) {
  const size_t start = number.starts_with('+') ? 1 : 0;
  const size_t digits = number.size() - start;
  if (digits < 3 || digits > 20) return false;
  for (size_t index = start; index < number.size(); ++index) {
    if (number[index] < '0' || number[index] > '9') return false;
  }
  return true;
}

std::vector<std::string> WithoutRepeats(std::vector<std::string> numbers) {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (std::string& number : numbers) {
    if (seen.insert(number).second) unique.push_back(std::move(number));
  }
  return unique;
}

int CountSmsParts(std::string_view text) {
  std::vector<int> gsm_costs;
  std::vector<int> ucs2_costs;
  bool gsm = true;
  size_t position = 0;
  while (position < text.size()) {
    uint32_t code_point = 0;
    if (!NextCodePoint(text, &position, &code_point)) return -1;
    const int septets = GsmSeptets(code_point);
    if (septets == 0) gsm = false;
    if (gsm) gsm_costs.push_back(septets);
    ucs2_costs.push_back(code_point > 0xFFFF ? 2 : 1);
  }
  return gsm ? Parts(gsm_costs, 160, 153) : Parts(ucs2_costs, 70, 67);
}

}  // namespace vexlo
