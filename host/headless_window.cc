#include "host/headless_window.h"

#include <cstdio>
#include <optional>
#include <string>

#include "gateway/main_window_core.h"
#include "gateway/worker_progress.h"
#include "host/control_server.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/process.h"
#include "settings/information_page.h"
#include "settings/settings_pages.h"

namespace vexlo {
namespace {

// While the exit sequence waits for the worker, the window looks at it this
// often; otherwise it sleeps until its Information timer's next event.
constexpr uint32_t kExitStepMs = 100;

// The four counters of the Information page.
std::string CountersLine(const InformationValues& values) {
  return "Sent: " + std::to_string(values.sent) + ", Received: " + std::to_string(values.received) +
         ", Unsent: " + std::to_string(values.unsent) +
         ", Failed: " + std::to_string(values.failed);
}

}  // namespace

HeadlessWindow::HeadlessWindow(GatewayServer* server, FILE* out) : server_(server), out_(out) {}

void HeadlessWindow::PostCommand(WindowCommand command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(command);
}

bool HeadlessWindow::RunModal(const std::function<bool()>& poll_stop_signal) {
  Clock* clock = server_->clock();
  MainWindowCore core(&server_->state(), &server_->config(), server_->config_path(), server_, clock,
                      this);
  exists_.store(true);
  server_->AttachWindow(this);
  SettingsPages pages(server_->MakeSettingsContext(this));
  // The window counts as shown once, at start-up: the pages load their values
  // (a stored poll interval below 60 is raised, the bridge's POP3 time-out
  // becomes 30 s) before the worker's first poll.
  core.Start([&pages] { pages.OnWindowShown(); });

  bool worker_finished = true;
  uint32_t exit_timer_start = 0;
  uint32_t information_timer_start = clock->UptimeMs();
  bool counters_shown = false;
  InformationValues shown;
  std::optional<ControlServer> control;
  if (control_ != nullptr) {
    control.emplace(
        server_, control_,
        ControlServer::Window{[&core] { core.CommandStart(); }, [&core] { core.CommandPause(); },
                              [&pages] { return pages.information().values(); }, this});
  }
  std::optional<WatchdogKeepAlive> watchdog;
  if (keep_alive_) {
    watchdog.emplace(&server_->state().worker_progress, clock, keep_alive_gap_ms_);
  }
  bool done = false;
  while (!done) {
    if (static_cast<uint32_t>(clock->UptimeMs() - information_timer_start) >=
        static_cast<uint32_t>(kInformationTimerMs)) {
      information_timer_start = clock->UptimeMs();
      const InformationValues& now = pages.information().OnTimer();
      if (!counters_shown || now.sent != shown.sent || now.received != shown.received ||
          now.unsent != shown.unsent || now.failed != shown.failed) {
        const std::string counters = CountersLine(now);
        PrintLine(counters);
        UpdateStatusLine(nullptr, &counters);
        counters_shown = true;
        shown = now;
      }
    }
    if (poll_stop_signal && poll_stop_signal()) PostCommand(WindowCommand::kStopAndExit);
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
    if (core.exit_timer_active()) {
      clock->SleepMs(kExitStepMs);
    } else {
      // An idle gateway wakes the window five times a second, not ten: a stop
      // signal or a posted command is seen within one timer period.
      const uint32_t since = clock->UptimeMs() - information_timer_start;
      if (since < static_cast<uint32_t>(kInformationTimerMs)) {
        clock->SleepMs(kInformationTimerMs - since);
      }
    }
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
}

}  // namespace vexlo
