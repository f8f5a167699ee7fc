// The built program and its window module, run as a user runs them: on a
// desktop (a private Xvfb with the tray host trayer) it shows the window and
// hides into the tray, and "Stop && Exit..." from the icon's menu ends it;
// without a display, without the module, or as a service it runs headless
// and maps no Qt library. Real time.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/x_display.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RunningApp;

constexpr char kCaption[] = "^Vexlo SMS Server 2.5$";

bool MapsQt(pid_t pid) {
  std::string maps;
  ReadWholeFile("/proc/" + std::to_string(pid) + "/maps", &maps);
  return maps.find("libQt6") != std::string::npos;
}

// Runs `check` until it holds or the time runs out.
template <typename Check>
bool Eventually(Check check, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

class DesktopAppTest : public ::testing::Test {
 protected:
  DesktopAppTest() {
    // Only the runs that ask for a display get one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink(dir_.File("phone"), dir_.File("com1"));
  }
  void CopyModule() {
    std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-window.so", dir_.File("vexlo-window.so"));
  }

  testing::TempDir dir_;
};

// On a desktop: the window opens and hides into the tray, Ctrl+Shift+S
// brings it back, and "Stop && Exit..." from the icon's menu ends the
// program.
TEST_F(DesktopAppTest, ShowsTheWindowAndEndsFromTheTrayMenu) {
  testing::XDisplay x;
  ASSERT_FALSE(x.display().empty()) << x.error();
  ASSERT_TRUE(x.StartTrayHost());
  CopyModule();
  RunningApp app(dir_.path(), "vexlo-sms-server", {"-app"},
                 {"DISPLAY=" + x.display(), "XDG_RUNTIME_DIR=" + dir_.path()}, true);
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
  EXPECT_TRUE(MapsQt(app.pid()));
  EXPECT_EQ(app.output().find("Running without a window"), std::string::npos) << app.output();

  // The window serves the control channel as the headless one does.
  const testing::ProgramResult status = testing::RunToEnd(dir_.path(), "vexlo-config", {"status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_EQ(status.output.rfind("run_state = Running\nstatus = Idle.\n", 0), 0u) << status.output;
  const size_t before_pause = app.output().size();
  EXPECT_EQ(testing::RunToEnd(dir_.path(), "vexlo-config", {"pause"}).output,
            "Vexlo SMS Server is paused.\n");
  EXPECT_TRUE(app.WaitForOutput("] Paused.\n", seconds(30), before_pause)) << app.output();
  const testing::ProgramResult set =
      testing::RunToEnd(dir_.path(), "vexlo-config", {"set", "report_phone=+4915100000"});
  EXPECT_EQ(set.exit_code, 0) << set.output;
  EXPECT_EQ(testing::RunToEnd(dir_.path(), "vexlo-config", {"get", "report_phone"}).output,
            "+4915100000\n");
  EXPECT_EQ(testing::RunToEnd(dir_.path(), "vexlo-config", {"start"}).exit_code, 0);

  // Hidden about a second after it opened, the icon in the tray.
  std::string visible;
  EXPECT_TRUE(Eventually(
      [&] {
        return x.Run(std::string("xdotool search --onlyvisible --name '") + kCaption + "'",
                     &visible) != 0;
      },
      seconds(10)));
  std::vector<std::pair<int, int>> icons;
  ASSERT_TRUE(Eventually([&] { return (icons = x.DockedWindows("Vexlo SMS Server")).size() == 1; },
                         seconds(10)));

  EXPECT_EQ(x.Run("xdotool key ctrl+shift+s"), 0);
  EXPECT_TRUE(Eventually(
      [&] {
        return x.Run(std::string("xdotool search --onlyvisible --name '") + kCaption + "'",
                     &visible) == 0;
      },
      seconds(10)));

  // The right button on the icon opens its menu; its last item is
  // "Stop && Exit...".
  const std::string at = std::to_string(icons[0].first) + " " + std::to_string(icons[0].second);
  EXPECT_EQ(x.Run("xdotool mousemove " + at +
                  " sleep 0.3 mousedown 3 sleep 0.7 key Up sleep 0.3 "
                  "key Return sleep 0.3 mouseup 3"),
            0);
  EXPECT_EQ(app.WaitForExit(seconds(40)), 0) << app.output();
  EXPECT_EQ(x.DockedWindows("Vexlo SMS Server").size(), 0u);
}

// Where the window cannot be had, the same program runs headless, says why
// in one line and maps no Qt library.
struct HeadlessCase {
  const char* name;
  const char* display;  // DISPLAY, or nullptr for none.
  const char* module;   // The module file's content, or nullptr for none.
  const char* why;
};

void PrintTo(const HeadlessCase& c, std::ostream* os) { *os << c.name; }

class HeadlessRunTest : public DesktopAppTest,
                        public ::testing::WithParamInterface<HeadlessCase> {};

TEST_P(HeadlessRunTest, RunsWithoutQt) {
  const HeadlessCase& c = GetParam();
  if (c.module != nullptr) {
    std::ofstream(dir_.File("vexlo-window.so")) << c.module;
  }
  std::vector<std::string> environment;
  if (c.display != nullptr) environment.push_back(std::string("DISPLAY=") + c.display);
  RunningApp app(dir_.path(), "vexlo-sms-server", {"-app"}, environment, true);
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
  EXPECT_FALSE(MapsQt(app.pid()));
  const size_t line = app.output().find("Running without a window: ");
  ASSERT_NE(line, std::string::npos) << app.output();
  EXPECT_NE(app.output().find(c.why, line), std::string::npos) << app.output();
  milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessRunTest,
    ::testing::Values(HeadlessCase{"NoDisplay", nullptr, nullptr, "no display"},
                      HeadlessCase{"NoModule", ":77", nullptr, "vexlo-window.so"},
                      HeadlessCase{"BrokenModule", ":77", "not a library", "vexlo-window.so"}),
    [](const ::testing::TestParamInfo<HeadlessCase>& info) { return info.param.name; });

// The display's name is set but nothing answers there: the module says so
// and the headless window takes over, with Qt never started.
TEST_F(DesktopAppTest, ADisplayThatDoesNotOpenRunsHeadless) {
  CopyModule();
  RunningApp app(dir_.path(), "vexlo-sms-server", {"-app"}, {"DISPLAY=:77"}, true);
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60))) << app.output();
  EXPECT_NE(app.output().find("Running without a window: cannot open the display :77"),
            std::string::npos)
      << app.output();
  milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
}

// The service never loads the module, even with a display and the module
// beside it.
TEST_F(DesktopAppTest, TheServiceNeverLoadsTheWindow) {
  testing::XDisplay x;
  ASSERT_FALSE(x.display().empty()) << x.error();
  CopyModule();
  FileDescriptor notify(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir_.File("notify");
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(notify.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The service's reports are read and dropped: a socket whose queue is full
  // would hold the service up in its next report.
  std::jthread reader([&notify](std::stop_token stop) {
    char buffer[4096];
    while (!stop.stop_requested()) {
      pollfd pfd{notify.get(), POLLIN, 0};
      if (poll(&pfd, 1, 100) > 0) recv(notify.get(), buffer, sizeof(buffer), 0);
    }
  });
  RunningApp app(dir_.path(), "vexlo-sms-server", {},
                 {"NOTIFY_SOCKET=" + path, "DISPLAY=" + x.display()}, true);
  // The service's gateway has connected the phone (its log is written).
  ASSERT_TRUE(
      Eventually([&] { return std::filesystem::exists(dir_.File("VexloSMS.log")); }, seconds(30)));
  std::this_thread::sleep_for(seconds(2));
  EXPECT_FALSE(MapsQt(app.pid()));
  milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0) << app.output();
}

}  // namespace
}  // namespace vexlo
