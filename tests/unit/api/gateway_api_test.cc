/*
 * Checks what GatewayApi reports and changes when it is built without a database, over a
 * GatewayState, a SharedConfig and a StatusReporter that share one VirtualClock, so each test
 * moves time by hand. The stall checks move the clock around kApiStalledWorkerSeconds and drive
 * state_.worker_progress. The status checks store the state's atomic words and the config's
 * counters, then read them back through GatewayStatus.
 */
#include "api/gateway_api.h"

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"
#include "gtest/gtest.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

class GatewayApiTest : public ::testing::Test {
 protected:
  GatewayApiTest() {
    status_.set_holds_enabled(false);
    // Runs in the constructor body, after every member, window_ included, has been constructed,
    // even though window_ is declared after status_.
    status_.set_window(&window_);
  }

  VirtualClock clock_;
  GatewayState state_;
  SharedConfig config_;
  StatusReporter status_{&state_, &clock_};
  testing::RecordingWindow window_;
  // Without a database: the state words alone.
  GatewayApi api_{nullptr, &state_, &config_, &status_, &clock_};
};

TEST_F(GatewayApiTest, AWorkerWithoutProgressIsStalledAfterAMinuteAndWhere) {
  const struct {
    const char* name;
    int status;
    bool in_database;
  } cases[] = {
      {"reading the modem", kStatusReadMessages, false},
      {"sending", kStatusSendingMessage, false},
      {"querying the database", kStatusQueryDatabase, true},
      {"connecting the database", kStatusConnectDatabase, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both steps come before the clock moves, so each case counts its stall from here, and the
    // status shown decides stalled_in_database.
    status_.ShowStatus(c.status);  // Counts as progress.
    state_.worker_progress.Advance();
    EXPECT_EQ(api_.GatewayStatus().stalled_seconds, 0);
    // One second short of the limit still reads as no stall. One more second makes stalled_seconds
    // equal kApiStalledWorkerSeconds exactly, so the count runs from the last progress.
    clock_.Advance((kApiStalledWorkerSeconds - 1) * 1000);
    EXPECT_EQ(api_.GatewayStatus().stalled_seconds, 0);
    clock_.Advance(1000);
    const ApiGatewayStatus stalled = api_.GatewayStatus();
    EXPECT_EQ(stalled.stalled_seconds, kApiStalledWorkerSeconds);
    EXPECT_EQ(stalled.stalled_in_database, c.in_database);
    // One step of progress ends it.
    state_.worker_progress.Advance();
    EXPECT_EQ(api_.GatewayStatus().stalled_seconds, 0);
  }
}

TEST_F(GatewayApiTest, AWaitOfTheWorkersOwnIsNoStall) {
  api_.GatewayStatus();
  state_.worker_progress.BeginWait();
  // Ten times the limit passes between BeginWait and EndWait. EndWait closes the wait so that no
  // later progress is left inside it.
  clock_.Advance(10 * kApiStalledWorkerSeconds * 1000);
  EXPECT_EQ(api_.GatewayStatus().stalled_seconds, 0);
  state_.worker_progress.EndWait();
}

TEST_F(GatewayApiTest, StartAndPauseUntilTheExitBegins) {
  ASSERT_TRUE(api_.SetRunning(true).ok());
  EXPECT_EQ(state_.run_state.load(), kRunning);
  EXPECT_TRUE(api_.GatewayStatus().running);
  ASSERT_TRUE(api_.SetRunning(false).ok());
  EXPECT_EQ(state_.run_state.load(), kPaused);

  state_.stopping.store(1);
  // Once stopping is set, starting is refused as unavailable, and the run state stays paused.
  EXPECT_EQ(api_.SetRunning(true).code, ApiStatus::Code::kUnavailable);
  EXPECT_EQ(state_.run_state.load(), kPaused);
  // The exit's own waits are not a stall.
  clock_.Advance(10 * kApiStalledWorkerSeconds * 1000);
  const ApiGatewayStatus stopping = api_.GatewayStatus();
  EXPECT_TRUE(stopping.stopping);
  EXPECT_EQ(stopping.stalled_seconds, 0);
}

TEST_F(GatewayApiTest, StatusReadsTheStateWordsAndCounters) {
  state_.device_connected.store(1);
  state_.set_device_info({"Acme", "M1", "356938035643809", 101, 64, "roaming"});
  state_.last_send_time.store(1765000000);
  state_.mails_taken.store(3);
  config_.Update([](GatewayConfig& c) {
    c.sent_count = 5;
    c.failed_count = 2;
  });
  const ApiGatewayStatus status = api_.GatewayStatus();
  EXPECT_TRUE(status.device_connected);
  EXPECT_FALSE(status.database_connected);
  EXPECT_EQ(status.imei, "356938035643809");
  // 101 is a charging phone's reading, not a level.
  EXPECT_EQ(status.battery_percent, -1);
  EXPECT_EQ(status.signal_percent, 64);
  EXPECT_EQ(status.network, "roaming");
  EXPECT_EQ(status.sent, 5u);
  EXPECT_EQ(status.failed, 2u);
  EXPECT_EQ(status.last_send_time, 1765000000);
  EXPECT_EQ(status.mails_taken, 3u);
  ApiQueue queue;
  // api_ was built with a null database, so the queue cannot be read and Queue answers
  // kUnavailable.
  EXPECT_EQ(api_.Queue(&queue).code, ApiStatus::Code::kUnavailable);

  // Gone: its last readings are no readings now.
  state_.device_connected.store(0);
  const ApiGatewayStatus gone = api_.GatewayStatus();
  EXPECT_EQ(gone.battery_percent, -1);
  EXPECT_EQ(gone.signal_percent, -1);
  EXPECT_EQ(gone.network, "");
}

}  // namespace
}  // namespace vexlo
