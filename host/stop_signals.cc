#include "host/stop_signals.h"

#include <cerrno>
#include <csignal>

#include "platform/wake_event.h"

namespace vexlo {
namespace {

volatile sig_atomic_t stop_signal_received = 0;
// What the handler notifies (one write(2), async-signal-safe). Made once,
// before the handler is installed; it lives to the end of the process.
const WakeEvent* stop_signal_event = nullptr;

void OnStopSignal(int) {
  const int saved_errno = errno;
  stop_signal_received = 1;
  if (stop_signal_event != nullptr) stop_signal_event->Notify();
  errno = saved_errno;
}

}  // namespace

void InstallProcessSignals() {
  static const WakeEvent kStopSignalEvent;
  stop_signal_event = &kStopSignalEvent;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignalReceived() { return stop_signal_received != 0; }

int StopSignalDescriptor() { return stop_signal_event != nullptr ? stop_signal_event->fd() : -1; }

}  // namespace vexlo
