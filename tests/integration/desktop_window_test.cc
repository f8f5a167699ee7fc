// The desktop window on a real X server (Xvfb) with a real tray host
// (trayer), in this process, driving a whole gateway on its emulated phone.
// DISPLAY names the private server for this program alone. Real time. Each
// page is saved as a PNG in the build tree's artifacts/ folder.
#include "ui/desktop_window.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/x_display.h"
#include "ui/hot_key.h"
#include "ui/main_dialog.h"
#include "ui/tray_icon.h"

namespace vexlo {
namespace {

constexpr char kTrayWindowName[] = "Vexlo SMS Server";

// The X server, its tray host and the application object, shared by the
// tests of this program: from before the first test to the end of the last,
// so that Qt is gone before the program's exit handlers run.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<testing::XDisplay>();
    if (display_->display().empty() || !display_->StartTrayHost()) return;
    setenv("DISPLAY", display_->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The X tray protocol, not a StatusNotifier over a session bus.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(kTrayWindowName);
  }
  void TearDown() override {
    application_.reset();
    display_.reset();
  }

  testing::XDisplay& display() { return *display_; }
  bool ready() const { return application_ != nullptr; }

 private:
  int argc_ = 1;
  char name_[32] = "desktop_window_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<testing::XDisplay> display_;
  std::unique_ptr<QApplication> application_;
};

// gtest owns the environment.
DesktopEnvironment* const kDesktop =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

// Runs the window's events until `done` holds or the time runs out.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(20);
  }
  return true;
}

std::string Sqlite(const std::string& database, const std::string& sql) {
  const std::string command = "sqlite3 '" + database + "' \"" + sql + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[256];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDesktop->ready())
        << "no X server with a tray host: " << kDesktop->display().error();
    if (TrayHostAtStart()) {
      ASSERT_TRUE(kDesktop->display().StartTrayHost());
    } else {
      ASSERT_TRUE(kDesktop->display().StopTrayHost());
      // Until this process has seen the tray host go, Qt still names it.
      ASSERT_TRUE(WaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); },
                          std::chrono::seconds(5)));
    }
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink(dir_.File("phone"), dir_.File("com1"));
    PrepareProgramDirectory();
    current_dir_ = std::make_unique<testing::ScopedCurrentDir>(dir_.path());
    server_ = std::make_unique<GatewayServer>(RealClock(), dir_.path());
    window_ = std::make_unique<DesktopWindow>(server_.get(), server_->MakeSettingsContext(nullptr),
                                              nullptr, nullptr);
    window_->Open();
  }
  void TearDown() override {
    if (window_ != nullptr && !window_->finished()) {
      window_->CommandStopAndExit();
      WaitFor([this] { return window_->finished(); }, std::chrono::seconds(40));
    }
    window_.reset();
  }

  virtual bool TrayHostAtStart() const { return true; }
  // Called before the gateway reads its program directory.
  virtual void PrepareProgramDirectory() {}
  testing::XDisplay& display() { return kDesktop->display(); }
  bool Docked() { return display().DockedWindows(kTrayWindowName).size() == 1; }

  testing::TempDir dir_;
  std::unique_ptr<testing::ScopedCurrentDir> current_dir_;
  std::unique_ptr<GatewayServer> server_;
  std::unique_ptr<DesktopWindow> window_;
};

// The window shows at start, hides into the tray about a second later, and
// Ctrl+Shift+S, typed anywhere, brings it back.
TEST_F(DesktopWindowTest, HidesAfterStartAndTheHotKeyBringsItBack) {
  MainDialog* dialog = window_->dialog();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->tabs()->currentIndex(), kInformationTab);
  ASSERT_TRUE(WaitFor([dialog] { return !dialog->isVisible(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(dialog->isMinimized());
  ASSERT_TRUE(window_->hot_key()->registered());

  EXPECT_EQ(display().Run("xdotool key ctrl+shift+s"), 0);
  EXPECT_TRUE(WaitFor([dialog] { return dialog->isVisible(); }, std::chrono::seconds(5)));
  // The close box hides it again.
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
}

// A configuration file that cannot be read shows its error box, which leaves
// the rest of the window usable: it is not modal.
TEST_F(DesktopWindowTest, AnUnreadableConfigurationFileShowsANonModalErrorBox) {
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitFor(
      [&box] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          auto* candidate = qobject_cast<QMessageBox*>(widget);
          if (candidate != nullptr && candidate->isVisible()) box = candidate;
        }
        return box != nullptr;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(box->windowTitle().toStdString(), "Error");
  EXPECT_EQ(box->text().toStdString(),
            "Read configuration file Parlanto.ini error.\rUse default values.");
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Where another program holds Ctrl+Shift+S there is no hot key, and the key
// reaches that program, not the window.
TEST(HotKeyTest, AKeyHeldByAnotherProgramIsNotGrabbed) {
  ASSERT_TRUE(kDesktop->ready()) << kDesktop->display().error();
  testing::XDisplay& display = kDesktop->display();
  xcb_connection_t* other = xcb_connect(display.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // Every key with Ctrl+Shift, 's' among them.
  const xcb_keycode_t key = XCB_GRAB_ANY;
  xcb_generic_error_t* error = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, key,
                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  int presses = 0;
  QWidget window;
  {
    HotKey hot_key([&presses] { ++presses; });
    EXPECT_FALSE(hot_key.Register(&window));
    EXPECT_FALSE(hot_key.registered());
    EXPECT_EQ(display.Run("xdotool key ctrl+shift+s"), 0);
    QTest::qWait(300);
    EXPECT_EQ(presses, 0);
  }
  // Once the other program lets it go, the key can be had.
  xcb_ungrab_key(other, key, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  xcb_flush(other);
  xcb_disconnect(other);
  HotKey hot_key([&presses] { ++presses; });
  EXPECT_TRUE(hot_key.Register(&window));
  EXPECT_EQ(display.Run("xdotool key ctrl+shift+s"), 0);
  EXPECT_TRUE(WaitFor([&presses] { return presses == 1; }, std::chrono::seconds(5)));
}

// The tray host takes the icon; the menu's Start and Pause follow the run
// state, and its items act on the gateway.
TEST_F(DesktopWindowTest, TrayIconIsAcceptedAndTheMenuFollowsTheRunState) {
  TrayIcon* tray = window_->tray();
  ASSERT_TRUE(WaitFor([&] { return tray->active() && Docked(); }, std::chrono::seconds(10)));
  EXPECT_EQ(tray->icon().toolTip().toStdString(), "Vexlo SMS Server");
  GatewayState& state = server_->state();
  EXPECT_EQ(state.run_state.load(), static_cast<uint32_t>(kRunning));
  emit tray->menu().aboutToShow();
  EXPECT_FALSE(tray->start_action()->isEnabled());
  EXPECT_TRUE(tray->start_action()->isChecked());
  EXPECT_TRUE(tray->pause_action()->isEnabled());

  tray->pause_action()->trigger();
  EXPECT_EQ(state.run_state.load(), static_cast<uint32_t>(kPaused));
  emit tray->menu().aboutToShow();
  EXPECT_TRUE(tray->start_action()->isEnabled());
  EXPECT_FALSE(tray->pause_action()->isEnabled());
  EXPECT_TRUE(tray->pause_action()->isChecked());

  tray->start_action()->trigger();
  EXPECT_EQ(state.run_state.load(), static_cast<uint32_t>(kRunning));
  // "Configuration" shows the window.
  ASSERT_TRUE(WaitFor([&] { return !window_->dialog()->isVisible(); }, std::chrono::seconds(5)));
  tray->configuration_action()->trigger();
  EXPECT_TRUE(window_->dialog()->isVisible());
}

// A desktop whose tray host is not there yet when the window opens (a panel
// that starts late): the icon is tried again every second and shows once
// the tray host is there. Until then the close box only minimises the
// window, which could not be brought back otherwise.
class DesktopWindowWithoutTrayTest : public DesktopWindowTest {
 protected:
  bool TrayHostAtStart() const override { return false; }
};

TEST_F(DesktopWindowWithoutTrayTest, TheIconShowsOnceATrayHostStarts) {
  TrayIcon* tray = window_->tray();
  MainDialog* dialog = window_->dialog();
  // Past the hide after start-up, and a few attempts.
  QTest::qWait(kHideAfterStartMs + 2 * kTrayRetryMs);
  EXPECT_FALSE(tray->active());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->isMinimized());

  ASSERT_TRUE(display().StartTrayHost());
  EXPECT_TRUE(WaitFor([&] { return tray->active() && Docked(); }, std::chrono::seconds(10)));
  dialog->ShowWindow();
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
}

// A tray host that ends and starts again (a restarted panel) gets the icon
// again.
TEST_F(DesktopWindowTest, ARestartedTrayHostGetsTheIconAgain) {
  TrayIcon* tray = window_->tray();
  ASSERT_TRUE(WaitFor([&] { return tray->active() && Docked(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(display().StopTrayHost());
  EXPECT_TRUE(WaitFor([&] { return !tray->active(); }, std::chrono::seconds(5)));
  // At least one attempt with no tray host there.
  QTest::qWait(kTrayRetryMs + 200);
  ASSERT_TRUE(display().StartTrayHost());
  EXPECT_TRUE(WaitFor([&] { return tray->active() && Docked(); }, std::chrono::seconds(10)));
}

// One setting end to end: the database connection typed into the window and
// applied reaches the running gateway, which sends the row waiting in the
// new database. Each page is saved as a picture on the way.
TEST_F(DesktopWindowTest, AnAppliedEditReachesTheRunningGateway) {
  const std::string other = dir_.File("other.db");
  std::string schema;
  ASSERT_TRUE(ReadWholeFile(VEXLO_SOURCE_DIR "/schema/sqlite.sql", &schema));
  FILE* create = popen(("sqlite3 '" + other + "'").c_str(), "w");
  ASSERT_NE(create, nullptr);
  std::fputs(schema.c_str(), create);
  std::fputs("\ninsert into smsout(phone, msgbody) values('+4915100000', 'from the window');\n",
             create);
  ASSERT_EQ(pclose(create), 0);
  ASSERT_EQ(Sqlite(other, "select status from smsout"), "0\n");

  // Edited once the gateway has connected both: an Apply that lands while
  // the worker is still inside its first database connect is overwritten by
  // that connect's result.
  GatewayState& state = server_->state();
  ASSERT_TRUE(
      WaitFor([&] { return state.db_connected.load() == 1 && state.device_connected.load() == 1; },
              std::chrono::seconds(30)));
  MainDialog* dialog = window_->dialog();
  ASSERT_TRUE(WaitFor([dialog] { return !dialog->isVisible(); }, std::chrono::seconds(5)));
  dialog->ShowWindow();
  dialog->tabs()->setCurrentIndex(kDatabaseTab);
  auto* connection = dialog->findChild<QLineEdit*>("connection");
  ASSERT_NE(connection, nullptr);
  connection->selectAll();
  QTest::keyClicks(connection, QString::fromStdString("Driver=SQLite3;Database=" + other));
  ASSERT_TRUE(dialog->apply_button()->isEnabled());
  QTest::mouseClick(dialog->apply_button(), Qt::LeftButton);
  EXPECT_EQ(dialog->tabs()->currentIndex(), kInformationTab);
  EXPECT_EQ(server_->config().Get().db_connection_string, "Driver=SQLite3;Database=" + other);

  EXPECT_TRUE(WaitFor([&] { return Sqlite(other, "select status from smsout") == "1\n"; },
                      std::chrono::seconds(60)))
      << Sqlite(other, "select status from smsout");

  // The pages as a person sees them, after the Information page has shown
  // the device.
  QTest::qWait(2 * kInformationTimerMs);
  const std::string artifacts = VEXLO_BINARY_DIR "/artifacts";
  std::filesystem::create_directories(artifacts);
  const char* names[] = {"device", "database", "message", "information", "gateway", "about"};
  for (int tab = 0; tab < dialog->tabs()->count(); ++tab) {
    dialog->tabs()->setCurrentIndex(tab);
    QTest::qWait(50);
    const std::string file =
        artifacts + "/window-" + std::to_string(tab) + "-" + names[tab] + ".png";
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString(file), "PNG")) << file;
  }
}

// A tray host that goes away while the window is hidden took the only way
// back to it: the window comes back minimised.
TEST_F(DesktopWindowTest, ALostTrayHostBringsTheHiddenWindowBackMinimised) {
  TrayIcon* tray = window_->tray();
  MainDialog* dialog = window_->dialog();
  ASSERT_TRUE(WaitFor([&] { return tray->active() && Docked() && !dialog->isVisible(); },
                      std::chrono::seconds(10)));
  ASSERT_TRUE(display().StopTrayHost());
  EXPECT_TRUE(WaitFor([&] { return dialog->isVisible() && dialog->isMinimized(); },
                      std::chrono::seconds(5)));
  // Back in a tray, the close box hides it again.
  ASSERT_TRUE(display().StartTrayHost());
  ASSERT_TRUE(WaitFor([&] { return tray->active() && Docked(); }, std::chrono::seconds(10)));
  dialog->ShowWindow();
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
}

// A stored value that its page refuses: the page's message at start-up holds
// nothing. The worker runs, the tray icon comes, and the menu ends the run.
class DesktopWindowWithARefusedValueTest : public DesktopWindowTest {
 protected:
  void PrepareProgramDirectory() override {
    SharedConfig config;
    config.Update([](GatewayConfig& c) { c.retry_interval = 90000; });
    ASSERT_TRUE(SaveConfigFile(dir_.File(kConfigFileName), &config).ok());
  }
};

TEST_F(DesktopWindowWithARefusedValueTest, ItsMessageAtStartUpHoldsNothing) {
  MainDialog* dialog = window_->dialog();
  TrayIcon* tray = window_->tray();
  GatewayState& state = server_->state();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (QMessageBox* shown : dialog->message_boxes()) {
          if (shown != nullptr && shown->isVisible()) box = shown;
        }
        return box != nullptr && state.device_connected.load() == 1 && tray->active() &&
               !dialog->isVisible();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(box->text().toStdString(), "“请填入一个在0和86400之间的整数。”");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  tray->stop_and_exit_action()->trigger();
  ASSERT_TRUE(WaitFor([this] { return window_->finished(); }, std::chrono::seconds(40)));
  EXPECT_TRUE(window_->worker_finished());
}

// "Stop && Exit..." ends the run: the worker stops, the icon leaves the tray.
TEST_F(DesktopWindowTest, StopAndExitEndsTheRun) {
  TrayIcon* tray = window_->tray();
  ASSERT_TRUE(WaitFor([&] { return tray->active() && Docked(); }, std::chrono::seconds(10)));
  tray->stop_and_exit_action()->trigger();
  ASSERT_TRUE(WaitFor([this] { return window_->finished(); }, std::chrono::seconds(40)));
  EXPECT_TRUE(window_->worker_finished());
  EXPECT_FALSE(window_->Exists());
  EXPECT_TRUE(WaitFor([this] { return display().DockedWindows(kTrayWindowName).empty(); },
                      std::chrono::seconds(5)));
}

}  // namespace
}  // namespace vexlo
