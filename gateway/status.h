// The thirty status codes and ShowStatus, the running commentary of the
// gateway: every step sets the window's status text and icon and briefly holds
// the worker so that a person can see the change.
#ifndef VEXLO_GATEWAY_STATUS_H_
#define VEXLO_GATEWAY_STATUS_H_

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>

#include "gateway/gateway_state.h"
#include "gateway/window_port.h"
#include "platform/thread_annotations.h"

namespace vexlo {

class Clock;

enum StatusCode : int {
  kStatusIdle = 1,
  kStatusPaused = 2,
  kStatusConnectDatabase = 3,
  kStatusQueryDatabase = 4,
  kStatusDatabaseUnreachable = 5,
  kStatusDisconnectDatabase = 6,
  kStatusDatabaseDisconnectFailed = 7,
  kStatusDatabaseError = 8,
  kStatusConnectDevice = 9,
  kStatusRefreshDevice = 10,
  kStatusDeviceUnreachable = 11,
  kStatusDisconnectDevice = 12,
  kStatusDeviceDisconnectFailed = 13,
  kStatusReadMessages = 14,
  kStatusInsertSms = 15,
  kStatusSendingMessage = 16,
  kStatusSendingDailyReport = 17,
  kStatusSendingBatteryWarning = 18,
  kStatusSendingDbWarning = 19,
  kStatusSendingServiceStatus = 20,
  kStatusSelectScriptError = 21,
  kStatusInsertScriptError = 22,
  kStatusUpdateScriptError = 23,
  kStatusSendingPeriodExceeded = 24,
  kStatusConnectPop3 = 25,
  kStatusPop3Unreachable = 26,
  kStatusReadEmail = 27,
  kStatusInsertEmail = 28,
  kStatusEmailInfoError = 29,
  kStatusSimCodeRequired = 30,
  // Beyond the classic table: the modem is registered to no network, so no
  // message is handed to it.
  kStatusNoNetwork = 31,
};

constexpr int kFirstStatusCode = 1;
constexpr int kLastStatusCode = 31;

struct StatusEntry {
  const char* text;
  IconClass icon;
};

// The entry of a code 1..31; nullptr for any other code.
const StatusEntry* FindStatus(int code);

// ShowStatus and the status state of the gateway, and the shown device
// information. Both run on the worker thread; the window is told
// synchronously.
class StatusReporter {
 public:
  // `state` and `clock` must outlive the reporter.
  StatusReporter(GatewayState* state, Clock* clock);

  // Sets (or clears, with nullptr) the window that shows the status.
  void set_window(WindowPort* window);

  // The stop that ends a hold at once; set on the worker thread, before its
  // first status.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

  void ShowStatus(int code) EXCLUDES(text_mutex_);

  // Stores the device values of the Information page in the state and shows
  // them when they changed.
  void ShowDeviceInfo(const DeviceInfo& info);

  // Whether a new status holds the caller. The exit turns holds off: the
  // window closes right after, so nobody would see the change.
  void set_holds_enabled(bool enabled) { holds_enabled_.store(enabled); }

  uint32_t last_status_code() const { return last_status_code_.load(); }
  std::string status_text() const EXCLUDES(text_mutex_);

 private:
  GatewayState* const state_;
  Clock* const clock_;
  std::atomic<WindowPort*> window_{nullptr};
  std::atomic<uint32_t> last_status_code_{0};
  std::atomic<bool> holds_enabled_{true};
  std::stop_token stop_;
  mutable Mutex text_mutex_;
  std::string status_text_ GUARDED_BY(text_mutex_);
};

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_STATUS_H_
