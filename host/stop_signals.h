// The process-wide signal set-up of the program, in one place: SIGINT and
// SIGTERM ask for "Stop && Exit..." (the handler only notes that one came and
// wakes whoever waits on StopSignalDescriptor; the window acts on it), and
// SIGPIPE is ignored, so that a peer that closes its socket cannot end the
// process.
#ifndef VEXLO_HOST_STOP_SIGNALS_H_
#define VEXLO_HOST_STOP_SIGNALS_H_

namespace vexlo {

// Call once, before the worker thread starts.
void InstallProcessSignals();

// Whether SIGINT or SIGTERM arrived since InstallProcessSignals.
bool StopSignalReceived();

// Readable once a stop signal arrived (and stays so): for a loop that sleeps
// in poll(). -1 before InstallProcessSignals or when the system gave no
// descriptor; StopSignalReceived then has to be asked on a time-out.
int StopSignalDescriptor();

}  // namespace vexlo

#endif  // VEXLO_HOST_STOP_SIGNALS_H_
