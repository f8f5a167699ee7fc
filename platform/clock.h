// Time for everything that waits: the millisecond uptime counter, sleeping and
// the local wall clock. Every wait of the gateway goes through a Clock so that
// tests can run on virtual time.
#ifndef VEXLO_PLATFORM_CLOCK_H_
#define VEXLO_PLATFORM_CLOCK_H_

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <stop_token>

namespace vexlo {

// A broken-down local time. month 1..12, day 1..31, hour 0..23.
struct LocalTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Thread safe.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 2^32 like the kernel's
  // 32-bit tick counter; compare with unsigned differences only.
  virtual uint32_t UptimeMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual LocalTime LocalNow() = 0;
  // Seconds since 1970-01-01 UTC of the wall clock, which may be set back.
  virtual int64_t EpochSeconds() = 0;

  // Waits until one of `fds` is ready for its events, or `timeout_ms` has
  // passed: poll()'s result (the ready count, 0 on the time-out, -1 with
  // errno on an error), with each revents set. This one looks at the
  // descriptors without waiting and sleeps kDescriptorStepMs steps on the
  // clock between looks, so that a virtual clock moves through the wait;
  // the real clock waits in one poll().
  virtual int WaitForDescriptors(pollfd* fds, size_t count, uint32_t timeout_ms);
  static constexpr uint32_t kDescriptorStepMs = 10;

  // Sleeps `steps` times `step_ms` unless `stop` is requested; see the free
  // SleepUnlessStopped. This one looks at `stop` before every step; the real
  // clock sleeps the whole time in one wait that the stop request ends.
  virtual bool SleepUnlessStopped(int steps, uint32_t step_ms, const std::stop_token& stop);
};

// Call once at start, before any thread: when TZ is unset, sets it to the
// system's zone file, so that the C library reads that file once instead of
// looking at it again at every localtime() and mktime() (the phone library
// calls them for each dated line of its log). A change of the system's time
// zone then takes effect at the next start.
void PinLocalTimeZone();

// The process-wide real clock (CLOCK_MONOTONIC, localtime_r). Never deleted.
Clock* RealClock();

// Milliseconds from now to the uptime `deadline_ms` on `clock`; 0 once it has
// passed (the counter may wrap between the two).
uint32_t MsUntil(Clock* clock, uint32_t deadline_ms);

// Sleeps `steps` times `step_ms` on `clock` unless `stop` is requested: then
// the sleep ends at once and the result is false. True when every step was
// slept. A token without a stop source never stops. This is how every long
// wait of the gateway stays responsive to an exit.
bool SleepUnlessStopped(Clock* clock, int steps, uint32_t step_ms, const std::stop_token& stop);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_CLOCK_H_
