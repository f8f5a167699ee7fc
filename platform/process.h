// Facts about the running process that the host needs at start-up.
#ifndef VEXLO_PLATFORM_PROCESS_H_
#define VEXLO_PLATFORM_PROCESS_H_

#include <string>

namespace vexlo {

// The full path of the running executable (from /proc/self/exe); empty, with
// errno set, when it cannot be read.
std::string ExecutablePath();

// The directory of the running executable (from /proc/self/exe), without a
// trailing slash; empty when it cannot be read.
std::string ExecutableDirectory();

// Writes one error entry to the system log under the ident "Vexlo SMS Server".
void WriteSystemError(const std::string& first, const std::string& second);

// strerror(errno) formatted "%s (0x%x)", the form used in printed messages.
std::string FormatLastError(int error_number);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_PROCESS_H_
