#include "worker/main_window_core.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/window_port.h"
#include "platform/clock.h"
#include "worker/worker_loop.h"

namespace vexlo {

MainWindowCore::MainWindowCore(GatewayState* state, SharedConfig* config, std::string config_path,
                               GatewayOperations* operations, Clock* clock, WindowPort* window)
    : state_(state),
      config_(config),
      config_path_(std::move(config_path)),
      operations_(operations),
      clock_(clock),
      window_(window) {}

MainWindowCore::~MainWindowCore() {
  if (!worker_.joinable()) return;
  if (gave_up_) {
    worker_.detach();
    return;
  }
  state_->stopping.store(1);
  if (!exit_requested_) state_->run_state.store(kPaused);
  worker_.request_stop();
  worker_.join();
}

void MainWindowCore::Start(const std::function<void()>& on_shown,
                           std::function<void()> on_worker_finished) {
  ShowErrorBoxes(window_, kConfigErrorCaption, ReadConfigFile(config_path_, config_).errors);
  bool run = state_->no_command_line_option.load() == 0 || config_->Get().start_with_os != 0;
  state_->stopping.store(0);
  state_->run_state.store(run ? kRunning : kPaused);
  if (on_shown) on_shown();
  worker_end_ = std::make_shared<WorkerEnd>();
  worker_end_->notify = std::move(on_worker_finished);
  // The thread holds what it touches after the loop, the end, by a share of
  // its own: it may outlive the core when the exit gave up on it.
  worker_ = std::jthread([this, end = worker_end_](const std::stop_token& stop) {
    // Two steps above normal, like the highest priority of the normal class;
    // without the privilege it simply runs at normal priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -2);
    WorkerLoop(stop, state_, operations_, config_, clock_);
    end->finished.store(true);
    if (end->notify) end->notify();
  });
}

void MainWindowCore::CommandStart() { state_->run_state.store(kRunning); }

void MainWindowCore::CommandPause() { state_->run_state.store(kPaused); }

bool MainWindowCore::CommandStopAndExit() {
  if (exit_requested_) return false;
  state_->stopping.store(1);
  state_->run_state.store(kPaused);
  worker_.request_stop();
  exit_requested_ = true;
  exit_timer_active_ = true;
  return true;
}

MainWindowCore::ExitStep MainWindowCore::FinishExit() {
  exit_timer_active_ = false;
  if (worker_.joinable()) worker_.join();
  operations_->DisconnectAll();
  return ExitStep::kDisconnected;
}

MainWindowCore::ExitStep MainWindowCore::CheckWorkerFinished() {
  if (!exit_timer_active_ || !worker_end_->finished.load()) return ExitStep::kWaiting;
  return FinishExit();
}

MainWindowCore::ExitStep MainWindowCore::OnExitTimer() {
  ExitStep step = ExitStep::kWaiting;
  if (worker_end_->finished.load()) {
    step = FinishExit();
  } else if (state_->exit_wait_count.load() > kMaxExitWaitCount) {
    // The worker may still be inside the phone library or the database:
    // closing them under it is unsafe, so the process ends and the system
    // closes both.
    exit_timer_active_ = false;
    gave_up_ = true;
    step = ExitStep::kGaveUp;
  }
  state_->exit_wait_count.fetch_add(1);
  return step;
}

}  // namespace vexlo
