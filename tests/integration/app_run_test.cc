// The built program run as a user runs it: vexlo-sms-server -app in its own
// program directory, stopped with Ctrl+C (SIGINT) or SIGTERM. Real time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "gateway/config.h"
#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using Clock = std::chrono::steady_clock;

// A running copy of the program, its standard output read through a pipe.
class RunningApp {
 public:
  // `option` may be null: the program is then started without one.
  RunningApp(const std::string& program_dir, const char* option) {
    const std::string program = program_dir + "/vexlo-sms-server";
    std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-sms-server", program);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      // Not started by the service manager, whatever runs the tests.
      unsetenv("NOTIFY_SOCKET");
      execl(program.c_str(), program.c_str(), option, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = FileDescriptor(fds[0]);
  }
  ~RunningApp() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads output until it contains `text` or the time runs out.
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{out_.get(), POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t got = read(out_.get(), buffer, sizeof(buffer));
      if (got <= 0) return false;
      output_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  // Reads the output to its end and waits for the program to end by itself;
  // returns the exit code, or -1 when it did not end in time.
  int WaitForExit(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return -1;
      pollfd pfd{out_.get(), POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t got = read(out_.get(), buffer, sizeof(buffer));
      if (got <= 0) break;
      output_.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      usleep(20000);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends a signal and waits for the end; returns the exit code, or -1.
  int StopWith(int signal_number, std::chrono::milliseconds* took) {
    const auto start = Clock::now();
    kill(pid_, signal_number);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() - start > std::chrono::seconds(40)) return -1;
      usleep(20000);
    }
    exited_ = true;
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  FileDescriptor out_;
  std::string output_;
};

// How the program is started and how it is stopped.
struct AppRun {
  const char* option;
  int signal_number;
  const char* name;
};

void PrintTo(const AppRun& run, std::ostream* os) { *os << run.name; }

class AppRunTest : public ::testing::TestWithParam<AppRun> {
 protected:
  AppRunTest() {
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink(dir_.File("phone"), dir_.File("com1"));
  }
  testing::TempDir dir_;
};

TEST_P(AppRunTest, RunsOnItsDefaultsAndStopsCleanly) {
  RunningApp app(dir_.path(), GetParam().option);
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", std::chrono::seconds(30))) << app.output();
  EXPECT_EQ(app.output().rfind("Debugging Vexlo SMS Server.\n", 0), 0u) << app.output();
  EXPECT_NE(app.output().find("] Connect to database.\n"), std::string::npos);
  EXPECT_NE(app.output().find("Manufacturer: GAMMU"), std::string::npos);
  EXPECT_EQ(app.output().find("Unable to connect"), std::string::npos) << app.output();

  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(GetParam().signal_number, &took), 0);
  EXPECT_LT(took.count(), 3000);

  // Its files appeared in its own directory.
  struct stat st {};
  ASSERT_EQ(stat(dir_.File(kConfigFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kConfigRecordSize));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stat(dir_.File("ROZAzoz.db").c_str(), &st), 0);
  EXPECT_EQ(stat(dir_.File("VexloSVR.log").c_str(), &st), 0);
  EXPECT_EQ(stat(dir_.File("VexloSMS.log").c_str(), &st), 0);

  // The operator's reader prints the scrambled activity log in clear.
  std::string command = VEXLO_BINARY_DIR "/vexlo-log " + dir_.File("VexloSVR.log");
  FILE* reader = popen(command.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::string clear;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), reader)) > 0) clear.append(buffer, got);
  EXPECT_EQ(pclose(reader), 0);
  EXPECT_NE(clear.find("] OpenDB \r\n"), std::string::npos) << clear;
  EXPECT_NE(clear.find("] OpenDB = 1"), std::string::npos) << clear;
}

// -win9x runs the gateway exactly as -app does.
INSTANTIATE_TEST_SUITE_P(Signals, AppRunTest,
                         ::testing::Values(AppRun{"/APP", SIGINT, "Interrupt"},
                                           AppRun{"/APP", SIGTERM, "Terminate"},
                                           AppRun{"-win9x", SIGTERM, "Win9xTerminate"}),
                         [](const ::testing::TestParamInfo<AppRun>& info) {
                           return std::string(info.param.name);
                         });

TEST(AppUsageTest, NoOrUnknownSwitchPrintsUsageAndEndsWithZero) {
  const std::string usage =
      "Vexlo SMS Server -install          to install the service\n"
      "Vexlo SMS Server -remove           to remove the service\n"
      "Vexlo SMS Server -start            to start the service\n"
      "Vexlo SMS Server -stop             to stop the service\n"
      "Vexlo SMS Server -debug            to run as a console app for debugging\n";
  // Without the service manager the program has nothing more to do; the
  // usage names -debug, which is no switch.
  const char* const options[] = {nullptr, "-debug"};
  for (const char* option : options) {
    SCOPED_TRACE(option == nullptr ? "no switch" : option);
    testing::TempDir dir;
    RunningApp app(dir.path(), option);
    EXPECT_EQ(app.WaitForExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(app.output(), usage);
  }
}

}  // namespace
}  // namespace vexlo
