// ServiceLoop: the main loop of a gateway without a display, the service's
// and the -app console's. It starts the worker, carries out the commands
// (a stop signal, the control channel's requests), runs the exit sequence
// and sends the watchdog's keep-alives, and in between sleeps until one of
// them needs it: an idle gateway wakes only for the worker's tick.
#ifndef VEXLO_HOST_SERVICE_LOOP_H_
#define VEXLO_HOST_SERVICE_LOOP_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "platform/thread_annotations.h"
#include "platform/wake_event.h"

namespace vexlo {

class ConsoleWindow;
class ControlListener;
class GatewayServer;

// Menu commands of the window, by their command numbers.
enum class WindowCommand : int {
  kStopAndExit = 32772,
  kStart = 32773,
  kPause = 32774,
  kConfiguration = 32775,
};

class ServiceLoop {
 public:
  // Both must outlive the loop; `console` shows what the gateway tells.
  ServiceLoop(GatewayServer* server, ConsoleWindow* console);

  // Calls `send` from the loop, at most every `gap_ms`, while the worker gets
  // on (see WatchdogKeepAlive): the keep-alives of the service manager's
  // watchdog. Set it before Run.
  void set_keep_alive(uint32_t gap_ms, std::function<void()> send) {
    keep_alive_gap_ms_ = gap_ms;
    keep_alive_ = std::move(send);
  }

  // Serves the control channel from the loop: the `start`, `pause`, `status`
  // and `set` requests of vexlo-config. `listener` must outlive Run; set it
  // before.
  void set_control(ControlListener* listener) { control_ = listener; }

  // Posts a command; thread safe.
  void PostCommand(WindowCommand command) EXCLUDES(mutex_);

  // Runs the gateway until the exit sequence ends. `stop_signal_fd` (-1:
  // none) is readable once a stop signal arrived; `poll_stop_signal` is then
  // asked whether to issue "Stop && Exit..." (true), at most once. Without a
  // descriptor it is asked at every wake-up, at least every 200 ms.
  // Returns false when the exit gave up waiting for the worker, which may then
  // still be running.
  bool Run(const std::function<bool()>& poll_stop_signal, int stop_signal_fd = -1) EXCLUDES(mutex_);

 private:
  GatewayServer* const server_;
  ConsoleWindow* const console_;
  // Wakes the loop: posted commands, the worker's statuses and its end.
  WakeEvent wake_;
  Mutex mutex_;
  std::deque<WindowCommand> commands_ GUARDED_BY(mutex_);
  ControlListener* control_ = nullptr;
  uint32_t keep_alive_gap_ms_ = 0;
  std::function<void()> keep_alive_;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_SERVICE_LOOP_H_
