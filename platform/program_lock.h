// The advisory lock of a program directory: one gateway per directory. The
// gateway holds it for its whole run; vexlo-config takes it while it changes
// the configuration. The lock goes with the descriptor, so a process that
// ends or crashes releases it.
#ifndef VEXLO_PLATFORM_PROGRAM_LOCK_H_
#define VEXLO_PLATFORM_PROGRAM_LOCK_H_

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

  // Takes the lock of `program_dir` without waiting.
  Result TryLock(const std::string& program_dir);
  bool held() const { return fd_.valid(); }

 private:
  FileDescriptor fd_;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_PROGRAM_LOCK_H_
