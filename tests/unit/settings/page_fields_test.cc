// The pages' field tables: every setting of a page goes from the saved values
// through the page and back, each control has one row, and the rows' names
// are those of vexlo-config.
#include "settings/page_fields.h"

#include <set>
#include <string>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "settings/setting_names.h"
#include "settings/settings_pages.h"

namespace vexlo {
namespace {

// Every field of the four groups away from its default, so that a row that
// loads or saves the wrong member (or none) shows.
GatewayConfig EveryFieldChanged() {
  GatewayConfig c;
  c.port_index = 7;
  c.baud_index = 3;
  c.retry_interval = 42;
  c.retry_times = 9;
  c.smsc_number = "+4917";
  c.pin = "1234";
  c.concatenated_sms = 1;
  c.protocol_index = 2;
  c.db_connection_string = "Driver=PostgreSQL Unicode";
  c.db_user = "sms";
  c.db_password = "secret";
  c.select_script = "select 1";
  c.update_script = "update x";
  c.insert_script = "insert x";
  c.poll_interval = 17;
  c.claim_script = "select claim(<MSGID>)";
  c.require_log_file = 0;
  c.daily_report = 1;
  c.report_hour_index = 5;
  c.start_with_os = 0;
  c.report_phone = "+4930";
  c.sending_period_limit = 1;
  c.period_start_index = 3;
  c.period_end_index = 20;
  c.battery_low_warning = 1;
  c.db_lost_warning = 1;
  c.use_email_address = 1;
  c.use_email_content = 1;
  c.use_email_subject = 0;
  c.pop3_interval = 120;
  c.pop3_port = 995;
  c.pop3_account = "gateway";
  c.default_number = "555";
  c.pop3_password = "pop";
  c.pop3_server = "mail.example.org";
  c.number_prefix = "+49";
  return c;
}

TEST(PageFieldsTest, EverySettingGoesThroughItsPageAndBack) {
  const GatewayConfig changed = EveryFieldChanged();
  SharedConfig config;
  config.Set(changed);
  GatewayState state;
  SettingsContext context;
  context.config = &config;
  context.state = &state;
  SettingsPages pages(context);
  pages.OnWindowShown();
  config.Set(GatewayConfig{});
  pages.device().ApplyPage();
  pages.database().ApplyPage();
  pages.message().ApplyPage();
  pages.gateway().ApplyPage();
  EXPECT_EQ(config.Get(), changed);
}

template <typename Page>
void ExpectOneRowPerControl(int control_count, int tab, std::set<std::string>* names) {
  std::set<int> controls;
  std::set<std::string> widgets;
  for (const typename Page::Field& field : Page::Fields()) {
    EXPECT_TRUE(controls.insert(static_cast<int>(field.control)).second)
        << "control " << static_cast<int>(field.control);
    if (field.widget != nullptr) {
      EXPECT_TRUE(widgets.insert(field.widget).second) << field.widget;
    }
    if (field.name == nullptr) continue;
    EXPECT_TRUE(names->insert(field.name).second) << field.name;
    EXPECT_EQ(SettingTab(field.name), tab) << field.name;
    EXPECT_EQ(field.width != 0, field.kind == FieldKind::kText) << field.name;
  }
  EXPECT_EQ(controls.size(), static_cast<size_t>(control_count));
  for (int control = 0; control < control_count; ++control) EXPECT_EQ(controls.count(control), 1u);
}

TEST(PageFieldsTest, EachControlHasOneRowUnderAUniqueName) {
  std::set<std::string> names;
  ExpectOneRowPerControl<DevicePage>(kDeviceControlCount, kDeviceTab, &names);
  ExpectOneRowPerControl<DatabasePage>(static_cast<int>(DatabaseControl::kClaim) + 1, kDatabaseTab,
                                       &names);
  ExpectOneRowPerControl<MessagePage>(kMessageControlCount, kMessageTab, &names);
  ExpectOneRowPerControl<GatewayPage>(static_cast<int>(GatewayControl::kNumberPrefix) + 1,
                                      kGatewayTab, &names);
}

// Rows are read in the order of the page's controls, not of the table: a
// failing retry interval leaves the fields after it in the exchange order
// (the SMS centre number) unread, and those before it (the port) read.
TEST(PageFieldsTest, AReadFollowsTheExchangeOrder) {
  SharedConfig config;
  GatewayState state;
  DevicePage page(&config, &state);
  page.LoadPage();
  page.controls().port_index = 5;
  page.controls().retry_interval = "x";
  page.controls().smsc_number = "+4917";
  ExchangeFailure failure;
  EXPECT_FALSE(page.ReadControls(&failure));
  EXPECT_EQ(failure.control, static_cast<int>(DeviceControl::kRetryInterval));
  EXPECT_EQ(failure.message, kIntegerMessage);
  EXPECT_EQ(page.values().port_index, 5);
  EXPECT_EQ(page.values().smsc_number, "");
}

}  // namespace
}  // namespace vexlo
