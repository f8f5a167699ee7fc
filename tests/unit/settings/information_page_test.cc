// The Information page's values, without a toolkit.
#include "settings/information_page.h"

#include <string>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// The bar shows the level within 0..100. A level above 100 is stored back as
// 100; a failed reading (negative) stays what it is, so that the battery
// warning, which fires for 0..20, never mistakes it for an empty battery.
TEST(InformationPageTest, TheBatteryBarIsClampedAndOnlyALevelAbove100IsStoredBack) {
  const struct {
    int level;
    int bar;
    int stored;
  } cases[] = {{120, 100, 100}, {101, 100, 100}, {100, 100, 100}, {50, 50, 50},
               {0, 0, 0},       {-5, 0, -5},     {-2, 0, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    GatewayState state;
    SharedConfig config;
    DeviceInfo info;
    info.manufacturer = "Gammu";
    info.battery_level = c.level;
    info.signal_level = 250;
    state.set_device_info(info);
    InformationPage page(&state, &config, nullptr);
    const InformationValues& shown = page.OnTimer();
    EXPECT_EQ(shown.battery_bar, c.bar);
    EXPECT_EQ(state.device_info().battery_level, c.stored);
    // The signal bar is clamped for display only.
    EXPECT_EQ(shown.signal_bar, 100);
    EXPECT_EQ(state.device_info().signal_level, 250);
    EXPECT_EQ(shown.manufacturer, "Gammu");
  }
}

TEST(InformationPageTest, ShowsTheCountersAsSignedNumbersAndTheStatusText) {
  GatewayState state;
  SharedConfig config;
  config.Update([](GatewayConfig& c) {
    c.sent_count = 12;
    c.received_count = 3;
    c.unsent_count = 0;
    c.failed_count = 0xFFFFFFFFu;
  });
  VirtualClock clock;
  StatusReporter status(&state, &clock);
  testing::RecordingWindow window;
  status.set_window(&window);
  status.set_holds_enabled(false);
  status.ShowStatus(kStatusIdle);
  InformationPage page(&state, &config, &status);
  const InformationValues& shown = page.OnTimer();
  EXPECT_EQ(shown.sent, 12);
  EXPECT_EQ(shown.received, 3);
  EXPECT_EQ(shown.unsent, 0);
  EXPECT_EQ(shown.failed, -1);
  EXPECT_EQ(shown.status_text, "Idle.");
  config.Update([](GatewayConfig& c) { c.sent_count = 13; });
  EXPECT_EQ(page.OnTimer().sent, 13);
}

}  // namespace
}  // namespace vexlo
