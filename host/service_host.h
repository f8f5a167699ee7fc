// The service host: the install, remove, start and stop commands with their
// printed texts, the service main function and its control handler, status
// reporting and error events. It reaches the service manager only through the
// interfaces of host/service_manager.h.
#ifndef VEXLO_HOST_SERVICE_HOST_H_
#define VEXLO_HOST_SERVICE_HOST_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "gateway/service_start_mode.h"
#include "host/service_manager.h"

namespace vexlo {

class Clock;

inline constexpr char kServiceName[] = "Vexlo SMS Server";
inline constexpr char kServiceDisplayName[] = "Vexlo SMS Server";
// The start-pending wait hint, and the pause between two status queries of a
// command.
inline constexpr uint32_t kStartWaitHintMs = 3000;
inline constexpr uint32_t kCommandPollMs = 1000;

enum class ServiceControl { kStop, kInterrogate };

class ServiceHost : public ServiceStartMode {
 public:
  // All pointers must outlive the host. Printed texts go to `out`; the
  // commands wait on `clock`.
  ServiceHost(ServiceManager* manager, ServiceStatusChannel* channel, EventLog* events,
              Clock* clock, FILE* out);

  // Set by the switches app and win9x: no status reports, no error events.
  void set_debug_mode(bool debug_mode) { debug_mode_ = debug_mode; }
  bool debug_mode() const { return debug_mode_; }

  // The commands of the command line. `executable` is the program's path,
  // empty when it could not be read (errno then tells why).
  void InstallServiceCmd(const std::string& executable, const std::string& program_dir);
  void RemoveServiceCmd();
  void StartServiceCmd();
  void StopServiceCmd();
  // ServiceStartMode.
  void SetServiceStartMode(bool automatic) override;

  // Runs the service: registers with the status channel (returns at once when
  // that fails), reports START_PENDING and, when that was taken, RUNNING; then
  // `run_window` runs the main window until it ends, and STOPPED follows.
  void ServiceMain(const std::function<void()>& run_window);
  // A control from the service manager. Returns true when the main window
  // must be sent "Stop && Exit..." (the stop control, after STOP_PENDING).
  bool ServiceCtrlHandler(ServiceControl control);

  bool ReportStatusToSCMgr(ServiceState state, uint32_t exit_code, uint32_t wait_hint);
  // Writes an error event "<service name> error: <errno>" with `text`, and
  // keeps errno as the last error code.
  void LogEventError(const std::string& text);
  // "<text> (0x<code>)", or empty when there is no text or it does not fit
  // the 256-byte buffer with 14 bytes to spare.
  static std::string FormatLastError(const SystemError& error);

  const ServiceStatus& service_status() const { return service_status_; }
  uint32_t last_error_code() const { return last_error_code_; }

 private:
  // Opens the manager and the service, printing what failed; on failure
  // nothing stays open.
  bool OpenManagerAndService();
  // Prints "Stopping %s.", the dots while STOP_PENDING and the result.
  void WaitForStop();
  // A status query whose result lands in service_status_'s current state.
  bool QueryStatus();
  void Print(const char* format, const std::string& value);

  ServiceManager* const manager_;
  ServiceStatusChannel* const channel_;
  EventLog* const events_;
  Clock* const clock_;
  FILE* const out_;
  bool debug_mode_ = false;
  ServiceStatus service_status_;
  uint32_t next_check_point_ = 1;
  uint32_t last_error_code_ = 0;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_SERVICE_HOST_H_
