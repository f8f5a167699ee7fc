// What the service host needs of the operating system's service manager, in
// three small interfaces: the manager as the command line drives it, the
// running service's status channel, and the event log. The real ones are
// systemd's (host/systemd_service.h); tests script doubles.
#ifndef VEXLO_HOST_SERVICE_MANAGER_H_
#define VEXLO_HOST_SERVICE_MANAGER_H_

#include <cstdint>
#include <string>

namespace vexlo {

// The states of a service, with the service manager's numbers.
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

inline constexpr uint32_t kServiceOwnProcess = 0x10;
inline constexpr uint32_t kAcceptStop = 1;

// The status record of the service, as reported to the service manager.
struct ServiceStatus {
  uint32_t service_type = 0;
  ServiceState current_state = ServiceState::kStopped;
  uint32_t controls_accepted = 0;
  uint32_t exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

// A failed call: the system's error number and its words for it.
struct SystemError {
  int code = 0;
  std::string text;
};

// What the service is registered with.
struct ServiceDefinition {
  std::string display_name;
  // The bare path of the executable, started without arguments.
  std::string executable;
  // The program directory, the service's working directory.
  std::string program_dir;
};

// The gateway's one service, as the command line manages it. Each call that
// fails fills *error.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Connects to the service manager.
  virtual bool OpenManager(SystemError* error) = 0;
  // Registers the service for automatic start; fails when it exists.
  virtual bool CreateService(const ServiceDefinition& definition, SystemError* error) = 0;
  // Finds the registered service.
  virtual bool OpenService(SystemError* error) = 0;
  // Asks for a start; the service is START_PENDING until it reports.
  virtual bool StartService(SystemError* error) = 0;
  // Sends the stop control. Refused (false) when the service does not run.
  virtual bool ControlStop(SystemError* error) = 0;
  virtual bool QueryState(ServiceState* state, SystemError* error) = 0;
  // Stops the service starting and removes it.
  virtual bool DeleteService(SystemError* error) = 0;
  // Automatic start with the system, or on demand only.
  virtual bool ChangeStartType(bool automatic, SystemError* error) = 0;
  // Closes the service and the manager; the next command opens them anew.
  virtual void Close() = 0;
};

// The running service's side: it learns that the manager started it, and
// reports its status and status text.
class ServiceStatusChannel {
 public:
  virtual ~ServiceStatusChannel() = default;
  // Whether the service manager started this process for the service.
  virtual bool StartedByManager() = 0;
  // Takes the channel for this process's reports; false when there is none.
  virtual bool Register() = 0;
  // Reports the status; false with errno set when it could not be reported
  // (always before Register).
  virtual bool SetStatus(const ServiceStatus& status) = 0;
  // The one-line status text that the service manager shows; dropped before
  // Register. Called from any thread.
  virtual void SetStatusText(const std::string& text) = 0;
  // The period of the manager's watchdog over this process in microseconds;
  // 0 when none watches it.
  virtual uint64_t WatchdogPeriodUs() = 0;
  // Tells the watchdog that the service is alive; dropped before Register.
  virtual void KeepAlive() = 0;
};

// The operating system's event log.
class EventLog {
 public:
  virtual ~EventLog() = default;
  // One error event carrying two strings.
  virtual void ReportError(const std::string& first, const std::string& second) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_SERVICE_MANAGER_H_
