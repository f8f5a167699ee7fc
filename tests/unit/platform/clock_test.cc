// The stop-aware sleep that every long wait of the gateway goes through.
#include "platform/clock.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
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
    std::stop_source stop;
    if (c.stop_after_sleeps == 0) stop.request_stop();
    int sleeps = 0;
    clock.SetSleepHook([&](uint32_t) {
      if (++sleeps == c.stop_after_sleeps) stop.request_stop();
    });
    EXPECT_EQ(SleepUnlessStopped(&clock, c.steps, 100,
                                 c.has_stop_word ? stop.get_token() : std::stop_token()),
              c.expected_result);
    EXPECT_EQ(clock.slept_ms(), c.expected_slept_ms);
  }
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// The real clock sleeps a stop-aware wait in one piece; the stop request
// ends it at once, not after the sleep, for every sleeper on the token.
TEST(RealClockTest, AStopRequestEndsEveryStopAwareSleep) {
  std::stop_source stop;
  std::atomic<int> slept_through{0};
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 2; ++i) {
    sleepers.emplace_back([&] {
      if (SleepUnlessStopped(RealClock(), 1, 20'000, stop.get_token())) ++slept_through;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.request_stop();
  for (std::thread& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(slept_through.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  // A sleep that begins after the request does not sleep at all.
  EXPECT_FALSE(SleepUnlessStopped(RealClock(), 1, 20'000, stop.get_token()));
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end = FileDescriptor(fds[0]);
      write_end = FileDescriptor(fds[1]);
    }
  }
  FileDescriptor read_end;
  FileDescriptor write_end;
};

// On virtual time a descriptor wait moves the clock: it ends with the
// descriptor's readiness or exactly at its time-out.
TEST(WaitForDescriptorsTest, VirtualTimeEndsAtReadinessOrTimeout) {
  struct Case {
    const char* name;
    int write_after_ms;  // -1: never written.
    int expected_ready;
    uint64_t expected_slept_ms;
  };
  const Case cases[] = {
      {"already readable", 0, 1, 0},
      {"readable after 250 ms", 250, 1, 250},
      {"never readable", -1, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    Pipe pipe;
    ASSERT_TRUE(pipe.read_end.valid());
    if (c.write_after_ms == 0) {
      ASSERT_EQ(write(pipe.write_end.get(), "x", 1), 1);
    }
    clock.SetSleepHook([&](uint32_t) {
      if (c.write_after_ms > 0 && clock.slept_ms() == static_cast<uint64_t>(c.write_after_ms)) {
        ASSERT_EQ(write(pipe.write_end.get(), "x", 1), 1);
      }
    });
    pollfd waiting{pipe.read_end.get(), POLLIN, 0};
    EXPECT_EQ(clock.WaitForDescriptors(&waiting, 1, 1000), c.expected_ready);
    EXPECT_EQ(clock.slept_ms(), c.expected_slept_ms);
    EXPECT_EQ((waiting.revents & POLLIN) != 0, c.expected_ready == 1);
  }
}

// The real clock waits in one poll: a write from another thread ends a long
// wait early, and a short one runs out with 0.
TEST(RealClockTest, WaitForDescriptorsEndsWhenReadyOrAtTheTimeout) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.valid());
  pollfd waiting{pipe.read_end.get(), POLLIN, 0};
  EXPECT_EQ(RealClock()->WaitForDescriptors(&waiting, 1, 20), 0);

  const auto begin = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(pipe.write_end.get(), "x", 1), 1);
  });
  EXPECT_EQ(RealClock()->WaitForDescriptors(&waiting, 1, 20'000), 1);
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vexlo
