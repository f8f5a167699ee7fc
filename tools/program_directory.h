// What the command-line tools share: finding the program directory they work
// on and reading its configuration file as the gateway does.
#ifndef VEXLO_TOOLS_PROGRAM_DIRECTORY_H_
#define VEXLO_TOOLS_PROGRAM_DIRECTORY_H_

#include <string>

namespace vexlo {

struct GatewayConfig;

// The program directory, `dir` when one is named (made absolute) else the
// tool's own, made the current directory, so that the configuration's
// relative paths (the default database's "./ROZAzoz.db") resolve there as
// they do for the gateway. "" after saying why on standard error.
std::string EnterProgramDirectory(const std::string& dir);

// Reads the configuration file onto *config; a missing file leaves the
// defaults (said unless `quiet`). False, after saying why, when the file is
// there but unreadable.
bool LoadConfig(const std::string& path, bool quiet, GatewayConfig* config);

}  // namespace vexlo

#endif  // VEXLO_TOOLS_PROGRAM_DIRECTORY_H_
