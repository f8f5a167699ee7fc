// The main window where there is no display: the same start-up, commands and
// exit sequence as the desktop window, with status changes written to standard
// output (in -app mode) and message boxes to standard error and the system log.
#ifndef VEXLO_HOST_HEADLESS_WINDOW_H_
#define VEXLO_HOST_HEADLESS_WINDOW_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "gateway/window_port.h"
#include "platform/wake_event.h"

namespace vexlo {

class ControlListener;
class GatewayServer;

// Menu commands of the window, by their command numbers.
enum class WindowCommand : int {
  kStopAndExit = 32772,
  kStart = 32773,
  kPause = 32774,
  kConfiguration = 32775,
};

class HeadlessWindow : public WindowPort {
 public:
  // `server` must outlive the window. Status lines go to `out` when it is not
  // null.
  HeadlessWindow(GatewayServer* server, FILE* out);

  // Also hands the status line to `listener` (the service manager's status
  // line under systemd): the status text followed by the counters of the
  // Information page once they are known ("Idle. Sent: 1, Received: 0,
  // Unsent: 0, Failed: 0"), again whenever either changes. Called from the
  // worker thread as well; set it before RunModal.
  void set_status_listener(std::function<void(const std::string&)> listener) {
    status_listener_ = std::move(listener);
  }

  // Calls `send` from the window's loop, at most every `gap_ms`, while the
  // worker gets on (see WatchdogKeepAlive): the keep-alives of the service
  // manager's watchdog. Set it before RunModal.
  void set_keep_alive(uint32_t gap_ms, std::function<void()> send) {
    keep_alive_gap_ms_ = gap_ms;
    keep_alive_ = std::move(send);
  }

  // Serves the control channel from the window's loop: the `start`, `pause`,
  // `status` and `set` requests of vexlo-config. `listener` must outlive
  // RunModal; set it before.
  void set_control(ControlListener* listener) { control_ = listener; }

  // Posts a command; thread safe (a signal or the service stop uses it).
  void PostCommand(WindowCommand command);

  // Runs the window until the exit sequence ends. The window sleeps until
  // something needs it: a status or device change of the worker, a posted
  // command, a control request, the worker's end, the exit timer or a
  // keep-alive that is due. `stop_signal_fd` (-1: none) is readable once a
  // stop signal arrived; `poll_stop_signal` is then asked whether to issue
  // "Stop && Exit..." (true), at most once. Without a descriptor it is
  // asked at every wake-up.
  // Returns false when the exit gave up waiting for the worker, which may then
  // still be running.
  bool RunModal(const std::function<bool()>& poll_stop_signal, int stop_signal_fd = -1);

  // WindowPort.
  bool Exists() const override { return exists_.load(); }
  void ShowStatus(int code, const std::string& text, IconClass icon) override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  void ShowDeviceInfo(const DeviceInfo& info) override;

 private:
  void PrintLine(const std::string& text);
  // Hands the status line to the listener when the status text or the
  // counters (either may be null: unchanged) changed it.
  void UpdateStatusLine(const std::string* status, const std::string* counters);

  GatewayServer* const server_;
  FILE* const out_;
  // Wakes the loop: posted commands, the worker's statuses and end.
  WakeEvent wake_;
  std::atomic<bool> exists_{false};
  std::mutex mutex_;
  std::deque<WindowCommand> commands_;
  std::function<void(const std::string&)> status_listener_;
  std::mutex status_line_mutex_;
  std::string status_text_;
  std::string counters_text_;
  std::string status_line_;
  ControlListener* control_ = nullptr;
  uint32_t keep_alive_gap_ms_ = 0;
  std::function<void()> keep_alive_;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_HEADLESS_WINDOW_H_
