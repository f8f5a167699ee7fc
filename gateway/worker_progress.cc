/*
 * Counts the worker's waits on its clock as progress, and decides from that progress when a
 * watchdog keep-alive is due. Each ProgressClock wait marks the worker as waiting while it runs
 * and bumps the count when it ends. WatchdogKeepAlive compares that count between calls and limits
 * sends to one per gap.
 */
#include "gateway/worker_progress.h"

#include <algorithm>

namespace vexlo {
namespace {

// Counts a wait as alive while it lasts and as progress when it ends.
class WaitMark {
 public:
  // The wait is marked before it begins, so a long wait counts as alive throughout.
  explicit WaitMark(WorkerProgress* progress) : progress_(progress) { progress_->BeginWait(); }
  ~WaitMark() { progress_->EndWait(); }
  WaitMark(const WaitMark&) = delete;
  WaitMark& operator=(const WaitMark&) = delete;

 private:
  WorkerProgress* const progress_;
};

}  // namespace

void ProgressClock::SleepMs(uint32_t ms) {
  WaitMark mark(progress_);
  base_->SleepMs(ms);
}

bool ProgressClock::SleepUnlessStopped(int steps, uint32_t step_ms, const std::stop_token& stop) {
  WaitMark mark(progress_);
  return base_->SleepUnlessStopped(steps, step_ms, stop);
}

int ProgressClock::WaitForDescriptors(pollfd* fds, size_t count, uint32_t timeout_ms) {
  WaitMark mark(progress_);
  return base_->WaitForDescriptors(fds, count, timeout_ms);
}

WatchdogKeepAlive::WatchdogKeepAlive(const WorkerProgress* progress, Clock* clock,
                                     uint32_t min_gap_ms)
    : progress_(progress),
      clock_(clock),
      min_gap_ms_(min_gap_ms),
      seen_count_(progress->count()),
      // As if one was sent a gap ago, so the first is due at once.
      last_sent_ms_(clock->UptimeMs() - min_gap_ms) {}

bool WatchdogKeepAlive::Due(bool exiting) {
  const uint64_t count = progress_->count();
  // Progress is remembered until a keep-alive is actually sent, even if the gap has not yet
  // passed.
  if (count != seen_count_ || progress_->waiting() || exiting) progressed_ = true;
  seen_count_ = count;
  if (!progressed_) return false;
  const uint32_t now = clock_->UptimeMs();
  // Unsigned subtraction survives uptime wrap-around: last 4294967000 and now 200 give a gap of
  // 496.
  if (static_cast<uint32_t>(now - last_sent_ms_) < min_gap_ms_) return false;
  last_sent_ms_ = now;
  progressed_ = false;
  return true;
}

uint32_t KeepAliveGapMs(uint64_t period_us) {
  // A 30 s period gives 7500 ms, clamped to 1000; a 20 ms period gives 5, raised to 10.
  const uint64_t quarter_ms = period_us / 4000;
  return static_cast<uint32_t>(std::clamp<uint64_t>(quarter_ms, 10, 1000));
}

}  // namespace vexlo
