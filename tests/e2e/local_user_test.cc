// The built gateway and vexlo-config, run as root in a program directory that
// every user can enter (as /opt/vexlo is), against another local user
// (nobody, through setpriv) and against files that an older version or such a
// user left there. Real time; the bounds are loose.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "platform/program_lock.h"
#include "tests/fixtures/gateway_program.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

extern char** environ;

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::GatewayProgram;
using testing::Lstat;
using testing::RunningApp;
using testing::TempDir;
using testing::TestDatabase;

constexpr char kActivityLog[] = "VexloSVR.log";
constexpr char kPhoneLog[] = "VexloSMS.log";
constexpr char kDatabase[] = "ROZAzoz.db";

// A command run as user nobody; the constructor starts it, Wait() returns its
// exit code, the destructor ends it.
class AsNobody {
 public:
  explicit AsNobody(std::vector<std::string> command) {
    std::vector<std::string> arguments = {"setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~AsNobody() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Exit code 7 of `flock` while anyone holds the lock of `path`.
bool Locked(const std::string& path) {
  const std::string command = "flock --nonblock --conflict-exit-code 7 " + path + " true";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

std::string Bytes(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

class LocalUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be the gateway beside another user";
    for (const std::string& dir : {program_.dir().path(), outside_.path()}) {
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    program_.WriteConfig(nullptr);
    for (const char* name : {"activity", "phone", "config"}) {
      ASSERT_TRUE(testing::WriteFile(Victim(name), std::string(name) + " victim\n"));
      ASSERT_EQ(chmod(Victim(name).c_str(), 0644), 0);
    }
  }

  std::string File(const std::string& name) const { return program_.dir().File(name); }
  std::string Victim(const std::string& name) const { return outside_.File(name); }

  // Runs the gateway until it has sent a row, then stops it; meanwhile user
  // nobody tries to read each of its files.
  void RunGatewayWhileNobodyReads() {
    std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program_.dir().path());
    const int row = database->AddOutgoing("+15550000001", "private words");
    RunningApp& app = program_.Start();
    ASSERT_TRUE(program_.WaitUntil([&] { return database->OutgoingStatus(row) == 1; }, seconds(90)))
        << app.output();
    for (const char* name :
         {kDatabase, kActivityLog, kPhoneLog, kConfigFileName, kProgramLockFileName}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(std::filesystem::exists(File(name)));
      EXPECT_NE(AsNobody({"cat", File(name)}).Wait(), 0) << "nobody read it";
    }
    EXPECT_NE(AsNobody({"flock", "--nonblock", File(kProgramLockFileName), "true"}).Wait(), 0);
    EXPECT_EQ(program_.Stop(), 0) << app.output();
  }

  // The gateway's files are its user's alone and nothing outside changed.
  void ExpectPrivateFilesAndUntouchedVictims() {
    for (const char* name :
         {kDatabase, kActivityLog, kPhoneLog, kConfigFileName, kProgramLockFileName}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(IsOwnPrivateFile(Lstat(File(name)))) << std::oct << Lstat(File(name)).st_mode;
    }
    for (const auto& entry : std::filesystem::directory_iterator(program_.dir().path())) {
      const std::string name = entry.path().filename();
      if (name.starts_with("vexlo-") || name == "com1" || name.ends_with(".tmp")) continue;
      EXPECT_EQ(Lstat(entry.path()).st_mode & 077, 0u) << name;
    }
    for (const char* name : {"activity", "phone", "config"}) {
      EXPECT_EQ(Bytes(Victim(name)), std::string(name) + " victim\n");
      EXPECT_EQ(Lstat(Victim(name)).st_mode & 0777, 0644u) << name;
    }
  }

  GatewayProgram program_;
  TempDir outside_;
};

// A fresh directory: whatever the gateway creates (the default database
// included, made by the SQLite driver) is private to its user.
TEST_F(LocalUserTest, WhatTheGatewayCreatesNobodyElseCanRead) {
  std::filesystem::remove(File(kDatabase));
  RunGatewayWhileNobodyReads();
  ExpectPrivateFilesAndUntouchedVictims();
}

// Files from an older version (readable by all, the lock held by nobody) and
// links planted for the logs and the old temporary name of the
// configuration: the gateway and vexlo-config start, follow no link, and
// leave every file private.
TEST_F(LocalUserTest, NoLocalUserCanBlockReadOrRedirectTheGateway) {
  ASSERT_EQ(symlink(Victim("activity").c_str(), File(kActivityLog).c_str()), 0);
  ASSERT_TRUE(testing::WriteFile(File(kPhoneLog), ""));
  ASSERT_EQ(symlink(Victim("config").c_str(), (File(kConfigFileName) + ".tmp").c_str()), 0);
  { std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program_.dir().path()); }
  ASSERT_TRUE(testing::WriteFile(File(kProgramLockFileName), ""));
  for (const char* name : {kDatabase, kPhoneLog, kConfigFileName, kProgramLockFileName}) {
    ASSERT_EQ(chmod(File(name).c_str(), 0644), 0) << name;
  }
  // The lock goes with the process that is killed at the end: no child of
  // flock(1) outlives the test.
  AsNobody stranger(
      {"sh", "-c", "exec 9<\"$0\" && flock 9 && exec sleep 300", File(kProgramLockFileName)});
  ASSERT_TRUE(testing::WaitUntil([&] { return Locked(File(kProgramLockFileName)); }, seconds(10)));

  RunningApp set(program_.dir().path(), "vexlo-config", {"set", "smsc_number=+4917"}, {}, true);
  EXPECT_EQ(set.WaitForExit(seconds(30)), 0) << set.output();
  EXPECT_EQ(program_.SavedConfig().smsc_number, "+4917");
  EXPECT_TRUE(S_ISLNK(Lstat(File(kConfigFileName) + ".tmp").st_mode));

  RunGatewayWhileNobodyReads();
  ExpectPrivateFilesAndUntouchedVictims();
}

}  // namespace
}  // namespace vexlo
