#include "host/service_loop.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "gateway/worker_progress.h"
#include "host/console_window.h"
#include "host/control_server.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/control_socket.h"
#include "settings/information_page.h"
#include "settings/settings_pages.h"
#include "worker/main_window_core.h"

namespace vexlo {
namespace {

// The longest sleep of the loop when nothing wakes it: a look now and then
// costs nothing and bounds what a lost wake-up could delay.
constexpr uint32_t kIdleWaitMs = 60'000;

}  // namespace

ServiceLoop::ServiceLoop(GatewayServer* server, ConsoleWindow* console)
    : server_(server), console_(console) {}

void ServiceLoop::PostCommand(WindowCommand command) {
  {
    MutexLock lock(&mutex_);
    commands_.push_back(command);
  }
  wake_.Notify();
}

bool ServiceLoop::Run(const std::function<bool()>& poll_stop_signal, int stop_signal_fd) {
  Clock* clock = server_->clock();
  MainWindowCore core(&server_->state(), &server_->config(), server_->config_path(), server_, clock,
                      console_);
  console_->set_exists(true);
  console_->set_on_change([this] { wake_.Notify(); });
  server_->AttachWindow(console_);
  SettingsPages pages(server_->MakeSettingsContext(console_));
  // The window counts as shown once, at start-up: the pages load their values
  // (a stored poll interval below 60 is raised, the bridge's POP3 time-out
  // becomes 30 s) before the worker's first poll.
  core.Start([&pages] { pages.OnWindowShown(); }, [this] { wake_.Notify(); });

  bool worker_finished = true;
  uint32_t exit_timer_start = 0;
  std::optional<ControlServer> control;
  if (control_ != nullptr) {
    control.emplace(
        server_, control_,
        ControlServer::Window{[&core] { core.CommandStart(); }, [&core] { core.CommandPause(); },
                              // The values of now, not of the last wake-up.
                              [&pages] { return pages.information().OnTimer(); }, console_});
  }
  std::optional<WatchdogKeepAlive> watchdog;
  if (keep_alive_) {
    watchdog.emplace(&server_->state().worker_progress, clock, keep_alive_gap_ms_);
  }
  bool watch_stop_signal = true;
  bool done = false;
  bool woken = false;
  while (!done) {
    // Taken before looking, so that a change made meanwhile wakes the next
    // wait instead of being lost.
    wake_.Clear();
    // Not before the first wake-up: the worker's first status comes first,
    // as on the window, whose Information timer first fires 200 ms in.
    if (woken) console_->ShowCounters(pages.information().OnTimer());
    if (watch_stop_signal && poll_stop_signal && poll_stop_signal()) {
      PostCommand(WindowCommand::kStopAndExit);
      // The descriptor stays readable: it is not waited on again.
      watch_stop_signal = false;
    }
    if (control && !core.exit_timer_active()) control->ServeOne();
    std::deque<WindowCommand> commands;
    {
      MutexLock lock(&mutex_);
      commands.swap(commands_);
    }
    for (WindowCommand command : commands) {
      switch (command) {
        case WindowCommand::kStopAndExit:
          if (core.CommandStopAndExit()) exit_timer_start = clock->UptimeMs();
          break;
        case WindowCommand::kStart:
          core.CommandStart();
          break;
        case WindowCommand::kPause:
          core.CommandPause();
          break;
        case WindowCommand::kConfiguration:
          break;  // Nothing to show without a display.
      }
    }
    if (core.CheckWorkerFinished() == MainWindowCore::ExitStep::kDisconnected) {
      done = true;
    } else if (core.exit_timer_active() &&
               static_cast<uint32_t>(clock->UptimeMs() - exit_timer_start) >= kExitTimerMs) {
      exit_timer_start += kExitTimerMs;
      switch (core.OnExitTimer()) {
        case MainWindowCore::ExitStep::kWaiting:
          break;
        case MainWindowCore::ExitStep::kDisconnected:
          done = true;
          break;
        case MainWindowCore::ExitStep::kGaveUp:
          worker_finished = false;
          done = true;
          break;
      }
    }
    if (done) break;
    if (watchdog && watchdog->Due(core.exit_timer_active())) keep_alive_();

    // Sleep until something needs the window.
    uint32_t wait_ms = kIdleWaitMs;
    if (!wake_.valid()) wait_ms = kInformationTimerMs;  // Nothing would wake it.
    if (core.exit_timer_active()) {
      wait_ms = std::min(wait_ms, MsUntil(clock, exit_timer_start + kExitTimerMs));
    }
    if (watchdog) wait_ms = std::min(wait_ms, keep_alive_gap_ms_);
    std::vector<pollfd> fds;
    if (wake_.valid()) fds.push_back({wake_.fd(), POLLIN, 0});
    const bool stop_signal_watched = watch_stop_signal && stop_signal_fd >= 0;
    if (stop_signal_watched) fds.push_back({stop_signal_fd, POLLIN, 0});
    if (!stop_signal_watched && watch_stop_signal && poll_stop_signal) {
      wait_ms = std::min(wait_ms, static_cast<uint32_t>(kInformationTimerMs));
    }
    if (control && !core.exit_timer_active() && control_->fd() >= 0) {
      fds.push_back({control_->fd(), POLLIN, 0});
    }
    clock->WaitForDescriptors(fds.data(), fds.size(), wait_ms);
    woken = true;
  }
  server_->AttachWindow(nullptr);
  console_->set_exists(false);
  return worker_finished;
}

}  // namespace vexlo
