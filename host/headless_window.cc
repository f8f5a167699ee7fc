#include "host/headless_window.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gateway/main_window_core.h"
#include "gateway/worker_progress.h"
#include "host/control_server.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/control_socket.h"
#include "platform/file_util.h"
#include "platform/process.h"
#include "settings/information_page.h"
#include "settings/settings_pages.h"

namespace vexlo {
namespace {

// The longest sleep of the window when nothing wakes it: a look now and
// then costs nothing and bounds what a lost wake-up could delay.
constexpr uint32_t kIdleWaitMs = 60'000;

// The four counters of the Information page.
std::string CountersLine(const InformationValues& values) {
  return "Sent: " + std::to_string(values.sent) + ", Received: " + std::to_string(values.received) +
         ", Unsent: " + std::to_string(values.unsent) +
         ", Failed: " + std::to_string(values.failed);
}

}  // namespace

HeadlessWindow::HeadlessWindow(GatewayServer* server, FILE* out) : server_(server), out_(out) {}

void HeadlessWindow::PostCommand(WindowCommand command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
  }
  wake_.Notify();
}

bool HeadlessWindow::RunModal(const std::function<bool()>& poll_stop_signal, int stop_signal_fd) {
  Clock* clock = server_->clock();
  MainWindowCore core(&server_->state(), &server_->config(), server_->config_path(), server_, clock,
                      this);
  exists_.store(true);
  server_->AttachWindow(this);
  SettingsPages pages(server_->MakeSettingsContext(this));
  // The window counts as shown once, at start-up: the pages load their values
  // (a stored poll interval below 60 is raised, the bridge's POP3 time-out
  // becomes 30 s) before the worker's first poll.
  core.Start([&pages] { pages.OnWindowShown(); }, [this] { wake_.Notify(); });

  bool worker_finished = true;
  uint32_t exit_timer_start = 0;
  bool counters_shown = false;
  InformationValues shown;
  std::optional<ControlServer> control;
  if (control_ != nullptr) {
    control.emplace(
        server_, control_,
        ControlServer::Window{[&core] { core.CommandStart(); }, [&core] { core.CommandPause(); },
                              // The values of now, not of the last wake-up.
                              [&pages] { return pages.information().OnTimer(); }, this});
  }
  std::optional<WatchdogKeepAlive> watchdog;
  if (keep_alive_) {
    watchdog.emplace(&server_->state().worker_progress, clock, keep_alive_gap_ms_);
  }
  bool watch_stop_signal = true;
  bool done = false;
  while (!done) {
    // Taken before looking, so that a change made meanwhile wakes the next
    // wait instead of being lost.
    wake_.Clear();
    const InformationValues& now = pages.information().OnTimer();
    if (!counters_shown || now.sent != shown.sent || now.received != shown.received ||
        now.unsent != shown.unsent || now.failed != shown.failed) {
      const std::string counters = CountersLine(now);
      PrintLine(counters);
      UpdateStatusLine(nullptr, &counters);
      counters_shown = true;
      shown = now;
    }
    if (watch_stop_signal && poll_stop_signal && poll_stop_signal()) {
      PostCommand(WindowCommand::kStopAndExit);
      // The descriptor stays readable: it is not waited on again.
      watch_stop_signal = false;
    }
    if (control && !core.exit_timer_active()) control->ServeOne();
    std::deque<WindowCommand> commands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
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
  }
  server_->AttachWindow(nullptr);
  exists_.store(false);
  return worker_finished;
}

void HeadlessWindow::PrintLine(const std::string& text) {
  if (out_ == nullptr) return;
  LocalTime now = server_->clock()->LocalNow();
  std::fprintf(out_, "[%02d-%02d %02d:%02d:%02d] %s\n", now.month, now.day, now.hour, now.minute,
               now.second, text.c_str());
  std::fflush(out_);
}

void HeadlessWindow::ShowStatus(int code, const std::string& text, IconClass icon) {
  (void)code;
  (void)icon;
  PrintLine(text);
  UpdateStatusLine(&text, nullptr);
  // The counters change with the work that the statuses tell of.
  wake_.Notify();
}

void HeadlessWindow::UpdateStatusLine(const std::string* status, const std::string* counters) {
  if (!status_listener_) return;
  // Held while the listener runs, so that two threads' lines arrive in the
  // order they were made.
  std::lock_guard<std::mutex> lock(status_line_mutex_);
  if (status != nullptr) status_text_ = *status;
  if (counters != nullptr) counters_text_ = *counters;
  std::string line = status_text_;
  if (!counters_text_.empty()) line += (line.empty() ? "" : " ") + counters_text_;
  if (line == status_line_) return;
  status_line_ = line;
  status_listener_(line);
}

void HeadlessWindow::ShowErrorBox(const std::string& caption, const std::string& text) {
  std::string flat = text;
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), flat.c_str());
  WriteSystemError(caption + ":", flat);
}

void HeadlessWindow::ShowDeviceInfo(const DeviceInfo& info) {
  PrintLine("Manufacturer: " + info.manufacturer + ", Model: " + info.model +
            ", IMEI: " + info.imei + ", Battery: " + LevelText(info.battery_level) +
            ", Signal: " + LevelText(info.signal_level) +
            ", Network: " + (info.network.empty() ? "unknown" : info.network));
  wake_.Notify();
}

}  // namespace vexlo
