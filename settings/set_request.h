// The "set" request of the control channel: the settings vexlo-config hands
// to a running gateway, on the channel's one request line. Each value goes as
// "name=value" with '%', ' ', '=' and every control byte written as %XX, so
// that any value the pages might be given (even one they will refuse) keeps
// its bytes and the line keeps its LF.
#ifndef VEXLO_SETTINGS_SET_REQUEST_H_
#define VEXLO_SETTINGS_SET_REQUEST_H_

#include <string>
#include <utility>
#include <vector>

namespace vexlo {

// Names and values in the order they were given.
using SettingValues = std::vector<std::pair<std::string, std::string>>;

// "set name=value name=value ...".
std::string EncodeSetRequest(const SettingValues& values);

// Whether `line` is a set request: "set", alone or followed by a space.
bool IsSetRequest(const std::string& line);
// The values of a set request. False, with *values empty, for one that is
// not well formed: no pair, a pair without '=' or without a name, a '%'
// without two hex digits, or a byte that should have been escaped.
bool DecodeSetRequest(const std::string& line, SettingValues* values);

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_SET_REQUEST_H_
