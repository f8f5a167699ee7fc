/*
 * Runs the Qt main window on the window thread: it builds the pages, dialog, tray icon, hot key
 * and optional control server in Open, then drives them from four QTimers. Worker-thread calls
 * (ShowStatus, ShowErrorBox) only write into a mutex-guarded mailbox. Step drains it every
 * kWindowStepMs on the window thread, serves one control request and checks whether the worker
 * ended. CommandStopAndExit starts the exit timer, and MainWindowCore's verdict then leads to
 * Finish. Finish stops the timers, closes the UI and quits the loop that RunModal is blocked in.
 */
#include "ui/desktop_window.h"

#include <QApplication>
#include <QMessageBox>

#include "host/control_server.h"
#include "host/window_host.h"
#include "ui/hot_key.h"
#include "ui/main_dialog.h"
#include "ui/tray_icon.h"
#include "worker/main_window_core.h"

namespace vexlo {

DesktopWindow::DesktopWindow(WindowHost* host, const SettingsContext& settings,
                             std::function<bool()> poll_stop_signal, WindowPort* console)
    : host_(host),
      settings_(settings),
      poll_stop_signal_(std::move(poll_stop_signal)),
      console_(console) {
  settings_.owner = this;
}

DesktopWindow::~DesktopWindow() {
  // Detaches only if Open attached this window; a window that never opened was never attached.
  if (opened_) host_->AttachWindow(nullptr);
  exists_.store(false);
  step_timer_.stop();
  exit_timer_.stop();
  tray_timer_.stop();
  hide_timer_.stop();
  // Boxes the user already closed deleted themselves, so their QPointer is null and deleting it
  // does nothing.
  for (const QPointer<QMessageBox>& box : error_boxes_) delete box.data();
}

void DesktopWindow::Open() {
  // Open runs once; RunModal calls it even after an explicit Open.
  if (opened_) return;
  opened_ = true;
  core_ = host_->NewMainWindowCore(this);
  // Set before AttachWindow, so a worker that sees the window also sees Exists() as true.
  exists_.store(true);
  host_->AttachWindow(this);
  // The pages are created before the dialog, because the dialog keeps a pointer to them.
  pages_ = std::make_unique<SettingsPages>(settings_);
  dialog_ = std::make_unique<MainDialog>(pages_.get(), host_->clock());
  TrayIcon::Actions actions;
  actions.configuration = [this] { dialog_->ShowWindow(); };
  actions.start = [this] { CommandStart(); };
  actions.pause = [this] { CommandPause(); };
  actions.stop_and_exit = [this] { CommandStopAndExit(); };
  actions.running = [this] { return host_->IsRunning(); };
  tray_ = std::make_unique<TrayIcon>(actions);
  // The window hides only while the tray icon is shown, so a hidden window can always be brought
  // back.
  dialog_->set_can_hide([this] { return tray_->active(); });
  hot_key_ = std::make_unique<HotKey>([this] { dialog_->ShowWindow(); });
  // A control server exists only if set_control ran before Open.
  if (control_listener_ != nullptr) {
    control_ = host_->NewControlServer(
        control_listener_,
        ControlServer::Window{[this] { CommandStart(); }, [this] { CommandPause(); },
                              [this] { return pages_->information().values(); }, this});
  }
  hot_key_->Register(dialog_.get());

  // The first show loads the pages, before the worker's first tick.
  core_->Start([this] { dialog_->show(); });

  hide_timer_.setSingleShot(true);
  QObject::connect(&hide_timer_, &QTimer::timeout, [this] { dialog_->HideWindow(); });
  // Single shot: one hide 1000 ms after opening.
  hide_timer_.start(kHideAfterStartMs);
  QObject::connect(&tray_timer_, &QTimer::timeout, [this] {
    tray_->TryAdd();
    // A tray host that went away took the icon, the only way back to a
    // hidden window (Wayland has no hot key): the window comes back
    // minimised, as before a tray host first appeared.
    if (!tray_->active() && dialog_->isHidden()) dialog_->HideWindow();
  });
  // This timer keeps running until Finish, so the icon is retried and its loss is noticed at any
  // time.
  tray_timer_.start(kTrayRetryMs);
  tray_->TryAdd();
  QObject::connect(&step_timer_, &QTimer::timeout, [this] { Step(); });
  step_timer_.start(kWindowStepMs);
  // Connected here but started only by CommandStopAndExit.
  QObject::connect(&exit_timer_, &QTimer::timeout, [this] { OnExitTimer(); });
}

bool DesktopWindow::RunModal() {
  Open();
  // If Finish already ran, entering the loop would never return, because nothing would quit it.
  if (!finished_) {
    QEventLoop loop;
    // Lets Finish quit this loop; it is cleared once exec returns.
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  return worker_finished_;
}

void DesktopWindow::CommandStart() { core_->CommandStart(); }

void DesktopWindow::CommandPause() { core_->CommandPause(); }

void DesktopWindow::CommandStopAndExit() {
  // Ignored after the exit ended, or when the core declines to start an exit.
  if (finished_ || !core_->CommandStopAndExit()) return;
  exit_timer_.start(kExitTimerMs);
}

void DesktopWindow::Step() {
  if (finished_) return;
  if (poll_stop_signal_ && poll_stop_signal_()) CommandStopAndExit();
  std::optional<IconClass> icon;
  std::deque<std::pair<std::string, std::string>> boxes;
  {
    MutexLock lock(&mailbox_mutex_);
    // Swapping under the lock keeps the worker's hold on the mutex short. The widget work below
    // runs unlocked.
    icon.swap(pending_icon_);
    boxes.swap(pending_error_boxes_);
  }
  // Only the latest icon survives: three ShowStatus calls between two steps cause a single
  // SetIconClass with the third icon.
  if (icon) tray_->SetIconClass(*icon);
  for (const auto& [caption, text] : boxes) {
    // Not modal: the window thread goes on while the box is up.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption),
                                QString::fromStdString(text), QMessageBox::Ok);
    // The box deletes itself on close, which nulls its QPointer in error_boxes_.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A message box is application modal unless told otherwise, which would
    // leave the tray icon and its menu deaf while the box is up.
    box->setWindowModality(Qt::NonModal);
    box->show();
    error_boxes_.emplace_back(box);
  }
  // At most one control request per 100 ms step, and none while the core's exit timer runs.
  if (control_ != nullptr && !core_->exit_timer_active()) control_->ServeOne();
  if (core_->CheckWorkerFinished() == MainWindowCore::ExitStep::kDisconnected) Finish(true);
}

void DesktopWindow::OnExitTimer() {
  if (finished_) return;
  // kGaveUp ends with Finish(false), which makes RunModal return false.
  switch (core_->OnExitTimer()) {
    case MainWindowCore::ExitStep::kWaiting:
      break;
    case MainWindowCore::ExitStep::kDisconnected:
      Finish(true);
      break;
    case MainWindowCore::ExitStep::kGaveUp:
      Finish(false);
      break;
  }
}

void DesktopWindow::Finish(bool worker_finished) {
  finished_ = true;
  worker_finished_ = worker_finished;
  // With every timer stopped, neither Step nor OnExitTimer runs again.
  step_timer_.stop();
  exit_timer_.stop();
  tray_timer_.stop();
  hide_timer_.stop();
  tray_->Remove();
  // Boxes still up (a page's message, a Test POP3 result) close with the
  // window.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* modal = qobject_cast<QDialog*>(widget);
    if (modal != nullptr && modal != dialog_.get() && modal->isVisible()) {
      // Closes other visible dialogs as rejected; the main dialog is hidden separately below.
      modal->done(QDialog::Rejected);
    }
  }
  dialog_->hide();
  exists_.store(false);
  if (loop_ != nullptr) loop_->quit();
}

void DesktopWindow::ShowStatus(int code, const std::string& text, IconClass icon) {
  // The console is called on the caller's thread, outside the lock. Only the icon goes to the
  // mailbox; the window shows neither code nor text.
  if (console_ != nullptr) console_->ShowStatus(code, text, icon);
  MutexLock lock(&mailbox_mutex_);
  pending_icon_ = icon;
}

void DesktopWindow::ShowErrorBox(const std::string& caption, const std::string& text) {
  MutexLock lock(&mailbox_mutex_);
  pending_error_boxes_.emplace_back(caption, text);
}

void DesktopWindow::ShowDeviceInfo(const DeviceInfo& info) {
  // Device values reach only the console; the window itself shows none.
  if (console_ != nullptr) console_->ShowDeviceInfo(info);
}

}  // namespace vexlo
