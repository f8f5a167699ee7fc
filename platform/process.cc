/*
 * Finds the running executable through /proc/self/exe and reports errors either to syslog or as
 * text.
 */
#include "platform/process.h"

#include <limits.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace vexlo {

std::string ExecutablePath() {
  char path[PATH_MAX];
  // One byte of the buffer is held back; a result of 0 or -1 gives an empty path.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

std::string ExecutableDirectory() {
  std::string full = ExecutablePath();
  if (full.empty()) return std::string();
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return std::string();
  // An executable directly under the root gives "/" rather than an empty string.
  return slash == 0 ? std::string("/") : full.substr(0, slash);
}

void WriteSystemError(const std::string& first, const std::string& second) {
  openlog("Vexlo SMS Server", LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s %s", first.c_str(), second.c_str());
  closelog();
}

std::string FormatLastError(int error_number) {
  char buffer[256];
  // ENOENT (2) gives its strerror text followed by (0x2).
  snprintf(buffer, sizeof(buffer), "%s (0x%x)", strerror(error_number),
           static_cast<unsigned>(error_number));
  return buffer;
}

}  // namespace vexlo
