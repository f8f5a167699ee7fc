// The advisory lock of a program directory: one gateway per directory. The
// gateway holds it for its whole run; vexlo-config takes it while it changes
// the configuration. The lock goes with the descriptor, so a process that
// ends or crashes releases it. The lock file is a regular file that only this
// process's user can open (0600, never through a link), so no other local
// user can take the lock; an unfit one (a link, another user's, or one that
// others can read) is replaced by a new file.
#ifndef VEXLO_PLATFORM_PROGRAM_LOCK_H_
#define VEXLO_PLATFORM_PROGRAM_LOCK_H_

#include <sys/stat.h>

#include <string>

#include "platform/file_util.h"

namespace vexlo {

// The lock file in the program directory. It stays there: removing it would
// let two processes lock two different files of the same name.
inline constexpr char kProgramLockFileName[] = "vexlo-sms-server.lock";

class ProgramLock {
 public:
  enum class Result {
    kTaken,   // This object holds the lock now.
    kHeld,    // Another process holds it.
    kFailed,  // The lock file could not be opened or locked (errno tells).
  };
  // Where a new lock file is made before it is renamed into place.
  static constexpr char kNextSuffix[] = ".new";

  // Takes the lock of `program_dir` without waiting.
  Result TryLock(const std::string& program_dir);
  bool held() const { return fd_.valid(); }

 private:
  // Puts a new locked lock file at `path` if `path` still holds `replaced`
  // (st_ino 0: nothing). kHeld: another process got there first; try again.
  Result Install(const std::string& path, const struct stat& replaced);

  FileDescriptor fd_;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_PROGRAM_LOCK_H_
