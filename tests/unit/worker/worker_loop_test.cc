/*
 * Runs WorkerLoop against fake gateway operations and a VirtualClock, then checks which operations
 * ran in each tick, which statuses reached the window, and when on the clock things happened.
 * RecordingOperations adds one string per tick. A tick opens at ConnectAll, or at a Paused status
 * while no tick is running. It closes at an Idle or Paused status, and that close may stop the
 * loop. The loop's stop token comes from the operations' own stop_source. Tests can therefore stop
 * it from inside an operation, from a status, or from a sleep hook of the clock.
 */
#include "worker/worker_loop.h"

#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/null_operations.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// Records the operations the loop runs, per tick, and shows statuses through
// a real StatusReporter. Stops the loop after a given number of ticks.
class RecordingOperations : public GatewayOperations {
 public:
  RecordingOperations(GatewayState* state, Clock* clock, int stop_after_ticks)
      : state_(state), reporter_(state, clock), stop_after_ticks_(stop_after_ticks) {
    // The reporter writes into window_, which is declared before it and so already built; tests
    // read its statuses and texts through window().
    reporter_.set_window(&window_);
  }

  // Passes the loop's token on to the reporter. When start_ok_ is false, the loop returns 0 before
  // any tick.
  bool StartWorkerThread(std::stop_token stop) override {
    reporter_.set_stop(std::move(stop));
    return start_ok_;
  }
  void StopWorkerThread() override { stopped_ = true; }
  // ConnectAll opens each running tick. Marking the tick as running makes a later Paused status
  // only close it, not record a separate paused tick. Clearing connect_db_ or connect_device_
  // leaves that flag of the state unset, as if the database or the device were missing.
  int ConnectAll() override {
    NewTick();
    in_running_tick_ = true;
    Record("connect");
    if (connect_db_) state_->db_connected = 1;
    if (connect_device_) state_->device_connected = 1;
    return 1;
  }
  void RefreshDeviceInfo() override { Record("refresh"); }
  void SendReports() override { Record("reports"); }
  void PollMailbox() override { Record("mailbox"); }
  void UpdateStatistics() override { Record("statistics"); }
  void ProcessDeliveryReports() override {}
  void ProcessOutgoing() override { Record("outgoing"); }
  void ProcessIncoming() override { Record("incoming"); }
  void ShowStatus(int code) override {
    // A Paused status with no tick running is a whole tick of its own ("paused"); inside a running
    // tick it ends that tick, as PauseDuringATickEndsItWithPaused shows.
    if (code == kStatusPaused && !in_running_tick_) {
      NewTick();
      Record("paused");
    }
    reporter_.ShowStatus(code);
    // The end of a tick: stop once enough ticks ran.
    if (code == kStatusIdle || code == kStatusPaused) {
      in_running_tick_ = false;
      // ticks_ already holds the tick now ending, so with stop_after_ticks_ 3 the stop comes at
      // the end of the third tick (index 2).
      if (static_cast<int>(ticks_.size()) >= stop_after_ticks_) RequestStop();
    }
  }
  int DisconnectAll() override { return 1; }

  // The loop's stop, as the window requests it.
  std::stop_token stop() const { return stop_.get_token(); }
  void RequestStop() { stop_.request_stop(); }

  // One string per tick: the operations run, joined by blanks.
  const std::vector<std::string>& ticks() const { return ticks_; }
  testing::RecordingWindow& window() { return window_; }

  bool start_ok_ = true;
  bool stopped_ = false;
  bool connect_db_ = true;
  bool connect_device_ = true;
  // The operation during which a stop is requested, as if by the window.
  std::string stop_during_;

 private:
  void NewTick() { ticks_.emplace_back(); }
  // Needs a tick opened by NewTick first, since it appends to ticks_.back(). When the operation
  // matches stop_during_, the stop is requested right after that operation is recorded.
  void Record(const std::string& operation) {
    std::string& tick = ticks_.back();
    if (!tick.empty()) tick += " ";
    tick += operation;
    if (operation == stop_during_) RequestStop();
  }

  GatewayState* state_;
  testing::RecordingWindow window_;
  StatusReporter reporter_;
  int stop_after_ticks_;
  bool in_running_tick_ = false;
  std::vector<std::string> ticks_;
  std::stop_source stop_;
};

class WorkerLoopTest : public ::testing::Test {
 protected:
  WorkerLoopTest() { state_.run_state = kRunning; }

  GatewayState state_;
  SharedConfig config_;
  VirtualClock clock_{5000};
};

TEST_F(WorkerLoopTest, ScheduleByTickNumber) {
  config_.Update([](GatewayConfig& c) {
    c.poll_interval = 5;
    c.pop3_interval = 300;
  });
  // 301 ticks are numbered 0 to 300, so tick 300, where the mailbox runs again, is included.
  RecordingOperations operations(&state_, &clock_, 301);
  EXPECT_EQ(WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_), 1);
  const auto& ticks = operations.ticks();
  ASSERT_EQ(ticks.size(), 301u);
  // Read off the map: connect runs every tick; statistics and outgoing run every 5th tick; refresh
  // and reports every 10th; incoming every 30th; the mailbox every 300th. Tick 0 runs them all.
  // For example, tick 45 is a multiple of 5 but not of 10 or 30.
  const std::map<int, std::string> expected = {
      {0, "connect refresh reports mailbox statistics outgoing incoming"},
      {1, "connect"},
      {5, "connect statistics outgoing"},
      {10, "connect refresh reports statistics outgoing"},
      {15, "connect statistics outgoing"},
      {29, "connect"},
      {30, "connect refresh reports statistics outgoing incoming"},
      {45, "connect statistics outgoing"},
      {60, "connect refresh reports statistics outgoing incoming"},
      {299, "connect"},
      {300, "connect refresh reports mailbox statistics outgoing incoming"},
  };
  for (const auto& [tick, operations_run] : expected) {
    EXPECT_EQ(ticks[tick], operations_run) << "tick " << tick;
  }
  EXPECT_TRUE(operations.stopped_);
}

TEST_F(WorkerLoopTest, TicksAreOneSecondApart) {
  RecordingOperations operations(&state_, &clock_, 3);
  uint32_t start = clock_.UptimeMs();
  WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_);
  // Three tick waits of 1000 ms (the first one counts from uptime 0, already
  // past) plus the status holds of tick 0 ("Idle." once, 500 ms).
  EXPECT_GE(clock_.UptimeMs() - start, 2000u);
  // The upper bound keeps the loop from waiting a whole extra second beyond the three tick waits
  // and the status hold.
  EXPECT_LT(clock_.UptimeMs() - start, 3500u);
}

// Operations whose ConnectAll keeps the worker busy for a given time of the
// clock, recording when each tick started. Statuses cost nothing here, so that
// work is the whole tick. Stops the loop in its third tick.
class SlowConnectOperations : public testing::NullOperations {
 public:
  SlowConnectOperations(Clock* clock, uint32_t work_ms) : clock_(clock), work_ms_(work_ms) {}

  int ConnectAll() override {
    tick_starts_.push_back(clock_->UptimeMs());
    clock_->SleepMs(work_ms_);
    // Stopping in the third tick leaves exactly three starts, which gives two gaps to check.
    if (tick_starts_.size() == 3) stop_.request_stop();
    return 1;
  }

  std::stop_token stop() const { return stop_.get_token(); }

  const std::vector<uint32_t>& tick_starts() const { return tick_starts_; }

 private:
  Clock* clock_;
  uint32_t work_ms_;
  std::vector<uint32_t> tick_starts_;
  std::stop_source stop_;
};

TEST_F(WorkerLoopTest, TickWaitCountsFromTheStartOfTheTick) {
  struct Case {
    uint32_t work_ms;
    uint32_t min_gap_ms;
    uint32_t max_gap_ms;
  };
  const Case cases[] = {
      // Work shorter than a second: the next tick comes one second after the
      // start of this one, not one second after its end.
      {700, 1000, 1000},
      // Work longer than a second: the next tick follows at once (at most one
      // wait step), and the lost time is not made up.
      {1500, 1500, 1600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("work " + std::to_string(c.work_ms) + " ms");
    GatewayState state;
    state.run_state = kRunning;
    // A fresh state and clock for each case, so that one case's tick starts and elapsed time do
    // not carry into the next.
    VirtualClock clock(5000);
    SlowConnectOperations operations(&clock, c.work_ms);
    WorkerLoop(operations.stop(), &state, &operations, &config_, &clock);
    const std::vector<uint32_t>& starts = operations.tick_starts();
    ASSERT_EQ(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i) {
      // For 700 ms of work the gap must be exactly 1000 ms. For 1500 ms it may be 1500 to 1600 ms,
      // so at most 100 ms of waiting follows overlong work.
      EXPECT_GE(starts[i] - starts[i - 1], c.min_gap_ms) << "tick " << i;
      EXPECT_LE(starts[i] - starts[i - 1], c.max_gap_ms) << "tick " << i;
    }
  }
}

TEST_F(WorkerLoopTest, PausedTicksAdvanceTheCount) {
  state_.run_state = kPaused;
  int paused_ticks = 0;
  RecordingOperations operations(&state_, &clock_, 1000);
  // The hook runs at each sleep of the clock. paused_ticks makes the resume happen once, when the
  // third paused tick has been recorded.
  clock_.SetSleepHook([&](uint32_t) {
    // Resume after three paused ticks (ticks 0, 1, 2).
    if (state_.run_state == kPaused && operations.ticks().size() == 3 && ++paused_ticks == 1) {
      state_.run_state = kRunning;
    }
    if (operations.ticks().size() >= 9) operations.RequestStop();
  });
  WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_);
  const auto& ticks = operations.ticks();
  ASSERT_GE(ticks.size(), 9u);
  EXPECT_EQ(ticks[0], "paused");
  EXPECT_EQ(ticks[2], "paused");
  // Paused ticks 0 to 2 still count. The first running tick is tick 3, which is not a multiple of
  // 5, and tick 5 runs statistics and outgoing as in a loop that never paused.
  EXPECT_EQ(ticks[3], "connect");  // Tick 3: nothing periodic.
  EXPECT_EQ(ticks[5], "connect statistics outgoing");
}

TEST_F(WorkerLoopTest, DatabaseMissingSkipsPipelinesAndSaysSo) {
  RecordingOperations operations(&state_, &clock_, 2);
  operations.connect_db_ = false;
  WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_);
  // Without a database, tick 0 still runs connect, refresh, reports and statistics, but skips
  // mailbox, outgoing and incoming.
  EXPECT_EQ(operations.ticks()[0], "connect refresh reports statistics");
  EXPECT_EQ(operations.ticks()[1], "connect");
  std::vector<std::string> texts = operations.window().status_texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Unable to connect to database.");
  EXPECT_EQ(texts[1], "Idle.");
  // The Idle status that follows the database error keeps the error icon.
  EXPECT_EQ(operations.window().statuses()[1].icon, IconClass::kError);
}

TEST_F(WorkerLoopTest, DeviceMissingIsReportedBeforeIdle) {
  RecordingOperations operations(&state_, &clock_, 1);
  operations.connect_device_ = false;
  WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_);
  // Without the device only outgoing and incoming are skipped; the mailbox still runs.
  EXPECT_EQ(operations.ticks()[0], "connect refresh reports mailbox statistics");
  std::vector<std::string> texts = operations.window().status_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Unable to connect to GSM device.");
  EXPECT_EQ(texts[1], "Idle.");
}

TEST_F(WorkerLoopTest, PauseDuringATickEndsItWithPaused) {
  struct PausingOperations : RecordingOperations {
    using RecordingOperations::RecordingOperations;
    void ProcessIncoming() override {
      RecordingOperations::ProcessIncoming();
      paused_state->run_state = kPaused;
    }
    GatewayState* paused_state = nullptr;
  } pausing(&state_, &clock_, 1);
  pausing.paused_state = &state_;
  WorkerLoop(pausing.stop(), &state_, &pausing, &config_, &clock_);
  EXPECT_EQ(pausing.window().status_texts().back(), "Paused.");
}

TEST_F(WorkerLoopTest, ZeroIntervalsNeverDivideByZero) {
  config_.Update([](GatewayConfig& c) {
    c.poll_interval = 0;
    c.pop3_interval = 0;
  });
  RecordingOperations operations(&state_, &clock_, 6);
  WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_);
  // With both intervals at 0, the loop must still run, and tick 5 runs the same operations as with
  // poll_interval 5.
  EXPECT_EQ(operations.ticks()[5], "connect statistics outgoing");
}

TEST_F(WorkerLoopTest, FailedThreadStartDoesNoWork) {
  RecordingOperations operations(&state_, &clock_, 1);
  operations.start_ok_ = false;
  EXPECT_EQ(WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_), 0);
  EXPECT_TRUE(operations.ticks().empty());
}

TEST_F(WorkerLoopTest, StopDuringTheTickWaitLeavesWithinOneStep) {
  RecordingOperations operations(&state_, &clock_, 1000);
  uint64_t stop_at = 0;
  clock_.SetSleepHook([&](uint32_t) {
    // At the first sleep after the second tick has opened, the hook notes the time slept so far
    // and stops the loop. Afterwards the loop may sleep at most 100 ms more.
    if (operations.ticks().size() == 2 && stop_at == 0) {
      stop_at = clock_.slept_ms();
      operations.RequestStop();
    }
  });
  WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_);
  EXPECT_EQ(operations.ticks().size(), 2u);
  EXPECT_LE(clock_.slept_ms() - stop_at, 100u);
}

TEST_F(WorkerLoopTest, StopDuringAStepStartsNoFurtherStep) {
  const struct {
    const char* step;
    const char* ran;
  } cases[] = {
      {"connect", "connect"},
      {"refresh", "connect refresh"},
      {"reports", "connect refresh reports"},
      {"mailbox", "connect refresh reports mailbox"},
      {"statistics", "connect refresh reports mailbox statistics"},
      {"outgoing", "connect refresh reports mailbox statistics outgoing"},
      {"incoming", "connect refresh reports mailbox statistics outgoing incoming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    GatewayState state;
    state.run_state = kRunning;
    // Each case gets its own state and operations but shares clock_, whose time keeps running from
    // case to case.
    RecordingOperations operations(&state, &clock_, 1000);
    operations.stop_during_ = c.step;
    EXPECT_EQ(WorkerLoop(operations.stop(), &state, &operations, &config_, &clock_), 1);
    EXPECT_EQ(operations.ticks(), std::vector<std::string>{c.ran});
    // The tick ends where it was: no closing status either.
    EXPECT_TRUE(operations.window().status_texts().empty());
  }
}

TEST_F(WorkerLoopTest, StopRequestedBeforeStartLeavesAtOnce) {
  RecordingOperations operations(&state_, &clock_, 1);
  operations.RequestStop();
  EXPECT_EQ(WorkerLoop(operations.stop(), &state_, &operations, &config_, &clock_), 1);
  EXPECT_TRUE(operations.ticks().empty());
  // Even when the stop comes before any tick, the loop still calls StopWorkerThread and returns 1.
  EXPECT_TRUE(operations.stopped_);
}

}  // namespace
}  // namespace vexlo
