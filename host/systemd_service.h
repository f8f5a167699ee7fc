// The service host's interfaces on systemd: the unit vexlo-sms-server.service
// managed over systemd's D-Bus interface (sd-bus), the running service's
// notifications (sd_notify), and the event log as syslog.
#ifndef VEXLO_HOST_SYSTEMD_SERVICE_H_
#define VEXLO_HOST_SYSTEMD_SERVICE_H_

#include <atomic>
#include <memory>
#include <string>

#include "host/service_manager.h"

struct sd_bus;

namespace vexlo {

inline constexpr char kUnitName[] = "vexlo-sms-server.service";
inline constexpr char kSystemUnitDirectory[] = "/etc/systemd/system";

// The unit file of the service: Type=notify, started as the bare executable in
// the program directory, hardened as far as the gateway allows.
std::string UnitFileText(const ServiceDefinition& definition);

class SystemdServiceManager : public ServiceManager {
 public:
  // The unit file is written to `unit_directory`.
  explicit SystemdServiceManager(std::string unit_directory = kSystemUnitDirectory);
  ~SystemdServiceManager() override;

  // Writes the unit file (mode 0644, replaced atomically).
  bool WriteUnitFile(const ServiceDefinition& definition, SystemError* error);
  std::string UnitPath() const { return unit_directory_ + "/" + kUnitName; }

  // ServiceManager.
  bool OpenManager(SystemError* error) override;
  bool CreateService(const ServiceDefinition& definition, SystemError* error) override;
  bool OpenService(SystemError* error) override;
  bool StartService(SystemError* error) override;
  bool ControlStop(SystemError* error) override;
  bool QueryState(ServiceState* state, SystemError* error) override;
  bool DeleteService(SystemError* error) override;
  bool ChangeStartType(bool automatic, SystemError* error) override;
  void Close() override;

 private:
  struct BusDeleter {
    void operator()(sd_bus* bus) const;
  };

  // Manager methods that take the unit's name and a job mode.
  bool CallUnitJob(const char* method, SystemError* error);
  bool SetEnabled(bool enabled, SystemError* error);
  bool Reload(SystemError* error);
  bool UnitProperty(const char* name, std::string* value, SystemError* error);

  const std::string unit_directory_;
  std::unique_ptr<sd_bus, BusDeleter> bus_;
  std::string unit_path_;  // The unit's D-Bus object path.
};

// The status channel of a process that systemd started for its unit (it sets
// NOTIFY_SOCKET): RUNNING is READY=1, STOP_PENDING is STOPPING=1, the status
// text is STATUS=.
class SystemdNotifier : public ServiceStatusChannel {
 public:
  bool StartedByManager() override;
  bool Register() override;
  bool SetStatus(const ServiceStatus& status) override;
  void SetStatusText(const std::string& text) override;
  uint64_t WatchdogPeriodUs() override;
  void KeepAlive() override;

 private:
  std::atomic<bool> registered_{false};
};

// Error events in the system log under the ident "Vexlo SMS Server".
class SyslogEventLog : public EventLog {
 public:
  void ReportError(const std::string& first, const std::string& second) override;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_SYSTEMD_SERVICE_H_
