#include "gateway/worker_progress.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <stop_token>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// A wait on the worker's clock counts as alive while it lasts and as progress
// when it ends; time passes as on the clock beneath.
TEST(ProgressClockTest, AWaitIsAliveWhileItLastsAndProgressWhenItEnds) {
  VirtualClock base;
  WorkerProgress progress;
  ProgressClock clock(&base, &progress);
  bool waiting_inside = false;
  base.SetSleepHook([&](uint32_t) { waiting_inside = progress.waiting(); });

  const uint64_t before = progress.count();
  clock.SleepMs(250);
  EXPECT_TRUE(waiting_inside);
  EXPECT_FALSE(progress.waiting());
  EXPECT_NE(progress.count(), before);
  EXPECT_EQ(clock.UptimeMs(), 250u);

  waiting_inside = false;
  const uint64_t between = progress.count();
  std::stop_source stop;
  EXPECT_TRUE(SleepUnlessStopped(&clock, 3, 100, stop.get_token()));
  EXPECT_TRUE(waiting_inside);
  EXPECT_FALSE(progress.waiting());
  EXPECT_NE(progress.count(), between);
  EXPECT_EQ(base.UptimeMs(), 550u);

  waiting_inside = false;
  const uint64_t last = progress.count();
  pollfd none{-1, POLLIN, 0};
  EXPECT_EQ(clock.WaitForDescriptors(&none, 1, 100), 0);
  EXPECT_TRUE(waiting_inside);
  EXPECT_FALSE(progress.waiting());
  EXPECT_NE(progress.count(), last);
  EXPECT_EQ(base.UptimeMs(), 650u);
  base.SetSleepHook(nullptr);
}

// The keep-alive decision, step by step on virtual time with a gap of one
// second: sent at most once a gap, only after progress, a wait in progress or
// during the exit.
TEST(WatchdogKeepAliveTest, SentOnlyWhileTheWorkerGetsOn) {
  enum class Event { kNone, kAdvance, kBeginWait, kEndWait };
  struct Step {
    uint32_t after_ms;
    Event event;
    bool exiting;
    bool due;
    const char* why;
  };
  const Step steps[] = {
      {0, Event::kNone, false, true, "the start counts as progress"},
      {200, Event::kNone, false, false, "nothing since"},
      {200, Event::kAdvance, false, false, "progress, but within the gap"},
      {600, Event::kNone, false, true, "the progress is remembered until the gap ends"},
      {1000, Event::kNone, false, false, "a worker stuck outside our waits"},
      {5000, Event::kNone, false, false, "still stuck"},
      {0, Event::kBeginWait, false, true, "a wait began"},
      {1000, Event::kNone, false, true, "a long wait is alive"},
      {1000, Event::kNone, false, true, "and alive again"},
      {200, Event::kEndWait, false, false, "its end is progress, within the gap"},
      {800, Event::kNone, false, true, "sent once the gap ended"},
      {1000, Event::kNone, false, false, "stuck again"},
      {1000, Event::kNone, true, true, "the exit has a give-up of its own"},
  };
  VirtualClock clock(4294960000u);  // The counter wraps on the way.
  WorkerProgress progress;
  WatchdogKeepAlive keep_alive(&progress, &clock, 1000);
  for (const Step& step : steps) {
    clock.Advance(step.after_ms);
    switch (step.event) {
      case Event::kNone:
        break;
      case Event::kAdvance:
        progress.Advance();
        break;
      case Event::kBeginWait:
        progress.BeginWait();
        break;
      case Event::kEndWait:
        progress.EndWait();
        break;
    }
    EXPECT_EQ(keep_alive.Due(step.exiting), step.due) << step.why;
  }
}

TEST(KeepAliveGapTest, AQuarterOfThePeriodWithinBounds) {
  struct Case {
    uint64_t period_us;
    uint32_t gap_ms;
  };
  const Case cases[] = {
      {300'000'000, 1000},  // The unit's five minutes.
      {5'000'000, 1000},   {2'000'000, 500}, {100'000, 25}, {1'000, 10}, {0, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepAliveGapMs(c.period_us), c.gap_ms) << c.period_us;
}

}  // namespace
}  // namespace vexlo
