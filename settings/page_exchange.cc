#include "settings/page_exchange.h"

#include <charconv>
#include <limits>

namespace vexlo {

std::string RangeMessage(int64_t low, int64_t high) {
  return "“请填入一个在" + std::to_string(low) + "和" + std::to_string(high) + "之间的整数。”";
}

bool ParseInteger(std::string_view text, int32_t* value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  int64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  const int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace vexlo
