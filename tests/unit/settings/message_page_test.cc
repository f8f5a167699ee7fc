// The Message page's rules, without a toolkit.
#include "settings/message_page.h"

#include <string>

#include "config/config.h"
#include "gtest/gtest.h"

namespace vexlo {
namespace {

// The five boxes that depend on the report phone number; kPhoneNo and kStartWithOs are not among
// them and stay enabled in every step.
constexpr MessageControl kBoxes[] = {
    MessageControl::kRequireLogFile, MessageControl::kSendingPeriodLimit,
    MessageControl::kDbLostWarning, MessageControl::kSendDailyReport,
    MessageControl::kBatteryLowWarning};

// The config is loaded with a phone number and both boxes on, so the first step matches what
// LoadPage shows.
TEST(MessagePageTest, ThePhoneNumberEnablesTheBoxesAndTheHourListsFollowTheirBoxes) {
  SharedConfig config;
  config.Update([](GatewayConfig& c) {
    c.report_phone = "+4917";
    c.daily_report = 1;
    c.sending_period_limit = 1;
  });
  MessagePage page(&config);
  page.LoadPage();
  const struct {
    const char* phone;
    bool daily_report;
    bool period_limit;
    bool boxes;
    bool report_time;
    bool period_times;
  } steps[] = {
      {"+4917", true, true, true, true, true},
      {"", true, true, false, false, false},  // Cleared: boxes and lists off.
      {"5", true, true, true, true, true},    // One character brings them back.
      {"5", false, true, true, false, true},
      {"5", false, false, true, false, false},
      {"", false, false, false, false, false},
      {"5", true, false, true, true, false},
  };
  // The steps run in order on one page, each starting from the state the step before left.
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("\"") + step.phone + "\" " + std::to_string(step.daily_report) +
                 std::to_string(step.period_limit));
    MessageControls& controls = page.controls();
    controls.daily_report = step.daily_report;
    controls.sending_period_limit = step.period_limit;
    // Only the daily-report box and the phone are notified; the period-limit box changes without a
    // notification of its own, yet its hour lists follow it, so these notifications reassess every
    // dependent control. A list is on only when the boxes are on and its box is checked: phone
    // "5", daily report off, period limit on leaves the report hour off and both period lists on.
    page.OnEdited(MessageControl::kSendDailyReport);
    controls.report_phone = step.phone;
    page.OnEdited(MessageControl::kPhoneNo);
    for (MessageControl box : kBoxes) {
      EXPECT_EQ(page.enabled(box), step.boxes) << static_cast<int>(box);
    }
    EXPECT_EQ(page.enabled(MessageControl::kReportTime), step.report_time);
    EXPECT_EQ(page.enabled(MessageControl::kStartTime), step.period_times);
    EXPECT_EQ(page.enabled(MessageControl::kEndTime), step.period_times);
    EXPECT_TRUE(page.enabled(MessageControl::kPhoneNo));
    EXPECT_TRUE(page.enabled(MessageControl::kStartWithOs));
  }
}

// Disabling never changes a value: the hidden "Require Log File (1MB)" and
// boxes disabled by an empty phone number are saved as they were loaded.
TEST(MessagePageTest, HiddenAndDisabledBoxesKeepTheirValues) {
  // Both 0 and 1 are tried, so a save that forced either value would show.
  for (uint32_t value : {0u, 1u}) {
    SCOPED_TRACE(value);
    SharedConfig config;
    config.Update([value](GatewayConfig& c) {
      c.require_log_file = value;
      c.battery_low_warning = value;
      c.daily_report = value;
      c.report_phone = "";
    });
    MessagePage page(&config);
    page.LoadPage();
    EXPECT_FALSE(page.enabled(MessageControl::kRequireLogFile));
    // An edit elsewhere gives Apply something to save; its value reaching the config proves the
    // save ran.
    page.controls().period_end_index = 23;
    page.OnEdited(MessageControl::kEndTime);
    page.ApplyPage();
    const GatewayConfig saved = config.Get();
    EXPECT_EQ(saved.require_log_file, value);
    EXPECT_EQ(saved.battery_low_warning, value);
    EXPECT_EQ(saved.daily_report, value);
    EXPECT_EQ(saved.period_end_index, 23u);
  }
}

TEST(MessagePageTest, HourList) {
  const struct {
    int index;
    const char* text;
  } cases[] = {{0, " 0:00 AM"},  {9, " 9:00 AM"},  {11, "11:00 AM"}, {12, "12:00 AM"},
               {13, " 1:00 PM"}, {23, "11:00 PM"}, {24, "12:00 PM"}, {25, ""}};
  // Indices map to a 12-hour list: hours below 10 are padded with a space, 12 reads "12:00 AM", 13
  // " 1:00 PM", 24 "12:00 PM", and 25 lies outside the list and gives "".
  for (const auto& c : cases) EXPECT_EQ(HourListEntry(c.index), c.text) << c.index;
}

}  // namespace
}  // namespace vexlo
