// How the operating system starts the gateway's service. The settings' Apply
// changes it; the host implements it over the service manager, so the
// settings never depend on the host.
#ifndef VEXLO_GATEWAY_SERVICE_START_MODE_H_
#define VEXLO_GATEWAY_SERVICE_START_MODE_H_

namespace vexlo {

class ServiceStartMode {
 public:
  virtual ~ServiceStartMode() = default;
  // Starts the service with the operating system when `automatic`, only on
  // demand otherwise. A service manager that cannot be reached, or a service
  // that was never installed, is reported on standard output and changes
  // nothing; the caller goes on either way.
  virtual void SetServiceStartMode(bool automatic) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_SERVICE_START_MODE_H_
