// vexlo-config steering a running gateway through its control channel: the
// built program with -app and no display, COM1 the phone library's emulated
// phone or the AT modem simulator. Real time.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "gtest/gtest.h"
#include "platform/control_socket.h"
#include "platform/file_util.h"
#include "tests/fixtures/gateway_program.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::RunningApp;

using Result = testing::ProgramResult;

Result RunConfig(const std::string& dir, const std::vector<std::string>& arguments) {
  return testing::RunToEnd(dir, "vexlo-config", arguments);
}

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink("phone", dir_.File("com1"));
  }

  testing::TempDir dir_;
};

TEST_F(ControlTest, StatusPauseAndStartOfARunningGateway) {
  RunningApp app(dir_.path(), "-app", {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
  struct stat st {};
  ASSERT_EQ(lstat(dir_.File(kControlSocketName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;       // Its beginning.
    std::string status_line;  // Then shown by the gateway, or "".
  } steps[] = {
      {{"status"}, 0, "run_state = Running\nstatus = Idle.\nmanufacturer = GAMMU\n", ""},
      {{"pause"}, 0, "Vexlo SMS Server is paused.\n", "] Paused.\n"},
      {{"status"}, 0, "run_state = Paused\nstatus = Paused.\n", ""},
      {{"start"}, 0, "Vexlo SMS Server is running.\n", "] Idle.\n"},
      {{"--dir", dir_.path(), "status"}, 0, "run_state = Running\n", ""},
      {{"status", "now"}, 2, "usage: vexlo-config", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.arguments.front());
    const size_t from = app.output().size();
    const Result run = RunConfig(dir_.path(), step.arguments);
    EXPECT_EQ(run.exit_code, step.exit_code) << run.output;
    EXPECT_EQ(run.output.rfind(step.output, 0), 0u) << run.output;
    if (!step.status_line.empty()) {
      EXPECT_TRUE(app.WaitForOutput(step.status_line, seconds(30), from)) << app.output();
    }
  }
  const Result status = RunConfig(dir_.path(), {"status"});
  EXPECT_NE(status.output.find("\nsent_count = 0\nreceived_count = 0\nunsent_count = 0\n"
                               "failed_count = 0\n"),
            std::string::npos)
      << status.output;

  // Another local user cannot reach it.
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                              dir_.File("vexlo-config") + "' pause > '" + dir_.File("nobody.out") +
                              "' 2>&1";
  chmod(dir_.path().c_str(), 0755);
  const int code = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(code) ? WEXITSTATUS(code) : -1, 1);
  std::string said;
  ASSERT_TRUE(ReadWholeFile(dir_.File("nobody.out"), &said));
  EXPECT_NE(said.find("runs as another user"), std::string::npos) << said;
  EXPECT_EQ(RunConfig(dir_.path(), {"status"}).output.rfind("run_state = Running\n", 0), 0u);

  // Gone with the gateway.
  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(dir_.File(kControlSocketName))));
  const Result after = RunConfig(dir_.path(), {"status"});
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_NE(after.output.find("No gateway answers at " + dir_.path()), std::string::npos)
      << after.output;
}

// A socket left by a gateway that was killed is replaced by the next one.
TEST_F(ControlTest, AStaleSocketIsReplaced) {
  {
    RunningApp app(dir_.path(), "-app", {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
    std::chrono::milliseconds took{};
    app.StopWith(SIGKILL, &took);
  }
  ASSERT_TRUE(
      std::filesystem::exists(std::filesystem::symlink_status(dir_.File(kControlSocketName))));
  EXPECT_EQ(RunConfig(dir_.path(), {"status"}).exit_code, 1);
  RunningApp app(dir_.path(), "-app", {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
  EXPECT_EQ(RunConfig(dir_.path(), {"status"}).exit_code, 0);
  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
}

// A set on a running gateway is applied by the gateway as the window's Apply
// does, and the gateway alone writes the file: its next save of the counters
// keeps the change.
TEST(LiveSettingsTest, ARunningGatewayTakesNewSettingsAndKeepsThem) {
  testing::GatewayProgram program;
  program.WriteConfig(nullptr);
  const std::string dir = program.dir().path();
  RunningApp& app = program.Start({"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
  ASSERT_NE(program.modem().smsc(), "+15559999999");

  // A device setting beside a database-page one: the device reconnects and
  // sets the new service centre.
  const Result set = RunConfig(dir, {"set", "poll_interval=120", "smsc_number=+15559999999"});
  EXPECT_EQ(set.exit_code, 0) << set.output;
  EXPECT_EQ(set.output, "Saved " + dir + "/" + kConfigFileName +
                            "; the gateway uses the new settings and reconnects to the device.\n");
  EXPECT_TRUE(
      program.WaitUntil([&] { return program.modem().smsc() == "+15559999999"; }, seconds(60)))
      << app.output();

  // A refusal changes nothing in the gateway or the file.
  const Result refused = RunConfig(dir, {"set", "retry_times=5", "pin=12345678"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.output,
            "pin: must be at most 7 characters long (“请输入不超过 7 个字符。”)\n"
            "Nothing was changed.\n");

  // A message comes in: the gateway saves its counters.
  testing::DeliverPduOptions message;
  message.sender = "+15557654321";
  message.text = "Hello";
  ASSERT_GT(program.modem().AddStoredSms(0, testing::MakeDeliverPdu(message)), 0);
  EXPECT_TRUE(
      program.WaitUntil([&] { return program.SavedConfig().received_count == 1; }, seconds(60)))
      << app.output();
  const GatewayConfig saved = program.SavedConfig();
  EXPECT_EQ(saved.poll_interval, 120u);
  EXPECT_EQ(saved.smsc_number, "+15559999999");
  EXPECT_NE(saved.retry_times, 5u);
  EXPECT_EQ(RunConfig(dir, {"get", "poll_interval"}).output, "120\n");

  // The service's start is vexlo-config's to change, and only when named.
  const Result start = RunConfig(dir, {"set", "start_with_os=0"});
  EXPECT_EQ(start.exit_code, 0);
  EXPECT_EQ(start.output.rfind("Saved " + dir + "/" + kConfigFileName +
                                   "; the gateway uses the new settings.\nstart_with_os is saved",
                               0),
            0u)
      << start.output;
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(program.SavedConfig().start_with_os, 0u);
  EXPECT_EQ(program.SavedConfig().poll_interval, 120u);
}

}  // namespace
}  // namespace vexlo
