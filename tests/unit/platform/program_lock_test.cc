#include "platform/program_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using Result = ProgramLock::Result;
using testing::Lstat;

// A process of user nobody that opens `path` read-only and holds a flock on
// it until destroyed, as any local user could on a lock file that others can
// read.
class ForeignHolder {
 public:
  explicit ForeignHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char byte = 'n';
      if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) byte = 'y';
      }
      (void)!write(ready[1], &byte, 1);
      (void)!read(release[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char byte = 'n';
    held_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~ForeignHolder() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

class ProgramLockTest : public ::testing::Test {
 protected:
  // An old version's lock file: 0644, readable by everyone.
  void MakeOpenLockFile() {
    ASSERT_TRUE(testing::WriteFile(path_, ""));
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  }

  testing::TempDir dir_;
  const std::string path_ = dir_.File(kProgramLockFileName);
  const std::string victim_ = dir_.File("victim");
};

TEST_F(ProgramLockTest, OneHolderAtATimeThroughAPrivateFile) {
  {
    ProgramLock first;
    ASSERT_EQ(first.TryLock(dir_.path()), Result::kTaken);
    EXPECT_TRUE(IsOwnPrivateFile(Lstat(path_)));
    ProgramLock second;
    EXPECT_EQ(second.TryLock(dir_.path()), Result::kHeld);
    EXPECT_FALSE(second.held());
  }
  ProgramLock again;
  EXPECT_EQ(again.TryLock(dir_.path()), Result::kTaken);
}

// Whatever stands at the lock's name, or at the name a new lock file is made
// under, the lock is taken through a file of the gateway's user alone and
// nothing outside the lock's names changes.
TEST_F(ProgramLockTest, UnfitLockFilesAreReplaced) {
  const struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"an old version's lock file", [&] { MakeOpenLockFile(); }},
      {"a link", [&] { ASSERT_EQ(symlink(victim_.c_str(), path_.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0); }},
      {"a second name of another file",
       [&] { ASSERT_EQ(link(victim_.c_str(), path_.c_str()), 0); }},
      {"a new file left by a process that ended",
       [&] {
         ASSERT_TRUE(testing::WriteFile(path_ + ProgramLock::kNextSuffix, ""));
         ASSERT_EQ(chmod((path_ + ProgramLock::kNextSuffix).c_str(), 0600), 0);
       }},
      {"a link as the new file",
       [&] {
         MakeOpenLockFile();
         ASSERT_EQ(symlink(victim_.c_str(), (path_ + ProgramLock::kNextSuffix).c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ProgramLock::kNextSuffix);
    ASSERT_TRUE(testing::WriteFile(victim_, "victim"));
    ASSERT_EQ(chmod(victim_.c_str(), 0644), 0);
    c.plant();
    ProgramLock lock;
    ASSERT_EQ(lock.TryLock(dir_.path()), Result::kTaken);
    EXPECT_TRUE(IsOwnPrivateFile(Lstat(path_)));
    EXPECT_FALSE(std::filesystem::exists(path_ + ProgramLock::kNextSuffix));
    std::string victim;
    ASSERT_TRUE(ReadWholeFile(victim_, &victim));
    EXPECT_EQ(victim, "victim");
    EXPECT_EQ(Lstat(victim_).st_mode & 0777, 0644u);
    ProgramLock second;
    EXPECT_EQ(second.TryLock(dir_.path()), Result::kHeld);
  }
}

// An old version's gateway of the same user still holds its lock file: that
// is a gateway running, not a stranger.
TEST_F(ProgramLockTest, OldLockFileHeldByThisUserIsAGatewayRunning) {
  MakeOpenLockFile();
  FileDescriptor old_gateway(open(path_.c_str(), O_RDONLY));
  ASSERT_EQ(flock(old_gateway.get(), LOCK_EX | LOCK_NB), 0);
  ProgramLock lock;
  EXPECT_EQ(lock.TryLock(dir_.path()), Result::kHeld);
  old_gateway.reset();
  EXPECT_EQ(lock.TryLock(dir_.path()), Result::kTaken);
}

TEST_F(ProgramLockTest, NoOtherUserCanHoldTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  {
    // An old lock file that nobody holds the lock of.
    MakeOpenLockFile();
    ForeignHolder stranger(path_);
    ASSERT_TRUE(stranger.held());
    ProgramLock lock;
    EXPECT_EQ(lock.TryLock(dir_.path()), Result::kTaken);
  }
  {
    // The new lock file cannot even be opened by them.
    ForeignHolder stranger(path_);
    EXPECT_FALSE(stranger.held());
    ProgramLock lock;
    EXPECT_EQ(lock.TryLock(dir_.path()), Result::kTaken);
  }
  {
    // A lock file private to them, not held: a stale one.
    std::filesystem::remove(path_);
    ASSERT_TRUE(testing::WriteFile(path_, ""));
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    ProgramLock lock;
    EXPECT_EQ(lock.TryLock(dir_.path()), Result::kTaken);
    EXPECT_TRUE(IsOwnPrivateFile(Lstat(path_)));
  }
}

// vexlo-config run as root beside a gateway that runs as another user: the
// gateway's lock file is private to that user, and held, so root keeps out.
TEST_F(ProgramLockTest, AGatewayOfAnotherUserIsNotDisplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_TRUE(testing::WriteFile(path_, ""));
  ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  ForeignHolder gateway(path_);
  ASSERT_TRUE(gateway.held());
  ProgramLock lock;
  EXPECT_EQ(lock.TryLock(dir_.path()), Result::kHeld);
}

// Gateways that start together on an old lock file, free or held by a
// stranger (then each of them makes a new one): exactly one runs.
TEST_F(ProgramLockTest, GatewaysStartingTogetherOnAnOldLockFileGetOneLock) {
  constexpr int kProcesses = 6;
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  for (int round = 0; round < 20; ++round) {
    const bool stranger_holds = as_root && round % 2 == 1;
    SCOPED_TRACE(::testing::Message() << "round " << round << (stranger_holds ? ", held" : ""));
    std::filesystem::remove(path_);
    MakeOpenLockFile();
    std::unique_ptr<ForeignHolder> stranger;
    if (stranger_holds) {
      stranger = std::make_unique<ForeignHolder>(path_);
      ASSERT_TRUE(stranger->held());
    }
    int tried[2];
    int release[2];
    ASSERT_EQ(pipe(tried), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        close(tried[0]);
        close(release[1]);
        ProgramLock lock;
        const Result result = lock.TryLock(dir_.path());
        char byte = 't';
        (void)!write(tried[1], &byte, 1);
        // Holds the lock until every process has tried.
        (void)!read(release[0], &byte, 1);
        _exit(result == Result::kTaken ? 10 : result == Result::kHeld ? 11 : 12);
      }
      children.push_back(child);
    }
    close(tried[1]);
    close(release[0]);
    char byte;
    for (int i = 0; i < kProcesses; ++i) ASSERT_EQ(read(tried[0], &byte, 1), 1);
    close(tried[0]);
    close(release[1]);
    int taken = 0;
    int held = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      taken += WEXITSTATUS(status) == 10 ? 1 : 0;
      held += WEXITSTATUS(status) == 11 ? 1 : 0;
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(held, kProcesses - 1);
  }
}

}  // namespace
}  // namespace vexlo
