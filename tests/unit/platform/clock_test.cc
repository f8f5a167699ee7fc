// The stop-aware sleep that every long wait of the gateway goes through.
#include "platform/clock.h"

#include <atomic>
#include <cstdint>

#include "gtest/gtest.h"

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
