#include "host/stop_signals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace vexlo {
namespace {

volatile sig_atomic_t stop_signal_received = 0;
// An eventfd that the handler writes: write(2) is async-signal-safe. Made
// once, before the handler is installed, and never closed.
int stop_signal_fd = -1;

void OnStopSignal(int) {
  const int saved_errno = errno;
  stop_signal_received = 1;
  if (stop_signal_fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_signal_fd, &one, sizeof(one));
  }
  errno = saved_errno;
}

}  // namespace

void InstallProcessSignals() {
  if (stop_signal_fd < 0) stop_signal_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignalReceived() { return stop_signal_received != 0; }

int StopSignalDescriptor() { return stop_signal_fd; }

}  // namespace vexlo
