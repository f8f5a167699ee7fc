#include "platform/program_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vexlo {

ProgramLock::Result ProgramLock::TryLock(const std::string& program_dir) {
  const std::string path = program_dir + "/" + kProgramLockFileName;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return Result::kFailed;
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Result::kHeld : Result::kFailed;
  }
  fd_ = std::move(fd);
  return Result::kTaken;
}

}  // namespace vexlo
