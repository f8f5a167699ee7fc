/*
 * Turns status codes into the text and icon that the window shows, and reports them from the
 * worker thread. FindStatus maps the codes 1..31 onto a fixed table. ShowStatus first counts as
 * worker progress for the watchdog. It then chooses the icon from the gateway state and passes
 * only a changed code to the window. After that it holds the worker briefly, and a stop token can
 * end the hold early. The last text shown is kept under a mutex so that status_text() can read it
 * while the worker writes it.
 */
#include "gateway/status.h"

#include "platform/clock.h"

namespace vexlo {
namespace {

constexpr StatusEntry kStatusTable[] = {
    {"Idle.", IconClass::kNormal},
    {"Paused.", IconClass::kPaused},
    {"Connect to database.", IconClass::kNormal},
    {"Query database.", IconClass::kNormal},
    {"Unable to connect to database.", IconClass::kError},
    {"Disconnect database.", IconClass::kNormal},
    {"Unable to disconnect database.", IconClass::kError},
    {"Database error.", IconClass::kError},
    {"Connect to GSM device.", IconClass::kNormal},
    {"Refresh GSM device infromation.", IconClass::kNormal},
    {"Unable to connect to GSM device.", IconClass::kError},
    {"Disconnect GSM device.", IconClass::kNormal},
    {"Unable to disconnect GSM device.", IconClass::kError},
    {"Read new messages.", IconClass::kNormal},
    {"Insert SMS into database.", IconClass::kNormal},
    {"Sending message.", IconClass::kNormal},
    {"Sending daily report.", IconClass::kNormal},
    {"Sending battery low warning.", IconClass::kError},
    {"Sending DB connection lost warning.", IconClass::kError},
    {"Sending service status message.", IconClass::kNormal},
    {"Select script error.", IconClass::kError},
    {"Insert script error.", IconClass::kError},
    {"Update script error.", IconClass::kError},
    {"Sending period exceeded.", IconClass::kNormal},
    {"Connect to POP3 server.", IconClass::kNormal},
    {"Unable to connect to POP3 server.", IconClass::kError},
    {"Read Email.", IconClass::kNormal},
    {"Insert Email into database.", IconClass::kNormal},
    {"Read Email information error.", IconClass::kError},
    {"SIM security code is required.", IconClass::kError},
    {"No GSM network.", IconClass::kError},
};
// Codes start at 1, so 31 rows match kLastStatusCode. A code added without its row, or a row
// without its code, stops the build.
static_assert(sizeof(kStatusTable) / sizeof(kStatusTable[0]) == kLastStatusCode);

// Steps of 100 ms that a new status holds the worker.
constexpr int kNormalHoldSteps = 5;
// An error status holds the worker 10 × 100 = 1000 ms and any other status holds it 500 ms, so
// errors stay on screen longer.
constexpr int kErrorHoldSteps = 10;
constexpr uint32_t kHoldStepMs = 100;

}  // namespace

const StatusEntry* FindStatus(int code) {
  if (code < kFirstStatusCode || code > kLastStatusCode) return nullptr;
  // Code 9 maps to index 8, the "Connect to GSM device." row.
  return &kStatusTable[code - kFirstStatusCode];
}

StatusReporter::StatusReporter(GatewayState* state, Clock* clock) : state_(state), clock_(clock) {}

void StatusReporter::set_window(WindowPort* window) { window_.store(window); }

void StatusReporter::ShowStatus(int code) {
  // Every status, shown or not, tells the watchdog that the worker got on.
  state_->worker_progress.Advance();
  WindowPort* window = window_.load();
  // With no window, or a closed one, the code is not recorded. It is shown in full once a window
  // exists.
  if (window == nullptr || !window->Exists()) return;
  const StatusEntry* entry = FindStatus(code);
  if (entry == nullptr) return;

  IconClass icon = entry->icon;
  // For example, Idle while the device or the database is disconnected gets the error icon. The
  // Paused status keeps its own icon.
  if (code != kStatusPaused &&
      (state_->device_connected.load() == 0 || state_->db_connected.load() == 0)) {
    icon = IconClass::kError;
  }
  // Checked last, so a paused gateway shows the paused icon even over an error.
  if (state_->run_state.load() == kPaused) icon = IconClass::kPaused;

  // A repeated code skips the text, the window and the hold, so a loop that keeps reporting Idle
  // is held only the first time.
  if (static_cast<uint32_t>(code) != last_status_code_.load()) {
    {
      MutexLock lock(&text_mutex_);
      status_text_ = entry->text;
    }
    window->ShowStatus(code, entry->text, icon);
    // Holds off gives zero steps.
    int steps = !holds_enabled_.load()      ? 0
                : icon == IconClass::kError ? kErrorHoldSteps
                                            : kNormalHoldSteps;
    // An exit must not wait for the status display; the code is then not
    // recorded, so it would show again.
    if (!SleepUnlessStopped(clock_, steps, kHoldStepMs, stop_)) return;
  }
  last_status_code_.store(static_cast<uint32_t>(code));
}

void StatusReporter::ShowDeviceInfo(const DeviceInfo& info) {
  WindowPort* window = window_.load();
  // The state stores the values even without a window. The window sees them only when
  // set_device_info reports a change.
  if (state_->set_device_info(info) && window != nullptr) window->ShowDeviceInfo(info);
}

std::string StatusReporter::status_text() const {
  MutexLock lock(&text_mutex_);
  return status_text_;
}

}  // namespace vexlo
