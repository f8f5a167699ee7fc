// The stop-aware sleep that every long wait of the gateway goes through.
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "gtest/gtest.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

TEST(SleepUnlessStoppedTest, EndsAtTheFirstStepAfterAStopRequest) {
  struct Case {
    const char* name;
    int steps;
    int stop_after_sleeps;  // -1: no stop request.
    bool has_stop_word;
    bool expected_result;
    uint64_t expected_slept_ms;
  };
  const Case cases[] = {
      {"no stop", 10, -1, true, true, 1000},
      {"stopped before the first step", 10, 0, true, false, 0},
      {"stopped after three steps", 10, 3, true, false, 300},
      {"stopped during the last step", 10, 10, true, true, 1000},
      {"no stop word", 10, -1, false, true, 1000},
      {"no steps", 0, -1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    std::atomic<uint32_t> stop{c.stop_after_sleeps == 0 ? 1u : 0u};
    int sleeps = 0;
    clock.SetSleepHook([&](uint32_t) {
      if (++sleeps == c.stop_after_sleeps) stop = 1;
    });
    EXPECT_EQ(SleepUnlessStopped(&clock, c.steps, 100, c.has_stop_word ? &stop : nullptr),
              c.expected_result);
    EXPECT_EQ(clock.slept_ms(), c.expected_slept_ms);
  }
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// The real clock sleeps a stop-aware wait in one piece; a stop request with a
// wake ends it at once, not after the sleep.
TEST(RealClockTest, WakeSleepersEndsAStopAwareSleep) {
  std::atomic<uint32_t> stop{0};
  std::atomic<bool> slept_through{true};
  const auto begin = std::chrono::steady_clock::now();
  std::thread sleeper([&] { slept_through = SleepUnlessStopped(RealClock(), 1, 20'000, &stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.store(1);
  RealClock()->WakeSleepers();
  sleeper.join();
  EXPECT_FALSE(slept_through.load());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vexlo
