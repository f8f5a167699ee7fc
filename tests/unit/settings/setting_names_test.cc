// The settings by name, as vexlo-config and the window's Apply use them: the
// fields' widths, the list entries and the messages in English.
#include "settings/setting_names.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "settings/page_exchange.h"
#include "settings/settings_pages.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

class SettingNamesTest : public ::testing::Test {
 protected:
  SettingNamesTest() {
    SettingsContext context;
    context.config = &config_;
    context.state = &state_;
    context.config_path = dir_.File(kConfigFileName);
    pages_ = std::make_unique<SettingsPages>(context);
    pages_->set_message_box([this](const std::string& text) { shown_.push_back(text); });
    pages_->OnWindowShown();
  }

  std::string Value(const std::string& name) {
    std::string value;
    std::string error;
    EXPECT_TRUE(GetSetting(*pages_, name, &value, &error)) << error;
    return value;
  }

  testing::TempDir dir_;
  SharedConfig config_;
  GatewayState state_;
  std::unique_ptr<SettingsPages> pages_;
  std::vector<std::string> shown_;
};

// A value longer than its field would be cut when the file is written (a PIN
// of 8 digits stored as 7): each text setting takes width - 1 bytes and
// refuses one more, with the page's message, and Apply saves nothing then.
TEST_F(SettingNamesTest, AValueLongerThanItsFieldIsRefusedAndNothingIsSaved) {
  const struct {
    const char* name;
    size_t width;
  } fields[] = {
      {"smsc_number", kSmscNumberWidth},
      {"pin", kPinWidth},
      {"db_connection_string", kConnectionStringWidth},
      {"db_user", kDbUserWidth},
      {"db_password", kDbPasswordWidth},
      {"select_script", kScriptWidth},
      {"update_script", kScriptWidth},
      {"insert_script", kScriptWidth},
      {"claim_script", kScriptWidth},
      {"report_phone", kReportPhoneWidth},
      {"pop3_server", kPop3ServerWidth},
      {"pop3_account", kPop3AccountWidth},
      {"pop3_password", kPop3PasswordWidth},
      {"default_number", kDefaultNumberWidth},
      {"number_prefix", kNumberPrefixWidth},
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    pages_->OnWindowShown();
    std::string error;
    ASSERT_TRUE(TypeSetting(*pages_, field.name, std::string(field.width - 1, '7'), &error))
        << error;
    std::vector<std::string> errors;
    EXPECT_TRUE(CheckSettings(*pages_, &errors));
    EXPECT_TRUE(errors.empty());

    // One byte more: a two-byte character at the end counts as two.
    ASSERT_TRUE(TypeSetting(*pages_, field.name, std::string(field.width - 2, '7') + "é", &error));
    const std::string max = std::to_string(field.width - 1);
    EXPECT_FALSE(CheckSettings(*pages_, &errors));
    EXPECT_EQ(errors,
              std::vector<std::string>{std::string(field.name) + ": must be at most " + max +
                                       " characters long (“请输入不超过 " + max + " 个字符。”)"});
    shown_.clear();
    EXPECT_FALSE(pages_->Apply());
    EXPECT_EQ(shown_, std::vector<std::string>{"请输入不超过 " + max + " 个字符。"});
    EXPECT_FALSE(std::filesystem::exists(dir_.File(kConfigFileName)));
    EXPECT_EQ(config_.Get().pin, "");
  }
}

// A list takes its index, its entry as the window shows it (any letter case),
// or a word of an entry that no other entry has; the listing shows both.
TEST_F(SettingNamesTest, AListTakesItsIndexOrItsEntry) {
  const struct {
    const char* name;
    const char* typed;
    const char* shown;  // nullptr: refused.
  } cases[] = {
      {"port_index", "3", "3 (COM3)"},
      {"port_index", "COM3", "3 (COM3)"},
      {"port_index", " com12 ", "12 (COM12)"},
      {"port_index", "infrared", "0 (Infrared)"},
      {"port_index", "COM33", nullptr},
      {"port_index", "33", nullptr},
      {"baud_index", "115200", "4 (115200)"},
      {"protocol_index", "AT", "0 (AT Command)"},
      {"protocol_index", "nokia  fbus", "1 (Nokia FBus)"},
      {"protocol_index", "MBus", "2 (Nokia MBus)"},
      {"protocol_index", "Nokia", nullptr},  // Two entries have it.
      {"report_hour_index", "12:00 PM", "24 (12:00 PM)"},
      {"period_start_index", "1:00 pm", "13 (1:00 PM)"},
      {"period_end_index", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.typed);
    pages_->OnWindowShown();
    std::string error;
    const bool taken = TypeSetting(*pages_, c.name, c.typed, &error);
    EXPECT_EQ(taken, c.shown != nullptr) << error;
    if (c.shown != nullptr) {
      EXPECT_EQ(Value(c.name), c.shown);
    }
  }
  std::string error;
  EXPECT_FALSE(TypeSetting(*pages_, "port_index", "COM33", &error));
  EXPECT_EQ(error,
            "port_index: must be an index from 0 to 32 or an entry of the list (Infrared, COM1, "
            "…, COM32)");
}

// Text that would break a line of the logs and listings is refused; the value
// itself is never repeated, as it may be a password.
TEST_F(SettingNamesTest, ControlCharactersAreRefusedWithoutRepeatingTheValue) {
  std::string error;
  EXPECT_FALSE(TypeSetting(*pages_, "db_password", "secret\r\n", &error));
  EXPECT_EQ(error, "db_password: must not hold a control character such as a line break");
  EXPECT_FALSE(TypeSetting(*pages_, "report_phone", std::string("+49\0", 4), &error));
  EXPECT_FALSE(TypeSetting(*pages_, "pop3_port", "secret", &error));
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_TRUE(TypeSetting(*pages_, "select_script", "select *\tfrom smsout", &error)) << error;
}

// A secret shows whether it is set, never what it is.
TEST_F(SettingNamesTest, ASecretShowsOnlyWhetherItIsSet) {
  EXPECT_EQ(Value("pin"), "");
  std::string error;
  ASSERT_TRUE(TypeSetting(*pages_, "pin", "1234", &error));
  EXPECT_EQ(Value("pin"), "****");
  std::string value;
  EXPECT_FALSE(GetSetting(*pages_, "no_such_setting", &value, &error));
  EXPECT_EQ(error, "no_such_setting is no setting (vexlo-config lists them)");
}

TEST(ExplainPageMessageTest, EnglishWithThePagesOwnText) {
  const struct {
    std::string message;
    std::string explained;
  } cases[] = {
      {RangeMessage(0, 86400),
       "must be a whole number from 0 to 86400 (“请填入一个在0和86400之间的整数。”)"},
      {RangeMessage(1, 2147483647),
       "must be a whole number from 1 to 2147483647 (“请填入一个在1和2147483647之间的整数。”)"},
      {kIntegerMessage, "must be a whole number (“请键入一个整数。”)"},
      {TooLongMessage(7), "must be at most 7 characters long (“请输入不超过 7 个字符。”)"},
      {"a check box is 0 or 1", "a check box is 0 or 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExplainPageMessage(c.message), c.explained);
}

// A setting beyond the classic ones is one row of a table: listed and set by
// name with its row's check, saved by Apply, and left alone by an Apply that
// did not type it (the window's).
TEST(ExtensionSettingNamesTest, ARowOfTheTableIsASetting) {
  static constexpr ExtensionSetting kRows[] = {
      {"test_port", ExtensionSetting::Type::kInteger, 1, 65535, 0, "8080"},
      {"test_secret", ExtensionSetting::Type::kText, 0, 0, 32, "", true},
  };
  testing::TempDir dir;
  SharedConfig config;
  GatewayState state;
  SettingsContext context;
  context.config = &config;
  context.state = &state;
  context.config_path = dir.File(kConfigFileName);
  context.extension_settings = kRows;
  SettingsPages pages(context);
  pages.OnWindowShown();

  std::vector<SettingLine> lines = ListSettings(pages);
  ASSERT_GE(lines.size(), 6u);
  // After the pages' settings, before the four counters.
  EXPECT_EQ(lines[lines.size() - 6], (SettingLine{"test_port", "8080"}));
  EXPECT_EQ(lines[lines.size() - 5], (SettingLine{"test_secret", ""}));
  EXPECT_EQ(lines[lines.size() - 4].name, "sent_count");

  std::vector<std::string> errors;
  EXPECT_FALSE(TypeSettings(pages, {{"test_port", "0"}, {"test_secret", "a\nb"}}, &errors));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "test_port: must be a whole number from 1 to 65535",
                        "test_secret: must not hold a control character such as a line break"}));
  pages.OnWindowShown();
  errors.clear();
  ASSERT_TRUE(TypeSettings(pages, {{"test_port", "9090"}, {"test_secret", "s3cret"}}, &errors));
  std::string value;
  std::string error;
  ASSERT_TRUE(GetSetting(pages, "test_secret", &value, &error));
  EXPECT_EQ(value, "****");
  ASSERT_TRUE(pages.Apply());
  GatewayConfig saved;
  ASSERT_TRUE(ReadConfigRecord(dir.File(kConfigFileName), &saved));
  EXPECT_EQ(saved.extension.Get(kRows, 0), "9090");
  EXPECT_EQ(saved.extension.Get(kRows, 1), "s3cret");

  // The window's Apply types none of them.
  SettingsPages window(context);
  window.OnWindowShown();
  window.device().controls().smsc_number = "+4917";
  window.device().OnEdited(DeviceControl::kSmscNumber);
  ASSERT_TRUE(window.Apply());
  ASSERT_TRUE(ReadConfigRecord(dir.File(kConfigFileName), &saved));
  EXPECT_EQ(saved.smsc_number, "+4917");
  EXPECT_EQ(saved.extension.Get(kRows, 0), "9090");
  EXPECT_EQ(saved.extension.Get(kRows, 1), "s3cret");
}

}  // namespace
}  // namespace vexlo
