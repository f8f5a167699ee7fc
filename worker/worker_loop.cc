#include "worker/worker_loop.h"

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

bool IsDue(uint32_t tick, uint32_t interval, uint32_t default_interval) {
  // The configuration never holds 0, but a divisor of 0 must not crash the loop.
  if (interval == 0) interval = default_interval;
  return tick % interval == 0;
}

}  // namespace

int WorkerLoop(const std::stop_token& stop, GatewayState* state, GatewayOperations* operations,
               const SharedConfig* config, Clock* clock) {
  if (!operations->StartWorkerThread(stop)) return 0;

  uint32_t tick_count = 0xFFFFFFFFu;
  uint32_t last_tick_ms = 0;
  while (!stop.stop_requested()) {
    // An exit need not wait for the rest of the tick's second: the sleep ends
    // at a stop request.
    for (uint32_t elapsed = clock->UptimeMs() - last_tick_ms; elapsed < kTickMs;
         elapsed = clock->UptimeMs() - last_tick_ms) {
      if (!SleepUnlessStopped(clock, 1, kTickMs - elapsed, stop)) break;
    }
    if (stop.stop_requested()) break;
    last_tick_ms = clock->UptimeMs();
    ++tick_count;
    state->worker_progress.Advance();

    if (state->run_state.load() == kPaused) {
      operations->ShowStatus(kStatusPaused);
      continue;
    }

    // Every step may wait on the device, the database or the mail server: a
    // stop lets no further step begin.
    auto stopped = [&stop] { return stop.stop_requested(); };
    operations->ConnectAll();
    if (stopped()) break;
    if (tick_count % kDeviceRefreshTicks == 0) {
      operations->RefreshDeviceInfo();
      if (stopped()) break;
      operations->SendReports();
      if (stopped()) break;
    }
    if (state->db_connected.load() == 1 &&
        IsDue(tick_count, config->Get().pop3_interval, kDefaultPop3Interval)) {
      operations->PollMailbox();
      if (stopped()) break;
    }
    if (IsDue(tick_count, config->Get().poll_interval, kDefaultPollInterval)) {
      operations->UpdateStatistics();
      if (stopped()) break;
    }
    if (state->db_connected.load() == 1 && state->device_connected.load() == 1) {
      operations->ProcessDeliveryReports();
      if (stopped()) break;
      if (IsDue(tick_count, config->Get().poll_interval, kDefaultPollInterval)) {
        operations->ProcessOutgoing();
        if (stopped()) break;
      }
      if (tick_count % kIncomingTicks == 0) {
        operations->ProcessIncoming();
        if (stopped()) break;
      }
    } else if (state->device_connected.load() == 0) {
      operations->ShowStatus(kStatusDeviceUnreachable);
    } else {
      operations->ShowStatus(kStatusDatabaseUnreachable);
    }
    operations->ShowStatus(state->run_state.load() == kRunning ? kStatusIdle : kStatusPaused);
  }

  operations->StopWorkerThread();
  return 1;
}

}  // namespace vexlo
