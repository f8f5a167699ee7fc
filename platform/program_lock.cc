#include "platform/program_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace vexlo {
namespace {

// Rounds of open, check and replace before giving up: each lost round means
// that another process made or replaced the lock file in between.
constexpr int kRounds = 8;

enum class Flock { kTaken, kHeld, kFailed };

Flock TryFlock(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Flock::kHeld : Flock::kFailed;
  }
  return Flock::kTaken;
}

// Whether a gateway holds a flock on the file `entry` describes, as the
// kernel lists the holders in /proc/locks ("1: FLOCK  ADVISORY  WRITE <pid>
// <major>:<minor>:<inode> 0 EOF"; waiters are marked "->"): a process of this
// user, or, on a lock file private to its owner, a process of that owner (a
// gateway run by another user, which vexlo-config run as root must not
// displace). A stranger holding a file that anyone could open is no gateway.
bool GatewayHolds(const struct stat& entry) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  const bool private_to_owner = IsPrivateToItsOwner(entry);
  bool gateway = false;
  char line[256];
  while (!gateway && std::fgets(line, sizeof(line), locks) != nullptr) {
    char kind[16];
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    uintmax_t inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%ju", kind, &pid, &major_number,
                    &minor_number, &inode) != 5) {
      continue;  // A waiter's line, or one of another form.
    }
    if (std::string(kind) != "FLOCK" || inode != entry.st_ino ||
        major_number != major(entry.st_dev) || minor_number != minor(entry.st_dev)) {
      continue;
    }
    struct stat process {};
    const std::string proc = "/proc/" + std::to_string(pid);
    if (stat(proc.c_str(), &process) != 0) continue;
    gateway = process.st_uid == geteuid() || (private_to_owner && process.st_uid == entry.st_uid);
  }
  std::fclose(locks);
  return gateway;
}

}  // namespace

ProgramLock::Result ProgramLock::TryLock(const std::string& program_dir) {
  const std::string path = program_dir + "/" + kProgramLockFileName;
  for (int round = 0; round < kRounds; ++round) {
    // Never created here: a new lock file is only ever made by Install.
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat found {};
    if (fd.valid()) {
      if (fstat(fd.get(), &found) != 0) return Result::kFailed;
      const Flock locked = TryFlock(fd.get());
      if (locked == Flock::kFailed) return Result::kFailed;
      if (IsOwnPrivateFile(found)) {
        if (locked == Flock::kHeld) return Result::kHeld;
        if (!NamesFile(path, found)) continue;  // Replaced while it was opened.
        fd_ = std::move(fd);
        return Result::kTaken;
      }
      // A lock file that others can open (one made 0644 by an older version)
      // can be locked by anyone: it is replaced, unless a gateway holds it.
      if (locked == Flock::kHeld && GatewayHolds(found)) return Result::kHeld;
    } else if (errno == ENOENT) {
      found = {};
    } else if (errno == ELOOP || errno == ENXIO || errno == EACCES || errno == EPERM) {
      const bool not_allowed = errno == EACCES || errno == EPERM;
      if (lstat(path.c_str(), &found) != 0) continue;
      // Another user's private lock file, held: that user's gateway runs.
      if (not_allowed && GatewayHolds(found)) return Result::kHeld;
    } else {
      return Result::kFailed;
    }
    switch (Install(path, found)) {
      case Result::kTaken:
        return Result::kTaken;
      case Result::kFailed:
        return Result::kFailed;
      case Result::kHeld:
        continue;
    }
  }
  // Other processes kept replacing the file: one of them runs now.
  return Result::kHeld;
}

ProgramLock::Result ProgramLock::Install(const std::string& path, const struct stat& replaced) {
  // The new file is made and locked under a fixed second name, created
  // exclusively: only its holder may put it in place, so two processes that
  // both found an unfit lock file never end up with a lock file each.
  const std::string next = path + kNextSuffix;
  FileDescriptor fd(open(next.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno != EEXIST) return Result::kFailed;
    // Another process is installing one now, or one that did ended before
    // it was done: whoever locks that file may finish the work.
    fd = FileDescriptor(open(next.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat left {};
    if (!fd.valid() || fstat(fd.get(), &left) != 0 || !IsOwnPrivateFile(left)) {
      if (fd.valid() || errno != ENOENT) unlink(next.c_str());
      return Result::kHeld;
    }
  }
  switch (TryFlock(fd.get())) {
    case Flock::kTaken:
      break;
    case Flock::kHeld:
      return Result::kHeld;
    case Flock::kFailed:
      return Result::kFailed;
  }
  struct stat mine {};
  if (fstat(fd.get(), &mine) != 0) return Result::kFailed;
  if (!NamesFile(next, mine)) return Result::kHeld;
  // The path must still hold what this process found there (nothing, or the
  // unfit file): otherwise another process has installed a lock file since.
  struct stat now {};
  const bool unchanged = replaced.st_ino != 0 ? NamesFile(path, replaced)
                                              : lstat(path.c_str(), &now) != 0 && errno == ENOENT;
  if (!unchanged) {
    unlink(next.c_str());
    return Result::kHeld;
  }
  if (rename(next.c_str(), path.c_str()) != 0) return Result::kFailed;
  fd_ = std::move(fd);
  return Result::kTaken;
}

}  // namespace vexlo
