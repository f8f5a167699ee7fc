// The built program's command line on a machine where no service manager
// answers (the test machines run without systemd as PID 1): which arguments
// are switches, what the service commands print there, and the run state of
// -app and -win9x. Real time.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "gtest/gtest.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::RunningApp;

constexpr char kUsage[] =
    "Vexlo SMS Server -install          to install the service\n"
    "Vexlo SMS Server -remove           to remove the service\n"
    "Vexlo SMS Server -start            to start the service\n"
    "Vexlo SMS Server -stop             to stop the service\n"
    "Vexlo SMS Server -debug            to run as a console app for debugging\n";
constexpr char kNoManager[] = "OpenSCManager failed - ";

struct Invocation {
  const char* option;
  const char* locale;  // LC_ALL, or null for the test's own.
};

// Runs the program to its end; returns its output, with the exit code in
// *exit_code.
std::string RunToEnd(const Invocation& run, int* exit_code) {
  testing::TempDir dir;
  std::vector<std::string> environment;
  if (run.locale != nullptr) environment.push_back(std::string("LC_ALL=") + run.locale);
  RunningApp app(dir.path(), run.option, environment);
  *exit_code = app.WaitForExit(seconds(20));
  return app.output();
}

// Every service command, in any letter case and after either prefix, reaches
// the service manager; here none answers, so each prints the one line with the
// reason and ends with exit code 0.
TEST(CommandLineTest, ServiceCommandsReachTheManager) {
  const Invocation runs[] = {
      {"-INSTALL", nullptr},       {"/install", nullptr}, {"-Install", nullptr},
      {"-remove", nullptr},        {"/Start", nullptr},   {"-STOP", nullptr},
      {"-INSTALL", "tr_TR.UTF-8"},
  };
  for (const Invocation& run : runs) {
    SCOPED_TRACE(std::string(run.option) + (run.locale ? std::string(" ") + run.locale : ""));
    int exit_code = -1;
    std::string output = RunToEnd(run, &exit_code);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(output.rfind(kNoManager, 0), 0u) << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    // The reason follows, with its code.
    EXPECT_GT(output.size(), sizeof(kNoManager) + 8) << output;
    EXPECT_NE(output.find(" (0x"), std::string::npos) << output;
  }
}

TEST(CommandLineTest, AnythingElsePrintsTheUsage) {
  const Invocation runs[] = {
      {"--install", nullptr}, {"install", nullptr}, {"-debug", nullptr}, {"/", nullptr}};
  for (const Invocation& run : runs) {
    SCOPED_TRACE(run.option);
    int exit_code = -1;
    EXPECT_EQ(RunToEnd(run, &exit_code), kUsage);
    EXPECT_EQ(exit_code, 0);
  }
}

// -app and -win9x run the gateway, in any letter case and under a Turkish
// locale too, and it runs whatever "Start Service when OS starts" holds.
TEST(CommandLineTest, AppAndWin9xRunTheGatewayEvenWithStartWithOsOff) {
  const Invocation runs[] = {{"-app", nullptr}, {"/WIN9X", nullptr}, {"-WIN9X", "tr_TR.UTF-8"}};
  for (const Invocation& run : runs) {
    SCOPED_TRACE(run.option);
    testing::TempDir dir;
    std::filesystem::create_directory(dir.File("phone"));
    std::filesystem::create_directory_symlink(dir.File("phone"), dir.File("com1"));
    GatewayConfig config;
    config.start_with_os = 0;
    SharedConfig shared;
    shared.Set(config);
    ASSERT_TRUE(SaveConfigFile(dir.File(kConfigFileName), &shared).ok());

    std::vector<std::string> environment;
    if (run.locale != nullptr) environment.push_back(std::string("LC_ALL=") + run.locale);
    RunningApp app(dir.path(), run.option, environment);
    ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(30))) << app.output();
    EXPECT_EQ(app.output().rfind("Debugging Vexlo SMS Server.\n", 0), 0u) << app.output();
    EXPECT_EQ(app.output().find("Paused."), std::string::npos) << app.output();
    std::chrono::milliseconds took{};
    EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
  }
}

}  // namespace
}  // namespace vexlo
