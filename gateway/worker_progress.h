// Whether the worker thread is getting on, for the service manager's watchdog.
// A hang is the worker stuck where no code of ours runs: inside the phone
// library on a modem that stopped answering, inside a database driver whose
// server stopped answering. Each tick, each status shown and each wait on the
// worker's clock counts as progress, and a wait in progress counts as alive
// for as long as it lasts: our waits end by their own deadlines.
#ifndef VEXLO_GATEWAY_WORKER_PROGRESS_H_
#define VEXLO_GATEWAY_WORKER_PROGRESS_H_

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace vexlo {

// Written by the worker, read by the window thread.
class WorkerProgress {
 public:
  void Advance() { count_.fetch_add(1); }
  void BeginWait() { waits_.fetch_add(1); }
  void EndWait() {
    count_.fetch_add(1);
    waits_.fetch_sub(1);
  }

  // Grows with every step of progress; compare for inequality only.
  uint64_t count() const { return count_.load(); }
  bool waiting() const { return waits_.load() > 0; }

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<int> waits_{0};
};

// The worker's clock: the base clock, whose waits count as the worker's
// progress.
class ProgressClock : public Clock {
 public:
  // Both must outlive the clock.
  ProgressClock(Clock* base, WorkerProgress* progress) : base_(base), progress_(progress) {}

  uint32_t UptimeMs() override { return base_->UptimeMs(); }
  void SleepMs(uint32_t ms) override;
  LocalTime LocalNow() override { return base_->LocalNow(); }
  int64_t EpochSeconds() override { return base_->EpochSeconds(); }
  bool SleepUnlessStopped(int steps, uint32_t step_ms, const std::stop_token& stop) override;
  // The base clock's wait, in one poll() on the real clock.
  int WaitForDescriptors(pollfd* fds, size_t count, uint32_t timeout_ms) override;

 private:
  Clock* const base_;
  WorkerProgress* const progress_;
};

// Decides when the window thread sends the service manager a keep-alive:
// at most every `min_gap_ms`, and only when the worker got on since the last
// one, or while the exit runs (bounded by its own give-up).
class WatchdogKeepAlive {
 public:
  // `progress` and `clock` must outlive the object.
  WatchdogKeepAlive(const WorkerProgress* progress, Clock* clock, uint32_t min_gap_ms);

  // Called often (each event of the window's loop); true when a keep-alive
  // is to be sent now.
  bool Due(bool exiting);

 private:
  const WorkerProgress* const progress_;
  Clock* const clock_;
  const uint32_t min_gap_ms_;
  uint64_t seen_count_;
  bool progressed_ = true;  // The start counts as progress.
  uint32_t last_sent_ms_;
};

// The gap between keep-alives for a watchdog of `period_us`: a quarter of
// it, at most a second, at least 10 ms.
uint32_t KeepAliveGapMs(uint64_t period_us);

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_WORKER_PROGRESS_H_
