/*
 * Writes settings as one "set" line and reads them back; because blank and '=' are escaped, the
 * decoder can split pairs at each blank and a pair at its first '='.
 */
#include "settings/set_request.h"

#include <string_view>
#include <utility>

#include "platform/percent_escape.h"

namespace vexlo {
namespace {

constexpr std::string_view kVerb = "set";

// Blank and '=' part the pairs and their halves.
constexpr std::string_view kSeparators = " =";

}  // namespace

std::string EncodeSetRequest(const SettingValues& values) {
  std::string line(kVerb);
  for (const auto& [name, value] : values) {
    line.push_back(' ');
    AppendPercentEscaped(name, kSeparators, &line);
    line.push_back('=');
    AppendPercentEscaped(value, kSeparators, &line);
  }
  return line;
}

bool IsSetRequest(const std::string& line) {
  return line == kVerb || line.starts_with(std::string(kVerb) + " ");
}

bool DecodeSetRequest(const std::string& line, SettingValues* values) {
  values->clear();
  // "set" alone passes IsSetRequest but holds no pair, so it is refused; EncodeSetRequest of no
  // values writes exactly that line.
  if (!IsSetRequest(line) || line.size() == kVerb.size()) return false;
  std::string_view rest = std::string_view(line).substr(kVerb.size() + 1);
  for (;;) {
    // Two blanks in a row, or a trailing blank, leave an empty pair, which has no '=' and fails.
    const size_t end = rest.find(' ');
    const std::string_view pair = rest.substr(0, end);
    const size_t equals = pair.find('=');
    std::string name;
    std::string value;
    if (equals == std::string_view::npos ||
        !PercentUnescape(pair.substr(0, equals), kSeparators, &name) || name.empty() ||
        !PercentUnescape(pair.substr(equals + 1), kSeparators, &value)) {
      // Pairs already decoded are dropped, so a failure never leaves part of the request behind.
      values->clear();
      return false;
    }
    values->emplace_back(std::move(name), std::move(value));
    if (end == std::string_view::npos) return true;
    rest = rest.substr(end + 1);
  }
}

}  // namespace vexlo
