/*
 * Finds the program directory that the command-line tools work on and makes it the current
 * directory; also reads its configuration file. A named directory must resolve through
 * std::filesystem::canonical to an existing directory. With no name, the executable's directory is
 * used. LoadConfig maps the errno left by a failed ReadConfigRecord to a message and a result.
 */
#include "tools/program_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "platform/process.h"

namespace vexlo {
namespace {

// The directory named on the command line, absolute; "" when it is none.
std::string ProgramDirectoryNamed(const std::string& dir) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::canonical(dir, error);
  // canonical fails for a path that does not exist, and is_directory rejects anything else. Either
  // case gives "", which EnterProgramDirectory reports.
  if (error || !std::filesystem::is_directory(path, error)) return "";
  return path.string();
}

}  // namespace

std::string EnterProgramDirectory(const std::string& dir) {
  const std::string program_dir = dir.empty() ? ExecutableDirectory() : ProgramDirectoryNamed(dir);
  if (program_dir.empty() || chdir(program_dir.c_str()) != 0) {
    std::fprintf(stderr, "Cannot find the program directory%s.\n",
                 dir.empty() ? "" : (" " + dir).c_str());
    return "";
  }
  return program_dir;
}

bool LoadConfig(const std::string& path, bool quiet, GatewayConfig* config) {
  if (ReadConfigRecord(path, config)) return true;
  // A missing file is not a failure: true lets the caller go on with *config as it was passed in.
  if (errno == ENOENT) {
    if (!quiet) std::fprintf(stderr, "There is no %s yet: these are the defaults.\n", path.c_str());
    return true;
  }
  if (errno == ELOOP) {
    std::fprintf(stderr,
                 "Cannot read %s: it is a symbolic link, which the gateway never follows; put "
                 "the file itself in its place.\n",
                 path.c_str());
    return false;
  }
  std::fprintf(stderr, "Cannot read %s: %s\n", path.c_str(), FormatLastError(errno).c_str());
  return false;
}

}  // namespace vexlo
