/*
 * Compares the targets of /proc/self/fd links with a path resolved by RealPath, either listing
 * every matching descriptor or checking a single one.
 */
#include "platform/port_descriptor.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace vexlo {
namespace {

std::string LinkTarget(const std::string& link) {
  char target[PATH_MAX];
  ssize_t length = readlink(link.c_str(), target, sizeof(target));
  // A target that fills the whole buffer may be cut short, so it is treated like a failed read and
  // gives an empty string.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::string();
  return std::string(target, static_cast<size_t>(length));
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::set<int> DescriptorsOpenOn(const std::string& real_path) {
  std::set<int> found;
  // An empty path would equal the empty string of every failed link read, so it matches nothing.
  if (real_path.empty()) return found;
  std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
  if (!dir) return found;
  const int own = dirfd(dir.get());
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers and the descriptor the directory listing itself holds
    // open.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    if (LinkTarget(std::string("/proc/self/fd/") + entry->d_name) == real_path) {
      found.insert(static_cast<int>(fd));
    }
  }
  return found;
}

bool IsDescriptorOpenOn(int fd, const std::string& real_path) {
  if (fd < 0 || real_path.empty()) return false;
  return LinkTarget("/proc/self/fd/" + std::to_string(fd)) == real_path;
}

}  // namespace vexlo
