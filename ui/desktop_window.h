// The desktop window: the composition of the main window's pieces on Qt.
// The toolkit-free start-up and exit sequence (MainWindowCore), the settings
// pages (SettingsPages), the dialog, the tray icon, the hot key and the
// window's timers. It is also the window port of the gateway: what the
// worker thread shows is left in a mailbox that the window thread empties
// every 100 ms, so the worker never waits for the window and the window
// never waits for the worker.
#ifndef VEXLO_UI_DESKTOP_WINDOW_H_
#define VEXLO_UI_DESKTOP_WINDOW_H_

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/window_port.h"
#include "platform/thread_annotations.h"
#include "settings/settings_pages.h"

class QMessageBox;

namespace vexlo {

class ControlListener;
class ControlServer;
class WindowHost;
class HotKey;
class MainDialog;
class MainWindowCore;
class TrayIcon;

// The window's event step: stop signals, the mailbox, the end of the exit.
inline constexpr int kWindowStepMs = 100;
// The window hides this long after it opened.
inline constexpr int kHideAfterStartMs = 1000;
// How often the tray icon is tried until a tray host takes it.
inline constexpr int kTrayRetryMs = 1000;

class DesktopWindow : public WindowPort {
 public:
  // `host` (and `console`, which also shows the status and device values,
  // when not null) must outlive the window. A QApplication must exist.
  DesktopWindow(WindowHost* host, const SettingsContext& settings,
                std::function<bool()> poll_stop_signal, WindowPort* console);
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Serves the control channel from the window's event step, as the
  // headless window does. `listener` must outlive the window; set it before
  // Open.
  void set_control(ControlListener* listener) { control_listener_ = listener; }

  // Window start-up: the hot key, the pages, the configuration file, the
  // first show, the timers, the tray icon's first attempt and the worker.
  void Open();
  // Runs the window (Open, unless done) until the exit sequence ends.
  // Returns false when the exit gave up waiting for the worker, which may
  // then still be running.
  bool RunModal();

  // "SMS Server Start", "SMS Server Pause", "Stop && Exit...".
  void CommandStart();
  void CommandPause();
  void CommandStopAndExit();

  // Whether the exit sequence has ended, and how.
  bool finished() const { return finished_; }
  bool worker_finished() const { return worker_finished_; }

  MainDialog* dialog() const { return dialog_.get(); }
  TrayIcon* tray() const { return tray_.get(); }
  HotKey* hot_key() const { return hot_key_.get(); }
  SettingsPages* pages() const { return pages_.get(); }

  // WindowPort; callable from any thread.
  bool Exists() const override { return exists_.load(); }
  void ShowStatus(int code, const std::string& text, IconClass icon) override
      EXCLUDES(mailbox_mutex_);
  void ShowErrorBox(const std::string& caption, const std::string& text) override
      EXCLUDES(mailbox_mutex_);
  void ShowDeviceInfo(const DeviceInfo& info) override;

 private:
  // One event step on the window thread.
  void Step() EXCLUDES(mailbox_mutex_);
  void OnExitTimer();
  // The end of the exit sequence: the icon leaves the tray, the window and
  // its message boxes close, the run returns.
  void Finish(bool worker_finished);

  WindowHost* const host_;
  SettingsContext settings_;
  const std::function<bool()> poll_stop_signal_;
  WindowPort* const console_;
  std::atomic<bool> exists_{false};

  // What the worker left for the window thread.
  Mutex mailbox_mutex_;
  std::optional<IconClass> pending_icon_ GUARDED_BY(mailbox_mutex_);
  std::deque<std::pair<std::string, std::string>> pending_error_boxes_ GUARDED_BY(mailbox_mutex_);

  // Destroyed in reverse: the window's pieces first, the core (which joins
  // the worker) last.
  std::unique_ptr<MainWindowCore> core_;
  std::unique_ptr<SettingsPages> pages_;
  std::unique_ptr<MainDialog> dialog_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<HotKey> hot_key_;
  ControlListener* control_listener_ = nullptr;
  std::unique_ptr<ControlServer> control_;
  std::vector<QPointer<QMessageBox>> error_boxes_;
  QTimer step_timer_;
  QTimer exit_timer_;
  QTimer tray_timer_;
  QTimer hide_timer_;
  QEventLoop* loop_ = nullptr;
  bool opened_ = false;
  bool finished_ = false;
  bool worker_finished_ = true;
};

}  // namespace vexlo

#endif  // VEXLO_UI_DESKTOP_WINDOW_H_
