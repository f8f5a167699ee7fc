/*
 * Prints the gateway's statuses, device values and Information counters as time-stamped lines, and
 * sends message boxes to standard error and the system log. It also assembles a one-line summary
 * from the latest status text and counters. The summary goes to the listener only when that line
 * changes, under a mutex because both the worker and the service loop update it. Status and device
 * changes call on_change afterwards so that the counters get refreshed.
 */
#include "host/console_window.h"

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"

namespace vexlo {
namespace {

// The four counters of the Information page.
std::string CountersLine(const InformationValues& values) {
  return "Sent: " + std::to_string(values.sent) + ", Received: " + std::to_string(values.received) +
         ", Unsent: " + std::to_string(values.unsent) +
         ", Failed: " + std::to_string(values.failed);
}

}  // namespace

ConsoleWindow::ConsoleWindow(Clock* clock, FILE* out) : clock_(clock), out_(out) {}

void ConsoleWindow::ShowCounters(const InformationValues& values) {
  // Comparing the four fields suppresses reprinting identical counters on every refresh.
  if (counters_shown_ && values.sent == shown_.sent && values.received == shown_.received &&
      values.unsent == shown_.unsent && values.failed == shown_.failed) {
    return;
  }
  const std::string counters = CountersLine(values);
  PrintLine(counters);
  // Only the counters part changes; the stored status text is kept.
  UpdateStatusLine(nullptr, &counters);
  counters_shown_ = true;
  shown_ = values;
}

void ConsoleWindow::PrintLine(const std::string& text) {
  if (out_ == nullptr) return;
  LocalTime now = clock_->LocalNow();
  std::fprintf(out_, "[%02d-%02d %02d:%02d:%02d] %s\n", now.month, now.day, now.hour, now.minute,
               now.second, text.c_str());
  std::fflush(out_);
}

void ConsoleWindow::ShowStatus(int code, const std::string& text, IconClass icon) {
  (void)code;
  (void)icon;
  PrintLine(text);
  UpdateStatusLine(&text, nullptr);
  // The counters change with the work that the statuses tell of.
  NotifyChange();
}

void ConsoleWindow::UpdateStatusLine(const std::string* status, const std::string* counters) {
  // Without a listener, neither part is stored, so a listener set later starts from empty texts.
  if (!status_listener_) return;
  MutexLock lock(&status_line_mutex_);
  if (status != nullptr) status_text_ = *status;
  if (counters != nullptr) counters_text_ = *counters;
  std::string line = status_text_;
  // For example, "Idle." and "Sent: 1, Received: 0, Unsent: 0, Failed: 0" join with one space.
  // Either part alone stands without it.
  if (!counters_text_.empty()) line += (line.empty() ? "" : " ") + counters_text_;
  // An unchanged line is not handed on again, so a repeated status or identical counters send
  // nothing.
  if (line == status_line_) return;
  status_line_ = line;
  status_listener_(line);
}

void ConsoleWindow::ShowErrorBox(const std::string& caption, const std::string& text) {
  std::string flat = text;
  for (char& c : flat) {
    // Line breaks become spaces so that each box is one line on standard error and in the log.
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), flat.c_str());
  WriteSystemError(caption + ":", flat);
}

void ConsoleWindow::ShowDeviceInfo(const DeviceInfo& info) {
  PrintLine("Manufacturer: " + info.manufacturer + ", Model: " + info.model +
            ", IMEI: " + info.imei + ", Battery: " + LevelText(info.battery_level) +
            ", Signal: " + LevelText(info.signal_level) +
            ", Network: " + (info.network.empty() ? "unknown" : info.network));
  NotifyChange();
}

}  // namespace vexlo
