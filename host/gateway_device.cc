// The device half of GatewayServer's connection work and the device refresh.
#include "engine/gsm_names.h"
#include "engine/gsm_session.h"
#include "engine/gsm_values.h"
#include "engine/window_port.h"
#include "host/gateway_server.h"

namespace vexlo {
namespace {

// Raw AT command for the IMEI, used only when the session speaks the AT protocol; the answer is
// awaited for at most 2000 ms.
constexpr char kImeiCommand[] = "AT+CGSN\r";
constexpr uint32_t kImeiTimeoutMs = 2000;

}  // namespace

void GatewayServer::ConnectDevice() {
  // A second call while connected does nothing; the flag holds 0 or 1.
  if (state_.deviceConnected.load() != 0) return;
  const GatewayConfig config = config_.Get();
  CGsmSession& device = *device_;
  device.set_settings(DeviceSettingsFor(config));
  ShowStatus(kStatusConnectDevice);
  // Closes whatever session was open before Connect opens a new one with the settings just
  // applied.
  device.Disconnect();
  int result = device.Connect();
  if (result == kGsmOk) {
    // An empty SMSC number leaves the device's own setting in place.
    if (!config.smscNumber.empty()) device.SetSmsc(config.smscNumber);
    state_.deviceConnected.store(1);
    RefreshDeviceInfo();
  } else if (result == kGsmSecurity) {
    state_.deviceConnected.store(0);
    ShowStatus(kStatusSimCodeRequired);
  } else {
    state_.deviceConnected.store(0);
    ShowStatus(kStatusDeviceUnreachable);
  }
}

void GatewayServer::DisconnectDevice() {
  // Only a connected device is disconnected; on a failed Disconnect the flag stays 1.
  if (state_.deviceConnected.load() != 1) return;
  ShowStatus(kStatusDisconnectDevice);
  if (device_->Disconnect() == kGsmOk) {
    state_.deviceConnected.store(0);
    RefreshDeviceInfo();
  } else {
    ShowStatus(kStatusDeviceDisconnectFailed);
  }
}

void GatewayServer::RefreshDeviceInfo() {
  ShowStatus(kStatusRefreshDevice);
  CGsmSession& device = *device_;
  DeviceInfo info;
  // A device that is not ready gets a default-constructed DeviceInfo published and its flag
  // cleared.
  if (device.IsReady() != kGsmOk) {
    // A device that stopped answering; ConnectAll reconnects it.
    state_.deviceConnected.store(0);
    PublishDeviceInfo(info);
    return;
  }
  info.manufacturer = device.GetManufacturer();
  info.model = device.GetModel();
  std::string imei;
  if (device.settings().protocol == kProtocolAt) {
    imei = device.SendAtCommand(kImeiCommand, "", kImeiTimeoutMs);
    // No raw access to this device (the emulated phone): ask the library.
    if (device.lastResult() == kGsmDeviceNotOpen) imei = device.GetImei();
  } else {
    imei = device.GetImei();
  }
  info.imei = CleanImei(imei);
  info.signalLevel = device.GetSignalLevel();
  info.batteryLevel = device.GetBatteryLevel();
  // Set again here, since a successful refresh proves the connection.
  state_.deviceConnected.store(1);
  PublishDeviceInfo(info);
}

void GatewayServer::PublishDeviceInfo(const DeviceInfo& info) {
  WindowPort* window = window_.load();
  // The window is told only when set_device_info returns true and a window is attached.
  if (state_.set_device_info(info) && window != nullptr) window->ShowDeviceInfo(info);
}

}  // namespace vexlo
