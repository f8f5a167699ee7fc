#include "host/stop_signals.h"

#include <csignal>

namespace vexlo {
namespace {

volatile sig_atomic_t stop_signal_received = 0;

void OnStopSignal(int) { stop_signal_received = 1; }

}  // namespace

void InstallProcessSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignalReceived() { return stop_signal_received != 0; }

}  // namespace vexlo
