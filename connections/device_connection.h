// The device's connect policy, the device half of ConnectAll and
// DisconnectAll, and RefreshDeviceInfo: when the device session is opened and
// closed, what a failed connect shows and when it resets the modem, and how
// device_connected and the shown device information keep in step with the
// session. The database's policy is beside it (database_connection.h).
#ifndef VEXLO_CONNECTIONS_DEVICE_CONNECTION_H_
#define VEXLO_CONNECTIONS_DEVICE_CONNECTION_H_

#include <cstdint>
#include <stop_token>

namespace vexlo {

class GsmSession;
class LogFile;
class StatusReporter;
struct GatewayConfig;
struct GatewayState;

// What the device operations work on. All three must outlive the calls.
struct DeviceContext {
  GsmSession* session = nullptr;
  GatewayState* state = nullptr;
  // The worker's stop: a refresh ends at its next step once it is requested.
  std::stop_token stop;
  StatusReporter* status = nullptr;
  // The activity log; null: nothing is logged.
  LogFile* log = nullptr;
  // Connects that failed in a row since the last success or reset; null:
  // the modem is never reset.
  int32_t* failed_connects = nullptr;
};

// While device_connected is 0: opens a new session with the device settings of
// `config` ("Connect to GSM device."), sets the SMS centre number when one is
// configured and refreshes the device information. A failed connect shows
// "SIM security code is required." for a SIM that wants a code, nothing for a
// connect that the exit aborted, otherwise "Unable to connect to GSM
// device.". With modem_reset_after_failures set, that many failed connects
// in a row (the exit's and the SIM's aside) restart the modem (ResetModem),
// and the next connect opens the port afresh.
void ConnectDevice(const DeviceContext& device, const GatewayConfig& config);

// While device_connected is 1: closes the session ("Disconnect GSM device.")
// and clears the shown information, or shows "Unable to disconnect GSM
// device." when the library refuses.
void DisconnectDevice(const DeviceContext& device);

// Reads identity, IMEI, signal and battery into the shown device information.
// A device that no longer answers clears it and device_connected, so that the
// next ConnectAll opens a new session.
void RefreshDeviceInfo(const DeviceContext& device);

}  // namespace vexlo

#endif  // VEXLO_CONNECTIONS_DEVICE_CONNECTION_H_
