#include "gateway/main_window_core.h"

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

#include "gateway/config.h"
#include "gateway/gateway_state.h"
#include "gateway/window_port.h"
#include "gateway/worker_loop.h"
#include "platform/clock.h"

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
  if (!exit_requested_) {
    state_->run_state.store(kPaused);
    state_->stop_requested.store(1);
    clock_->WakeSleepers();
  }
  worker_.join();
}

void MainWindowCore::Start(const std::function<void()>& on_shown) {
  ShowErrorBoxes(window_, kConfigErrorCaption, ReadConfigFile(config_path_, config_).errors);
  state_->stop_requested.store(0);
  bool run = state_->no_command_line_option.load() == 0 || config_->Get().start_with_os != 0;
  state_->run_state.store(run ? kRunning : kPaused);
  if (on_shown) on_shown();
  worker_ = std::thread([this] {
    // Two steps above normal, like the highest priority of the normal class;
    // without the privilege it simply runs at normal priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -2);
    WorkerLoop(state_, operations_, config_, clock_);
  });
}

void MainWindowCore::CommandStart() { state_->run_state.store(kRunning); }

void MainWindowCore::CommandPause() { state_->run_state.store(kPaused); }

bool MainWindowCore::CommandStopAndExit() {
  if (exit_requested_) return false;
  state_->run_state.store(kPaused);
  state_->stop_requested.store(1);
  clock_->WakeSleepers();
  exit_requested_ = true;
  exit_timer_active_ = true;
  // After the stop request, so that the worker, woken from its wait, sees it.
  operations_->AbortForExit();
  return true;
}

MainWindowCore::ExitStep MainWindowCore::FinishExit() {
  exit_timer_active_ = false;
  if (worker_.joinable()) worker_.join();
  operations_->DisconnectAll();
  return ExitStep::kDisconnected;
}

MainWindowCore::ExitStep MainWindowCore::CheckWorkerFinished() {
  if (!exit_timer_active_ || state_->stop_requested.load() != 0) return ExitStep::kWaiting;
  return FinishExit();
}

MainWindowCore::ExitStep MainWindowCore::OnExitTimer() {
  ExitStep step = ExitStep::kWaiting;
  if (state_->stop_requested.load() == 0) {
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
