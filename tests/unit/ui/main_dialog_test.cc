// The main window's dialog and tabs on the offscreen platform: the tabs and
// their controls, and the widgets bound to the pages' logic in settings/.
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "settings/settings_pages.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"
#include "tests/unit/ui/offscreen_application.h"
#include "ui/gateway_tab.h"
#include "ui/spin_edit.h"

namespace vexlo {
namespace {

class MainDialogTest : public ::testing::Test {
 protected:
  MainDialogTest() {
    testing::OffscreenApplication();
    SettingsContext context;
    context.config = &config_;
    context.state = &state_;
    context.config_path = dir_.File(kConfigFileName);
    pages_ = std::make_unique<SettingsPages>(context);
    dialog_ = std::make_unique<MainDialog>(pages_.get(), &clock_);
    dialog_->show();
  }

  template <typename T>
  T* Find(const char* name) {
    T* widget = dialog_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  std::vector<std::string> Entries(const char* name) {
    std::vector<std::string> entries;
    QComboBox* list = Find<QComboBox>(name);
    for (int i = 0; i < list->count(); ++i) entries.push_back(list->itemText(i).toStdString());
    return entries;
  }

  testing::TempDir dir_;
  SharedConfig config_;
  GatewayState state_;
  VirtualClock clock_;
  std::unique_ptr<SettingsPages> pages_;
  std::unique_ptr<MainDialog> dialog_;
};

TEST_F(MainDialogTest, CaptionAndTheSixTabsInOrder) {
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "Vexlo SMS Server 2.5");
  QTabWidget* tabs = dialog_->tabs();
  std::vector<std::string> texts;
  for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i).toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Device", "Database", "Message", "Information",
                                             "Gateway", "About"}));
  EXPECT_EQ(tabs->currentIndex(), kInformationTab);
  // No minimise or maximise box.
  EXPECT_FALSE(dialog_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog_->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainDialogTest, ListsInTheirOrder) {
  std::vector<std::string> ports = Entries("port_number");
  ASSERT_EQ(ports.size(), 33u);
  EXPECT_EQ(ports[0], "Infrared");
  EXPECT_EQ(ports[1], "COM1");
  EXPECT_EQ(ports[32], "COM32");
  EXPECT_EQ(Entries("com_baudrate"),
            (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
  EXPECT_EQ(Entries("protocol"),
            (std::vector<std::string>{"AT Command", "Nokia FBus", "Nokia MBus"}));
  for (const char* name : {"start_time", "end_time", "report_time"}) {
    std::vector<std::string> hours = Entries(name);
    ASSERT_EQ(hours.size(), 25u) << name;
    EXPECT_EQ(hours[0], " 0:00 AM");
    EXPECT_EQ(hours[9], " 9:00 AM");
    EXPECT_EQ(hours[12], "12:00 AM");
    EXPECT_EQ(hours[13], " 1:00 PM");
    EXPECT_EQ(hours[24], "12:00 PM");
  }
}

TEST_F(MainDialogTest, SpinRangesMaskedPasswordsHiddenControlsAndBars) {
  struct Spin {
    const char* name;
    int minimum;
    int maximum;
  };
  for (const Spin& spin : {Spin{"retry_interval", 1, 32767}, Spin{"retry_times", 0, 1000},
                           Spin{"interval", 3, 32767}}) {
    SpinEdit* edit = Find<SpinEdit>(spin.name);
    EXPECT_EQ(edit->minimum(), spin.minimum) << spin.name;
    EXPECT_EQ(edit->maximum(), spin.maximum) << spin.name;
  }
  EXPECT_EQ(Find<QLineEdit>("password")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Find<QLineEdit>("pop3_password")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Find<QLineEdit>("pin")->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(dialog_->help_button()->isHidden());
  EXPECT_TRUE(Find<QCheckBox>("require_log_file")->isHidden());
  EXPECT_TRUE(Find<QCheckBox>("email_subject")->isHidden());
  EXPECT_FALSE(Find<QCheckBox>("start_with_os")->isHidden());
  for (const char* name : {"battery_level", "signal_level"}) {
    EXPECT_EQ(Find<QProgressBar>(name)->minimum(), 0);
    EXPECT_EQ(Find<QProgressBar>(name)->maximum(), 100);
  }
}

// The window is shown with OK and Apply disabled; an edit enables them;
// Cancel hides the window and the next show brings the saved value back.
TEST_F(MainDialogTest, CancelThenShowDiscardsTheEdits) {
  EXPECT_FALSE(dialog_->ok_button()->isEnabled());
  EXPECT_FALSE(dialog_->apply_button()->isEnabled());
  QLineEdit* smsc = Find<QLineEdit>("smsc_number");
  QTest::keyClicks(smsc, "+491");
  EXPECT_TRUE(dialog_->ok_button()->isEnabled());
  EXPECT_TRUE(dialog_->apply_button()->isEnabled());

  QTest::mouseClick(dialog_->cancel_button(), Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(config_.Get().smsc_number, "");
  dialog_->ShowWindow();
  EXPECT_EQ(smsc->text().toStdString(), "");
  EXPECT_FALSE(dialog_->apply_button()->isEnabled());
}

// Apply writes the edits into the saved values and the file, and selects the
// Information tab whichever tab was shown.
TEST_F(MainDialogTest, ApplySavesAndSelectsInformation) {
  dialog_->tabs()->setCurrentIndex(kDeviceTab);
  SpinEdit* retry_times = Find<SpinEdit>("retry_times");
  retry_times->stepBy(4);
  EXPECT_TRUE(dialog_->apply_button()->isEnabled());
  QTest::mouseClick(dialog_->apply_button(), Qt::LeftButton);

  EXPECT_EQ(config_.Get().retry_times, 5);
  EXPECT_EQ(dialog_->tabs()->currentIndex(), kInformationTab);
  EXPECT_FALSE(dialog_->apply_button()->isEnabled());
  GatewayConfig on_disk;
  ASSERT_TRUE(ReadConfigRecord(dir_.File(kConfigFileName), &on_disk));
  EXPECT_EQ(on_disk.retry_times, 5);
  EXPECT_TRUE(dialog_->isVisible());

  // OK applies too, and hides the window.
  QTest::keyClicks(Find<QLineEdit>("report_phone"), "+4917");
  QTest::mouseClick(dialog_->ok_button(), Qt::LeftButton);
  EXPECT_EQ(config_.Get().report_phone, "+4917");
  EXPECT_FALSE(dialog_->isVisible());
}

// A value its page refuses stops Apply and OK before anything is applied:
// nothing saved, nothing handed to the gateway (no reconnect), the page of
// the value shown with its message in a box that does not block.
TEST_F(MainDialogTest, ARefusedValueSavesNothingAndShowsItsPage) {
  const struct {
    const char* field;
    const char* value;
    int tab;
    const char* message;
  } cases[] = {
      {"retry_times", "1001", kDeviceTab, "“请填入一个在0和1000之间的整数。”"},
      {"retry_interval", "x", kDeviceTab, "请键入一个整数。"},
      {"interval", "0", kDatabaseTab, "1"},
      {"pin", "12345678", kDeviceTab, "7"},
      {"pop3_password", "0123456789abcdef", kGatewayTab, "15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    state_.device_connected = 1;
    state_.db_connected = 1;
    // A good edit on another page goes unsaved too.
    QTest::keyClicks(Find<QLineEdit>("smsc_number"), "+4917");
    QTest::keyClicks(Find<QLineEdit>("user"), "sms");
    if (auto* spin = dialog_->findChild<SpinEdit*>(c.field)) {
      spin->SetText(c.value);
    } else {
      Find<QLineEdit>(c.field)->setText(c.value);
    }
    for (QPushButton* button : {dialog_->apply_button(), dialog_->ok_button()}) {
      QTest::mouseClick(button, Qt::LeftButton);
      EXPECT_TRUE(dialog_->isVisible());
      EXPECT_EQ(dialog_->tabs()->currentIndex(), c.tab);
    }
    QApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(dir_.File(kConfigFileName)));
    EXPECT_EQ(config_.Get().smsc_number, "");
    EXPECT_EQ(config_.Get().db_user, "");
    EXPECT_EQ(state_.device_connected, 1u);
    EXPECT_EQ(state_.db_connected, 1u);
    ASSERT_FALSE(dialog_->message_boxes().empty());
    QMessageBox* box = dialog_->message_boxes().back();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_NE(box->text().toStdString().find(c.message), std::string::npos)
        << box->text().toStdString();
    for (QMessageBox* open : dialog_->message_boxes()) {
      if (open != nullptr) open->close();
    }
    // The next show brings the saved values back.
    dialog_->HideWindow();
    dialog_->ShowWindow();
  }
  // Corrected, it applies.
  Find<SpinEdit>("retry_times")->SetText("1000");
  QTest::keyClicks(Find<QLineEdit>("smsc_number"), "+4917");
  QTest::mouseClick(dialog_->apply_button(), Qt::LeftButton);
  EXPECT_EQ(config_.Get().retry_times, 1000);
  EXPECT_EQ(config_.Get().smsc_number, "+4917");
  EXPECT_EQ(dialog_->tabs()->currentIndex(), kInformationTab);
}

// Without a tray icon, Cancel minimises the window; brought back, it shows
// the saved values, as after a hide.
TEST_F(MainDialogTest, CancelMinimiseRestoreDiscardsTheEdits) {
  dialog_->set_can_hide([] { return false; });
  QLineEdit* smsc = Find<QLineEdit>("smsc_number");
  QTest::keyClicks(smsc, "+491");
  QTest::mouseClick(dialog_->cancel_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog_->isMinimized());
  EXPECT_EQ(config_.Get().smsc_number, "");
  dialog_->ShowWindow();
  EXPECT_FALSE(dialog_->isMinimized());
  EXPECT_EQ(smsc->text().toStdString(), "");
  EXPECT_FALSE(dialog_->apply_button()->isEnabled());
  // A window that was only minimised by its user keeps its edits.
  QTest::keyClicks(smsc, "+492");
  dialog_->showMinimized();
  dialog_->showNormal();
  EXPECT_EQ(smsc->text().toStdString(), "+492");
}

// Enter and Esc neither press a button nor close anything.
TEST_F(MainDialogTest, EnterAndEscAreSwallowed) {
  QLineEdit* pin = Find<QLineEdit>("pin");
  QTest::keyClicks(pin, "12");
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(pin, static_cast<Qt::Key>(key));
    QTest::keyClick(dialog_.get(), static_cast<Qt::Key>(key));
    QTest::keyClick(dialog_->ok_button(), static_cast<Qt::Key>(key));
  }
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(config_.Get().pin, "");
  EXPECT_TRUE(dialog_->ok_button()->isEnabled());
}

// The close box only hides the window; where it could not come back (no
// tray icon) it is minimised instead.
TEST_F(MainDialogTest, CloseBoxHides) {
  bool can_hide = true;
  dialog_->set_can_hide([&can_hide] { return can_hide; });
  EXPECT_FALSE(dialog_->close());
  EXPECT_FALSE(dialog_->isVisible());
  dialog_->ShowWindow();
  can_hide = false;
  dialog_->close();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->isMinimized());
}

// The widgets follow the pages' enabling rules.
TEST_F(MainDialogTest, WidgetsFollowTheEnablingRules) {
  QComboBox* port = Find<QComboBox>("port_number");
  port->setCurrentIndex(0);
  EXPECT_FALSE(Find<QComboBox>("com_baudrate")->isEnabled());
  port->setCurrentIndex(3);
  EXPECT_TRUE(Find<QComboBox>("com_baudrate")->isEnabled());

  EXPECT_FALSE(Find<QCheckBox>("daily_report")->isEnabled());
  QTest::keyClicks(Find<QLineEdit>("report_phone"), "1");
  EXPECT_TRUE(Find<QCheckBox>("daily_report")->isEnabled());
  EXPECT_FALSE(Find<QComboBox>("report_time")->isEnabled());
  Find<QCheckBox>("daily_report")->click();
  EXPECT_TRUE(Find<QComboBox>("report_time")->isEnabled());

  EXPECT_FALSE(Find<QLineEdit>("pop3_server")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("test_pop3")->isEnabled());
  QTest::keyClicks(Find<QLineEdit>("number_prefix"), "SMS:");
  EXPECT_TRUE(Find<QLineEdit>("pop3_server")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("test_pop3")->isEnabled());
}

// A step of a spin button rewrites the number within the spin range and
// counts as an edit.
TEST_F(MainDialogTest, SpinStepsWithinItsRange) {
  SpinEdit* interval = Find<SpinEdit>("interval");
  interval->SetText("1");
  interval->stepBy(-1);
  EXPECT_EQ(interval->Text().toStdString(), "3");
  interval->SetText("32767");
  interval->stepBy(1);
  EXPECT_EQ(interval->Text().toStdString(), "32767");
  interval->SetText("abc");
  interval->stepBy(2);
  EXPECT_EQ(interval->Text().toStdString(), "5");
  EXPECT_TRUE(dialog_->apply_button()->isEnabled());
}

// The Information tab shows the engine's values on its timer, the battery
// bar clamped.
TEST_F(MainDialogTest, InformationTabShowsTheEngineValues) {
  DeviceInfo info;
  info.manufacturer = "Gammu";
  info.imei = "999999999999999";
  info.battery_level = 150;
  info.signal_level = 42;
  state_.set_device_info(info);
  config_.Update([](GatewayConfig& c) { c.failed_count = static_cast<uint32_t>(-2); });
  QTest::qWait(2 * kInformationTimerMs + 50);
  EXPECT_EQ(Find<QLabel>("manufacturer")->text().toStdString(), "Gammu");
  EXPECT_EQ(Find<QLabel>("imei")->text().toStdString(), "999999999999999");
  EXPECT_EQ(Find<QProgressBar>("battery_level")->value(), 100);
  EXPECT_EQ(state_.device_info().battery_level, 100);
  EXPECT_EQ(Find<QProgressBar>("signal_level")->value(), 42);
  EXPECT_EQ(Find<QLabel>("failed")->text().toStdString(), "-2");
}

// Test POP3 logs in with what the fields hold, not the saved settings, and
// shows the result.
class TestPop3Test : public ::testing::Test {
 protected:
  TestPop3Test() {
    testing::OffscreenApplication();
    tab_ = std::make_unique<GatewayTab>(
        &page_, &clock_, nullptr, [this](const std::string& text) { shown_.push_back(text); });
    tab_->findChild<QLineEdit*>("number_prefix")->setText("SMS:");
    tab_->findChild<QLineEdit*>("pop3_server")->setText("127.0.0.1");
    tab_->findChild<QLineEdit*>("pop3_account")->setText("vexlo");
    tab_->findChild<QLineEdit*>("pop3_password")->setText("secret");
  }
  void SetPort(int port) {
    tab_->findChild<QLineEdit*>("pop3_port")->setText(QString::number(port));
  }

  SharedConfig config_;
  GatewayPage page_{&config_, nullptr};
  VirtualClock clock_;
  std::vector<std::string> shown_;
  std::unique_ptr<GatewayTab> tab_;
};

TEST_F(TestPop3Test, ShowsSuccessfulWhenTheLoginWorks) {
  testing::ScriptedPop3Server server;
  server.Reply("+OK ready\r\n");
  server.Reply("+OK\r\n");
  server.Reply("+OK\r\n");
  server.Reply("+OK bye\r\n");
  server.Attach(&clock_);
  SetPort(server.port());
  tab_->findChild<QPushButton*>("test_pop3")->click();
  EXPECT_EQ(shown_, std::vector<std::string>{"Successful  "});
  ASSERT_GE(server.commands().size(), 2u);
  EXPECT_EQ(server.commands()[0], "USER vexlo");
  EXPECT_EQ(server.commands()[1], "PASS secret");
  EXPECT_EQ(config_.Get().pop3_server, "");
}

TEST_F(TestPop3Test, ShowsUnableToConnectWhenTheLoginFails) {
  testing::ScriptedPop3Server server;
  server.Reply("+OK ready\r\n");
  server.Reply("+OK\r\n");
  server.Reply("-ERR wrong password\r\n");
  server.Reply("+OK bye\r\n");
  server.Attach(&clock_);
  SetPort(server.port());
  tab_->findChild<QPushButton*>("test_pop3")->click();
  EXPECT_EQ(shown_, std::vector<std::string>{"Unable to Connect to POP3 Server!  "});
}

// A port field that holds no integer shows the framework's message and
// keeps the port.
TEST_F(TestPop3Test, APortThatIsNoIntegerShowsTheIntegerMessage) {
  tab_->findChild<QLineEdit*>("pop3_port")->setText("11x");
  tab_->SaveTab();
  EXPECT_EQ(shown_, std::vector<std::string>{kIntegerMessage});
  EXPECT_EQ(page_.values().pop3_port, 110);
}

}  // namespace
}  // namespace vexlo
