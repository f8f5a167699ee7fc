// ConsoleWindow: the window of a gateway without a display. It prints each
// status change and the device values with a time stamp (to standard output
// in -app mode), writes message boxes to standard error and the system log,
// and keeps the one-line summary that the service manager shows.
#ifndef VEXLO_HOST_CONSOLE_WINDOW_H_
#define VEXLO_HOST_CONSOLE_WINDOW_H_

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "gateway/window_port.h"
#include "platform/thread_annotations.h"
#include "settings/information_page.h"

namespace vexlo {

class Clock;

class ConsoleWindow : public WindowPort {
 public:
  // `clock` stamps the lines and must outlive the window. Lines go to `out`
  // when it is not null.
  ConsoleWindow(Clock* clock, FILE* out);

  // Also hands the status line to `listener` (the service manager's status
  // line under systemd): the status text followed by the counters of the
  // Information page once they are known ("Idle. Sent: 1, Received: 0,
  // Unsent: 0, Failed: 0"), again whenever either changes. Called from the
  // worker thread as well; set it before the worker starts.
  void set_status_listener(std::function<void(const std::string&)> listener) {
    status_listener_ = std::move(listener);
  }
  // Called after every status and device change, from the worker thread:
  // the loop that shows the counters wakes for it. Set it before the worker
  // starts.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  void set_exists(bool exists) { exists_.store(exists); }

  // Prints the four counters of the Information page when they differ from
  // the last ones printed (the first time always).
  void ShowCounters(const InformationValues& values);

  // WindowPort.
  bool Exists() const override { return exists_.load(); }
  void ShowStatus(int code, const std::string& text, IconClass icon) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void ShowDeviceInfo(const DeviceInfo& info) override;

 private:
  void PrintLine(const std::string& text);
  // Hands the status line to the listener when the status text or the
  // counters (either may be null: unchanged) changed it.
  void UpdateStatusLine(const std::string* status, const std::string* counters)
      EXCLUDES(status_line_mutex_);
  void NotifyChange() {
    if (on_change_) on_change_();
  }

  Clock* const clock_;
  FILE* const out_;
  std::atomic<bool> exists_{false};
  std::function<void(const std::string&)> status_listener_;
  std::function<void()> on_change_;
  // The counters printed last; the service loop's thread only.
  bool counters_shown_ = false;
  InformationValues shown_;
  // Held while the listener runs, so that two threads' lines arrive in the
  // order they were made.
  Mutex status_line_mutex_;
  std::string status_text_ GUARDED_BY(status_line_mutex_);
  std::string counters_text_ GUARDED_BY(status_line_mutex_);
  std::string status_line_ GUARDED_BY(status_line_mutex_);
};

}  // namespace vexlo

#endif  // VEXLO_HOST_CONSOLE_WINDOW_H_
