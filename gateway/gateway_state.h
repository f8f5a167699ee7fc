// The runtime state words of the gateway, shared by the window thread and the
// worker thread. There is no lock: each word is one atomic value, and who
// writes it is fixed (the stop of the worker is not here: it is the worker
// thread's own stop token, see MainWindowCore):
// - run_state: the window thread (start-up, the Start and Pause commands, the
//   exit, the apply of changed settings), and the HTTP interface's start and
//   pause, which store it as the window's commands do, but never once
//   `stopping` is set.
// - stopping: the window thread, when the exit begins.
// - device_connected, db_connected: the worker (connects, checks and failed
//   operations); the window thread's apply clears them to force a reconnect,
//   and its DisconnectAll at exit runs only after the worker has finished.
// - device_settings_changed, db_settings_changed: the window thread (pages).
// - no_command_line_option: the host, before the worker starts.
// - exit_wait_count: the window thread's exit timer.
// - the device information: the worker's refresh; the window reads it.
// - last_send_time, mails_taken: the worker; the HTTP interface reads them.
// - worker_progress: the worker (its ticks, statuses and waits); the window
//   reads it for the service manager's watchdog.
#ifndef VEXLO_GATEWAY_GATEWAY_STATE_H_
#define VEXLO_GATEWAY_GATEWAY_STATE_H_

#include <atomic>
#include <cstdint>

#include "gateway/window_port.h"
#include "gateway/worker_progress.h"
#include "platform/thread_annotations.h"

namespace vexlo {

enum RunState : uint32_t { kPaused = 0, kRunning = 1 };

struct GatewayState {
  std::atomic<uint32_t> run_state{kPaused};
  std::atomic<uint32_t> device_connected{0};
  std::atomic<uint32_t> db_connected{0};
  std::atomic<uint32_t> device_settings_changed{0};
  std::atomic<uint32_t> db_settings_changed{0};
  std::atomic<uint32_t> no_command_line_option{0};
  std::atomic<int32_t> exit_wait_count{0};
  std::atomic<uint32_t> stopping{0};
  // When the modem last took a message, in seconds since the epoch; 0: not
  // since the start.
  std::atomic<int64_t> last_send_time{0};
  // Mails of the mailbox turned into outgoing rows since the start.
  std::atomic<uint64_t> mails_taken{0};
  WorkerProgress worker_progress;

  // The device information shown on the Information page.
  DeviceInfo device_info() const EXCLUDES(info_mutex_) {
    MutexLock lock(&info_mutex_);
    return device_info_;
  }
  // Returns true when the values changed.
  bool set_device_info(const DeviceInfo& info) EXCLUDES(info_mutex_) {
    MutexLock lock(&info_mutex_);
    if (device_info_ == info) return false;
    device_info_ = info;
    return true;
  }
  // Runs change(info) under the lock, so that it works on the newest values
  // and a refresh in between is never overwritten with older ones.
  template <typename Change>
  void UpdateDeviceInfo(Change change) EXCLUDES(info_mutex_) {
    MutexLock lock(&info_mutex_);
    change(device_info_);
  }

 private:
  mutable Mutex info_mutex_;
  DeviceInfo device_info_ GUARDED_BY(info_mutex_);
};

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_GATEWAY_STATE_H_
