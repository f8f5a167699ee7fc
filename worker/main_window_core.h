// The toolkit-free part of the main window: start-up of the gateway, the menu
// commands that change the run state, and the exit sequence with its one-second
// exit timer. The desktop window and the headless window both drive it.
#ifndef VEXLO_WORKER_MAIN_WINDOW_CORE_H_
#define VEXLO_WORKER_MAIN_WINDOW_CORE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vexlo {

class Clock;
class GatewayOperations;
class SharedConfig;
class WindowPort;
struct GatewayState;

inline constexpr int kExitTimerMs = 1000;
// The exit timer gives up waiting for the worker after this many events.
inline constexpr int kMaxExitWaitCount = 30;

class MainWindowCore {
 public:
  enum class ExitStep {
    kWaiting,       // The worker is still busy; the timer goes on.
    kDisconnected,  // The worker finished; sessions were closed.
    kGaveUp,        // The worker did not finish in time; nothing was touched.
  };

  // All pointers must outlive the core.
  MainWindowCore(GatewayState* state, SharedConfig* config, std::string config_path,
                 GatewayOperations* operations, Clock* clock, WindowPort* window);
  // Stops and joins the worker (asking it to stop when no exit did); a worker
  // still busy after the exit gave up is left to the end of the process.
  ~MainWindowCore();
  MainWindowCore(const MainWindowCore&) = delete;
  MainWindowCore& operator=(const MainWindowCore&) = delete;

  // Window start-up: reads the configuration, chooses the run state, runs
  // `on_shown` (the window's first show, when the pages load their values;
  // may be empty) and starts the worker thread. `on_worker_finished` (may be
  // empty) is called on the worker thread once the worker has finished, so
  // that a window asleep in its loop wakes for the end of the exit; it must
  // be thread safe and stay callable while the worker may run.
  void Start(const std::function<void()>& on_shown = nullptr,
             std::function<void()> on_worker_finished = nullptr);

  void CommandStart();
  void CommandPause();
  // "Stop && Exit...": pauses, requests the worker's stop (which ends the
  // library waits it may be in, see GatewayOperations::StartWorkerThread) and
  // starts the exit timer. Returns false, and changes nothing, once an exit
  // was requested: a second command must not restart the exit's count.
  bool CommandStopAndExit();

  bool exit_timer_active() const { return exit_timer_active_; }
  // One event of the exit timer: the worker has finished (kDisconnected), or
  // has not and is waited for again (kWaiting), or is given up (kGaveUp).
  ExitStep OnExitTimer();
  // Between the timer's events, as often as the window likes: ends the exit
  // as soon as the worker has finished (kDisconnected), rather than at the
  // next timer event; kWaiting otherwise. The timer stays the safety net that
  // gives up.
  ExitStep CheckWorkerFinished();

 private:
  // Joins the worker and closes the sessions.
  ExitStep FinishExit();

  // The worker's end, apart from its stop: shared with the worker thread,
  // which may outlive the core after the exit gave up.
  struct WorkerEnd {
    std::atomic<bool> finished{false};
    std::function<void()> notify;
  };

  GatewayState* const state_;
  SharedConfig* const config_;
  const std::string config_path_;
  GatewayOperations* const operations_;
  Clock* const clock_;
  WindowPort* const window_;
  std::shared_ptr<WorkerEnd> worker_end_ = std::make_shared<WorkerEnd>();
  std::jthread worker_;
  bool exit_timer_active_ = false;
  bool exit_requested_ = false;
  bool gave_up_ = false;
};

}  // namespace vexlo

#endif  // VEXLO_WORKER_MAIN_WINDOW_CORE_H_
