// HostMain: the command line of the program.
#ifndef VEXLO_HOST_HOST_MAIN_H_
#define VEXLO_HOST_HOST_MAIN_H_

namespace vexlo {

enum class HostSwitch { kNone, kInstall, kRemove, kStart, kStop, kWin9x, kApp, kUnknown };

// Reads argv[1]: a switch after '-' or '/', compared case-insensitively.
// kNone without an option, kUnknown for an option that is no switch.
HostSwitch ParseSwitch(int argc, const char* const* argv);

// Runs the program for its command line; returns the process exit code.
int HostMain(int argc, char** argv);

}  // namespace vexlo

#endif  // VEXLO_HOST_HOST_MAIN_H_
