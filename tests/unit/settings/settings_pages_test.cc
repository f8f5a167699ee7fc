// The main window's part in the settings, without a toolkit: the load when the
// window is shown, OK and Apply enabled by the first edit, and Apply.
#include "settings/settings_pages.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/service_start_mode.h"
#include "gtest/gtest.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

// Stands in for the service manager, which the test machines do not run:
// records each call with the configuration file as it was at that moment.
class RecordingStartMode : public ServiceStartMode {
 public:
  explicit RecordingStartMode(std::string config_path) : config_path_(std::move(config_path)) {}
  void SetServiceStartMode(bool automatic) override {
    GatewayConfig on_disk;
    saved_before_call_.push_back(ReadConfigRecord(config_path_, &on_disk) ? on_disk
                                                                          : GatewayConfig{});
    calls_.push_back(automatic);
  }
  std::vector<bool> calls_;
  std::vector<GatewayConfig> saved_before_call_;

 private:
  const std::string config_path_;
};

class SettingsPagesTest : public ::testing::Test {
 protected:
  SettingsPagesTest() {
    context_.config = &config_;
    context_.state = &state_;
    context_.config_path = dir_.File("Parlanto.ini");
    context_.start_mode = &start_mode_;
  }

  testing::TempDir dir_;
  SharedConfig config_;
  GatewayState state_;
  RecordingStartMode start_mode_{dir_.File("Parlanto.ini")};
  SettingsContext context_;
};

// A toolkit sends change notifications while the page writes its values into
// the widgets; those are the page's own and must not count as edits.
TEST_F(SettingsPagesTest, OkAndApplyStayDisabledUntilTheFirstRealEdit) {
  const struct {
    const char* page;
    std::function<void(SettingsPages&)> edit;
  } edits[] = {
      {"Device", [](SettingsPages& p) { p.device().OnEdited(DeviceControl::kRetryTimes); }},
      {"Database", [](SettingsPages& p) { p.database().OnEdited(DatabaseControl::kSelect); }},
      {"Message", [](SettingsPages& p) { p.message().OnEdited(MessageControl::kStartTime); }},
      {"Gateway", [](SettingsPages& p) { p.gateway().OnEdited(GatewayControl::kPop3Server); }},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.page);
    SettingsPages pages(context_);
    pages.device().hooks().controls_written = [&pages] {
      for (int c = 0; c < kDeviceControlCount; ++c)
        pages.device().OnEdited(static_cast<DeviceControl>(c));
    };
    pages.database().hooks().controls_written = [&pages] {
      for (int c = 0; c <= static_cast<int>(DatabaseControl::kUpdate); ++c)
        pages.database().OnEdited(static_cast<DatabaseControl>(c));
    };
    pages.message().hooks().controls_written = [&pages] {
      for (int c = 0; c < kMessageControlCount; ++c)
        pages.message().OnEdited(static_cast<MessageControl>(c));
    };
    state_.device_settings_changed = 1;
    state_.db_settings_changed = 1;
    pages.OnWindowShown();
    EXPECT_FALSE(pages.ok_apply_enabled());
    EXPECT_EQ(state_.device_settings_changed, 0u);
    EXPECT_EQ(state_.db_settings_changed, 0u);
    edit.edit(pages);
    EXPECT_TRUE(pages.ok_apply_enabled());
    pages.Apply();
    EXPECT_FALSE(pages.ok_apply_enabled());
    // Showing the window again disables them until the next edit.
    edit.edit(pages);
    pages.OnWindowShown();
    EXPECT_FALSE(pages.ok_apply_enabled());
  }
}

TEST_F(SettingsPagesTest, ApplySavesEveryPageThenSetsTheStartModeAndSelectsInformation) {
  SettingsPages pages(context_);
  pages.OnWindowShown();
  pages.SelectTab(kGatewayTab);
  pages.device().controls().smsc_number = "+4917";
  pages.device().OnEdited(DeviceControl::kSmscNumber);
  pages.database().controls().user = "sms";
  pages.database().OnEdited(DatabaseControl::kUser);
  pages.message().controls().start_with_os = false;
  pages.message().OnEdited(MessageControl::kStartWithOs);
  pages.gateway().values().default_number = "+49 30";
  pages.gateway().OnEdited(GatewayControl::kDefaultNumber);
  EXPECT_TRUE(pages.Apply());

  EXPECT_FALSE(pages.ok_apply_enabled());
  EXPECT_EQ(pages.selected_tab(), kInformationTab);
  // The start mode follows the save, which holds every page's values.
  ASSERT_EQ(start_mode_.calls_, std::vector<bool>{false});
  const GatewayConfig& on_disk = start_mode_.saved_before_call_[0];
  EXPECT_EQ(on_disk.smsc_number, "+4917");
  EXPECT_EQ(on_disk.db_user, "sms");
  EXPECT_EQ(on_disk.start_with_os, 0u);
  EXPECT_EQ(on_disk.default_number, "+49");
  EXPECT_EQ(pages.gateway().values().default_number, "+49");
  struct stat entry {};
  ASSERT_EQ(stat(context_.config_path.c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0600u);
}

// A failed save shows its error box and Apply goes on.
TEST_F(SettingsPagesTest, AFailedSaveStillSetsTheStartMode) {
  context_.config_path = dir_.File("missing/Parlanto.ini");
  testing::RecordingWindow window;
  context_.owner = &window;
  SettingsPages pages(context_);
  pages.OnWindowShown();
  EXPECT_FALSE(pages.Apply());
  EXPECT_EQ(window.error_boxes(), std::vector<std::string>{"Error|Save configuration file error."});
  EXPECT_EQ(start_mode_.calls_, std::vector<bool>{true});
  EXPECT_EQ(pages.selected_tab(), kInformationTab);
}

// Apply with any field its page refuses applies nothing: no value saved, no
// reconnect, no start mode; the message shown once and the field's page
// selected.
TEST_F(SettingsPagesTest, ARefusedFieldStopsApplyBeforeAnything) {
  const struct {
    const char* what;
    std::function<void(SettingsPages&)> edit;
    int tab;
  } cases[] = {
      {"retry times out of range",
       [](SettingsPages& p) { p.device().controls().retry_times = "1001"; }, kDeviceTab},
      {"retry interval no integer",
       [](SettingsPages& p) { p.device().controls().retry_interval = "1x"; }, kDeviceTab},
      {"poll interval 0", [](SettingsPages& p) { p.database().controls().interval = "0"; },
       kDatabaseTab},
      {"PIN of 8", [](SettingsPages& p) { p.device().controls().pin = "12345678"; }, kDeviceTab},
      {"script of 512",
       [](SettingsPages& p) { p.database().controls().insert_script = std::string(512, 'x'); },
       kDatabaseTab},
      {"report phone of 32",
       [](SettingsPages& p) { p.message().controls().report_phone = std::string(32, '1'); },
       kMessageTab},
      {"POP3 password of 16",
       [](SettingsPages& p) { p.gateway().values().pop3_password = std::string(16, 'p'); },
       kGatewayTab},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsPages pages(context_);
    std::vector<std::string> shown;
    pages.set_message_box([&shown](const std::string& text) { shown.push_back(text); });
    pages.OnWindowShown();
    state_.device_connected = 1;
    state_.db_connected = 1;
    state_.run_state = kPaused;
    // Edits that are fine, on every page, beside the refused one.
    pages.device().controls().smsc_number = "+4917";
    pages.device().OnEdited(DeviceControl::kSmscNumber);
    pages.database().controls().user = "sms";
    pages.database().OnEdited(DatabaseControl::kUser);
    pages.message().controls().start_with_os = false;
    pages.message().OnEdited(MessageControl::kStartWithOs);
    c.edit(pages);

    EXPECT_FALSE(pages.Apply());
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(pages.selected_tab(), c.tab);
    EXPECT_TRUE(pages.ok_apply_enabled());
    EXPECT_EQ(config_.Get().smsc_number, "");
    EXPECT_EQ(config_.Get().db_user, "");
    EXPECT_EQ(config_.Get().start_with_os, 1u);
    EXPECT_EQ(state_.device_connected, 1u);
    EXPECT_EQ(state_.db_connected, 1u);
    EXPECT_EQ(state_.run_state, kPaused);
    EXPECT_TRUE(start_mode_.calls_.empty());
    struct stat entry {};
    EXPECT_NE(stat(context_.config_path.c_str(), &entry), 0);
  }
}

}  // namespace
}  // namespace vexlo
