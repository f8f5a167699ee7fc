// The tray icon's menu on the offscreen platform: its items, and Start and
// Pause greyed and checked by the run state.
#include "ui/tray_icon.h"

#include <QAction>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/unit/ui/offscreen_application.h"

namespace vexlo {
namespace {

// Fixture whose TrayIcon callbacks record a name in chosen_, while running reads running_, so each
// test can set the run state and see which callbacks fired.
class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() {
    testing::OffscreenApplication();
    TrayIcon::Actions actions;
    actions.configuration = [this] { chosen_.push_back("configuration"); };
    actions.start = [this] { chosen_.push_back("start"); };
    actions.pause = [this] { chosen_.push_back("pause"); };
    actions.stop_and_exit = [this] { chosen_.push_back("stop"); };
    actions.running = [this] { return running_; };
    tray_ = std::make_unique<TrayIcon>(actions);
  }

  // Starts true; StartAndPauseFollowTheRunState overwrites it before each menu refresh.
  bool running_ = true;
  std::vector<std::string> chosen_;
  std::unique_ptr<TrayIcon> tray_;
};

TEST_F(TrayIconTest, MenuItemsInOrderWithConfigurationTheDefault) {
  std::vector<std::string> items;
  for (QAction* action : tray_->menu().actions()) {
    items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  }
  // Qt shows "&&" as one ampersand, so text() holds it doubled.
  EXPECT_EQ(items, (std::vector<std::string>{"Configuration", "-", "SMS Server Start",
                                             "SMS Server Pause", "-", "Stop && Exit..."}));
  EXPECT_EQ(tray_->menu().defaultAction(), tray_->configuration_action());
  EXPECT_EQ(tray_->icon().toolTip().toStdString(), "Vexlo SMS Server");
}

TEST_F(TrayIconTest, StartAndPauseFollowTheRunState) {
  struct Case {
    bool running;
    bool start_enabled;
    bool start_checked;
    bool pause_enabled;
    bool pause_checked;
  };
  // Running: Start greyed and checked, Pause enabled and unchecked; paused is the exact reverse.
  for (const Case& c :
       {Case{true, false, true, true, false}, Case{false, true, false, false, true}}) {
    running_ = c.running;
    // Emitting aboutToShow without opening the menu; the test expects Start and Pause to be
    // refreshed from running at that moment.
    emit tray_->menu().aboutToShow();
    EXPECT_EQ(tray_->start_action()->isEnabled(), c.start_enabled) << c.running;
    EXPECT_EQ(tray_->start_action()->isChecked(), c.start_checked) << c.running;
    EXPECT_EQ(tray_->pause_action()->isEnabled(), c.pause_enabled) << c.running;
    EXPECT_EQ(tray_->pause_action()->isChecked(), c.pause_checked) << c.running;
  }
}

TEST_F(TrayIconTest, ItemsAndTheDoubleClickReportTheChoice) {
  tray_->configuration_action()->trigger();
  tray_->stop_and_exit_action()->trigger();
  // Only the double click counts; the single Trigger click adds nothing, so the two triggers and
  // this one give configuration, stop, configuration.
  emit tray_->icon().activated(QSystemTrayIcon::DoubleClick);
  emit tray_->icon().activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(chosen_, (std::vector<std::string>{"configuration", "stop", "configuration"}));
}

// Each status class has its own image.
TEST_F(TrayIconTest, ThreeStatusIcons) {
  const QIcon running = StatusIcon(IconClass::kNormal);
  const QIcon paused = StatusIcon(IconClass::kPaused);
  const QIcon error = StatusIcon(IconClass::kError);
  ASSERT_FALSE(running.isNull());
  ASSERT_FALSE(paused.isNull());
  ASSERT_FALSE(error.isNull());
  // Images at one size are compared pixel by pixel, so the check is on what is drawn, not on icon
  // objects.
  const QImage a = running.pixmap(16, 16).toImage();
  EXPECT_NE(a, paused.pixmap(16, 16).toImage());
  EXPECT_NE(a, error.pixmap(16, 16).toImage());
  EXPECT_NE(paused.pixmap(16, 16).toImage(), error.pixmap(16, 16).toImage());
  // Setting the class is expected to swap the shown icon for the error image.
  tray_->SetIconClass(IconClass::kError);
  EXPECT_EQ(tray_->icon_class(), IconClass::kError);
  EXPECT_EQ(tray_->icon().icon().pixmap(16, 16).toImage(), error.pixmap(16, 16).toImage());
}

}  // namespace
}  // namespace vexlo
