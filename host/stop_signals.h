// The process-wide signal set-up of the program, in one place: SIGINT and
// SIGTERM ask for "Stop && Exit..." (the handler only notes that one came; the
// window acts on it), and SIGPIPE is ignored, so that a peer that closes its
// socket cannot end the process.
#ifndef VEXLO_HOST_STOP_SIGNALS_H_
#define VEXLO_HOST_STOP_SIGNALS_H_

namespace vexlo {

// Call once, before the worker thread starts.
void InstallProcessSignals();

// Whether SIGINT or SIGTERM arrived since InstallProcessSignals.
bool StopSignalReceived();

}  // namespace vexlo

#endif  // VEXLO_HOST_STOP_SIGNALS_H_
