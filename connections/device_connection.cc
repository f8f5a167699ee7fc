#include "connections/device_connection.h"

#include "config/config.h"
#include "config/feature_settings.h"
#include "device/gsm_names.h"
#include "device/gsm_session.h"
#include "device/gsm_values.h"
#include "gateway/gateway_state.h"
#include "gateway/log_file.h"
#include "gateway/status.h"
#include "gateway/window_port.h"

namespace vexlo {
namespace {

constexpr char kImeiCommand[] = "AT+CGSN\r";
constexpr uint32_t kImeiTimeoutMs = 2000;

// Counts a failed connect and restarts the modem once the setting's count is
// reached.
void ResetAfterFailures(const DeviceContext& device, const GatewayConfig& config,
                        const GsmStatus& failure) {
  const int64_t reset_after = WatchSettingsOf(config).reset_after_failures;
  if (device.failed_connects == nullptr || reset_after <= 0) return;
  if (++*device.failed_connects < reset_after) return;
  *device.failed_connects = 0;
  const GsmStatus reset = device.session->ResetModem();
  if (device.log != nullptr) {
    device.log->LogLine(
        "Modem reset with AT+CFUN=1,1 after %d failed connects (the last: %d): %s",
        static_cast<int>(reset_after), static_cast<int>(failure.code()),
        reset.ok() ? "done" : ("failed (" + std::to_string(reset.code()) + ")").c_str());
  }
}

}  // namespace

void ConnectDevice(const DeviceContext& device, const GatewayConfig& config) {
  GatewayState& state = *device.state;
  if (state.device_connected.load() != 0) return;
  GsmSession& session = *device.session;
  session.set_settings(DeviceSettingsFor(config));
  device.status->ShowStatus(kStatusConnectDevice);
  // A stop that came while the status was shown: a connect begun now would
  // cost the library's fixed pauses of its set-up, even aborted.
  if (device.stop.stop_requested()) return;
  session.Disconnect();
  const GsmStatus connected = session.Connect();
  if (connected.ok()) {
    if (!config.smsc_number.empty()) session.SetSmsc(config.smsc_number);
    state.device_connected.store(1);
    RefreshDeviceInfo(device);
  } else if (connected.IsSecurity()) {
    state.device_connected.store(0);
    device.status->ShowStatus(kStatusSimCodeRequired);
  } else if (connected.IsAborted()) {
    // The exit ended the connect; the device did not fail.
    state.device_connected.store(0);
  } else {
    state.device_connected.store(0);
    device.status->ShowStatus(kStatusDeviceUnreachable);
    ResetAfterFailures(device, config, connected);
    return;
  }
  if (device.failed_connects != nullptr) *device.failed_connects = 0;
}

void DisconnectDevice(const DeviceContext& device) {
  GatewayState& state = *device.state;
  if (state.device_connected.load() != 1) return;
  device.status->ShowStatus(kStatusDisconnectDevice);
  if (device.session->Disconnect().ok()) {
    state.device_connected.store(0);
    RefreshDeviceInfo(device);
  } else {
    device.status->ShowStatus(kStatusDeviceDisconnectFailed);
  }
}

void RefreshDeviceInfo(const DeviceContext& device) {
  device.status->ShowStatus(kStatusRefreshDevice);
  GsmSession& session = *device.session;
  DeviceInfo info;
  const GsmStatus ready = session.IsReady();
  if (!ready.ok()) {
    // The exit ended the query: the device did not fail, and the window
    // disconnects it.
    if (ready.IsAborted()) return;
    // A device that stopped answering; ConnectAll reconnects it.
    device.state->device_connected.store(0);
    device.status->ShowDeviceInfo(info);
    return;
  }
  info.manufacturer = session.GetManufacturer().value();
  info.model = session.GetModel().value();
  GsmValue<std::string> imei = GsmStatus::Error(kGsmDeviceNotOpen);
  if (session.settings().protocol == kProtocolAt) {
    imei = session.SendAtCommand(kImeiCommand, "", kImeiTimeoutMs);
  }
  // FBus and MBus, or no raw access to this device (the emulated phone): the
  // library's own query. A raw reply is used even when its time ran out.
  if (imei.status().IsDeviceNotOpen()) imei = session.GetImei();
  info.imei = CleanImei(imei.value());
  // The Information page shows a failed reading as its (negative) result code.
  auto shown = [](const GsmValue<int>& level) {
    return level.ok() ? level.value() : static_cast<int>(level.status().code());
  };
  info.signal_level = shown(session.GetSignalLevel());
  info.battery_level = shown(session.GetBatteryLevel());
  const GsmValue<std::string> network = session.GetRegistration();
  if (network.ok()) info.network = network.value();
  device.state->device_connected.store(1);
  device.status->ShowDeviceInfo(info);
}

}  // namespace vexlo
