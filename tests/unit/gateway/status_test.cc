/*
 * A StatusReporter shows a coded status text with an icon in a window, then holds it for a while
 * by sleeping on the clock. The icon follows the code's class, but the gateway state overrides it.
 * Paused wins over everything else, and a missing device or database turns a normal code into an
 * error. Repeating the last code shows nothing, a missing window records nothing, and a stop
 * request cuts a hold short without recording the code. The fixture starts with the gateway
 * running and both connections up.
 */
#include "gateway/status.h"

#include <stop_token>
#include <string>
#include <vector>

#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    state_.run_state = kRunning;
    state_.device_connected = 1;
    state_.db_connected = 1;
    reporter_.set_window(&window_);
  }

  GatewayState state_;
  VirtualClock clock_;
  testing::RecordingWindow window_;
  StatusReporter reporter_{&state_, &clock_};
};

// The thirty classic codes, and the one beyond them.
TEST_F(StatusTest, TableHasThirtyCodesWithTheirTexts) {
  // Valid codes run from 1 to 31, and lookups on either side of that range return null.
  EXPECT_EQ(FindStatus(0), nullptr);
  EXPECT_EQ(FindStatus(32), nullptr);
  EXPECT_STREQ(FindStatus(31)->text, "No GSM network.");
  EXPECT_STREQ(FindStatus(1)->text, "Idle.");
  EXPECT_STREQ(FindStatus(10)->text, "Refresh GSM device infromation.");
  EXPECT_STREQ(FindStatus(30)->text, "SIM security code is required.");
  // Counts the error icons over all 31 codes, so any change to the table's classes shows here.
  int errors = 0;
  for (int code = 1; code <= 31; ++code) {
    if (FindStatus(code)->icon == IconClass::kError) ++errors;
  }
  EXPECT_EQ(errors, 14);  // 5, 7, 8, 11, 13, 18, 19, 21, 22, 23, 26, 29, 30, 31.
}

// Normal and paused icons hold for 500 ms, error icons for 1000 ms. Each case builds its own
// state, clock and window so the slept totals do not add up across cases. The last case shows that
// code 2 yields the paused icon even while running with both connections down.
TEST_F(StatusTest, IconRulesAndHolds) {
  struct Case {
    const char* name;
    uint32_t run_state;
    uint32_t device;
    uint32_t db;
    int code;
    IconClass icon;
    uint64_t hold_ms;
  };
  const Case cases[] = {
      {"normal status", kRunning, 1, 1, kStatusIdle, IconClass::kNormal, 500},
      {"error status", kRunning, 1, 1, kStatusDatabaseUnreachable, IconClass::kError, 1000},
      {"device missing", kRunning, 0, 1, kStatusIdle, IconClass::kError, 1000},
      {"database missing", kRunning, 1, 0, kStatusSendingMessage, IconClass::kError, 1000},
      {"paused overrides error", kPaused, 0, 0, kStatusIdle, IconClass::kPaused, 500},
      {"paused overrides error class", kPaused, 1, 1, kStatusSelectScriptError, IconClass::kPaused,
       500},
      {"code 2 never shows error", kRunning, 0, 0, kStatusPaused, IconClass::kPaused, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayState state;
    state.run_state = c.run_state;
    state.device_connected = c.device;
    state.db_connected = c.db;
    VirtualClock clock;
    testing::RecordingWindow window;
    StatusReporter reporter(&state, &clock);
    reporter.set_window(&window);
    reporter.ShowStatus(c.code);
    ASSERT_EQ(window.statuses().size(), 1u);
    EXPECT_EQ(window.statuses()[0].icon, c.icon);
    EXPECT_EQ(window.statuses()[0].text, FindStatus(c.code)->text);
    EXPECT_EQ(clock.slept_ms(), c.hold_ms);
    EXPECT_EQ(reporter.last_status_code(), static_cast<uint32_t>(c.code));
    EXPECT_EQ(reporter.status_text(), FindStatus(c.code)->text);
  }
}

// A second call with the code already shown adds no window entry and no sleep.
TEST_F(StatusTest, SameCodeTwiceCostsNothing) {
  reporter_.ShowStatus(kStatusIdle);
  uint64_t slept = clock_.slept_ms();
  reporter_.ShowStatus(kStatusIdle);
  EXPECT_EQ(window_.statuses().size(), 1u);
  EXPECT_EQ(clock_.slept_ms(), slept);
}

// With holds off, the text is still shown, but the clock is never slept.
TEST_F(StatusTest, HoldsCanBeTurnedOffForTheExit) {
  reporter_.set_holds_enabled(false);
  reporter_.ShowStatus(kStatusDisconnectDatabase);
  EXPECT_EQ(window_.status_texts(), std::vector<std::string>{"Disconnect database."});
  EXPECT_EQ(clock_.slept_ms(), 0u);
}

// Without a window the code is not recorded as the last one, so a later call with the same code is
// shown.
TEST_F(StatusTest, NoWindowShowsNothing) {
  window_.set_exists(false);
  reporter_.ShowStatus(kStatusIdle);
  EXPECT_TRUE(window_.statuses().empty());
  EXPECT_EQ(reporter_.last_status_code(), 0u);
  EXPECT_EQ(clock_.slept_ms(), 0u);
}

// The hook requests a stop once 300 ms have been slept in total. The reporter checks the token
// between steps, so the hold ends at 300 ms instead of 1000.
TEST_F(StatusTest, ExitRequestEndsHoldWithinOneStep) {
  std::stop_source stop;
  reporter_.set_stop(stop.get_token());
  clock_.SetSleepHook([this, &stop](uint32_t) {
    if (clock_.slept_ms() == 300) stop.request_stop();
  });
  reporter_.ShowStatus(kStatusDatabaseUnreachable);
  EXPECT_EQ(clock_.slept_ms(), 300u);
  // Not recorded, so it would show again.
  EXPECT_EQ(reporter_.last_status_code(), 0u);
}

}  // namespace
}  // namespace vexlo
