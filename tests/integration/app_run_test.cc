// The built program run as a user runs it: vexlo-sms-server -app in its own
// program directory, stopped with Ctrl+C (SIGINT) or SIGTERM. Real time.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "config/config.h"
#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using testing::RunningApp;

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
