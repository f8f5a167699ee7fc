/*
 * Implements Clock on POSIX: monotonic uptime, nanosleep, poll, and wall time from CLOCK_REALTIME.
 * The base-class waits look and sleep in steps so that a virtual clock moves through them, while
 * PosixClock replaces them with single blocking waits. RealClock hands out one function-local
 * static instance, which is never destroyed before exit.
 */
#include "platform/clock.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <utility>

namespace vexlo {
namespace {

class PosixClock : public Clock {
 public:
  uint32_t UptimeMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // Keeping the low 32 bits makes the counter wrap after about 49.7 days, so callers compare
    // with unsigned differences.
    return static_cast<uint32_t>(ms);
  }

  void SleepMs(uint32_t ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // nanosleep writes the time still left into ts, so a signal interruption resumes only for the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }

  bool SleepUnlessStopped(int steps, uint32_t step_ms, const std::stop_token& stop) override {
    // A token with no stop source can never be stopped, so the plain step loop is enough.
    if (!stop.stop_possible()) return Clock::SleepUnlessStopped(steps, step_ms, stop);
    if (steps <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(steps) * step_ms);
    // One wait for the whole sleep, which the stop request ends: the wait
    // registers its own callback on `stop`, so nothing is shared between
    // sleepers and nobody has to remember to wake them.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is always false, so spurious wakeups just wait again; only the deadline or a
    // stop request ends the wait.
    woken.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }

  int WaitForDescriptors(pollfd* fds, size_t count, uint32_t timeout_ms) override {
    // The addition may wrap; MsUntil's signed difference still measures the time left correctly.
    const uint32_t deadline = UptimeMs() + timeout_ms;
    while (true) {
      // poll() takes a signed int of milliseconds.
      const uint32_t left = MsUntil(this, deadline);
      int ready = poll(fds, count, static_cast<int>(std::min<uint32_t>(left, INT32_MAX)));
      // A signal retries poll with the time that is left rather than the full timeout.
      if (ready >= 0 || errno != EINTR) return ready;
    }
  }

  int64_t EpochSeconds() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  }

  LocalTime LocalNow() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1000000)};
  }
};

}  // namespace

void PinLocalTimeZone() {
  // An existing TZ, even an empty one, is kept.
  if (getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

Clock* RealClock() {
  static PosixClock clock;
  return &clock;
}

bool Clock::SleepUnlessStopped(int steps, uint32_t step_ms, const std::stop_token& stop) {
  for (int step = 0; step < steps; ++step) {
    if (stop.stop_requested()) return false;
    SleepMs(step_ms);
  }
  return true;
}

int Clock::WaitForDescriptors(pollfd* fds, size_t count, uint32_t timeout_ms) {
  const uint32_t deadline = UptimeMs() + timeout_ms;
  while (true) {
    int ready = poll(fds, count, 0);
    // EINTR is treated like nothing ready, and the next look follows after a sleep.
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return ready;
    const uint32_t left = MsUntil(this, deadline);
    if (left == 0) return 0;
    SleepMs(std::min(left, kDescriptorStepMs));
  }
}

uint32_t MsUntil(Clock* clock, uint32_t deadline_ms) {
  // Deadline 5 at uptime 4294967291 gives a difference of 10 after wrapping, so 10 ms are left;
  // differences beyond 2^31 ms read as already passed.
  int32_t left = static_cast<int32_t>(deadline_ms - clock->UptimeMs());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool SleepUnlessStopped(Clock* clock, int steps, uint32_t step_ms, const std::stop_token& stop) {
  return clock->SleepUnlessStopped(steps, step_ms, stop);
}

}  // namespace vexlo
