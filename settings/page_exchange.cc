/*
 * Builds the dialog framework's range and too-long messages, explains such messages in English,
 * and reads integers as the framework does. ExplainPageMessage recognizes a message only by the
 * fixed prefixes that RangeMessage and TooLongMessage write and by how many numbers follow, so a
 * change to either text needs the same change to its prefix here.
 */
#include "settings/page_exchange.h"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace vexlo {

std::string RangeMessage(int64_t low, int64_t high) {
  return "“请填入一个在" + std::to_string(low) + "和" + std::to_string(high) + "之间的整数。”";
}

std::string TooLongMessage(size_t max_chars) {
  return "请输入不超过 " + std::to_string(max_chars) + " 个字符。";
}

std::string ExplainPageMessage(const std::string& message) {
  // This message carries no number, so it is matched whole; it has no quotes of its own, so they
  // are added.
  if (message == kIntegerMessage) return "must be a whole number (“" + message + "”)";
  for (const auto& [prefix, english] :
       {std::pair<std::string_view, std::string_view>{"“请填入一个在", "must be a whole number"},
        {"请输入不超过 ", "must be at most"}}) {
    if (!message.starts_with(prefix)) continue;
    // The numbers, in the order the message names them.
    std::vector<int64_t> numbers;
    const char* at = message.data() + prefix.size();
    const char* end = message.data() + message.size();
    // Each run of digits, with a leading minus, is read as one number and any other byte is
    // skipped, so the range message for 0 and 86400 yields {0, 86400}.
    while (at < end) {
      int64_t number = 0;
      const auto [next, error] = std::from_chars(at, end, number);
      if (error == std::errc()) {
        numbers.push_back(number);
        at = next;
      } else {
        ++at;
      }
    }
    const std::string page_text = message.starts_with("“") ? message : "“" + message + "”";
    // A message whose count of numbers does not fit its prefix falls through and, failing the
    // other prefix too, comes back unchanged.
    if (prefix.starts_with("“") && numbers.size() == 2) {
      return std::string(english) + " from " + std::to_string(numbers[0]) + " to " +
             std::to_string(numbers[1]) + " (" + page_text + ")";
    }
    if (!prefix.starts_with("“") && numbers.size() == 1) {
      return std::string(english) + " " + std::to_string(numbers[0]) + " characters long (" +
             page_text + ")";
    }
  }
  return message;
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
  // A digit must follow at most one sign, because from_chars would still accept the second '-' of
  // "--5".
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  int64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  const int64_t signed_value = negative ? -magnitude : magnitude;
  // The magnitude is read in 64 bits, so the range is checked after the sign: "-2147483648" passes
  // and "2147483648" does not.
  if (signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace vexlo
