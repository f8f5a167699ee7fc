/*
 * Builds the Device page's field table and list labels, and runs the page's load, apply, edit and
 * enabling steps over the shared configuration and the gateway state. LoadPage copies saved values
 * into values_ and then into controls_; ApplyPage reads controls_ back into values_ and stores
 * them. Edits of fields marked reconnect set device_settings_changed, which ApplyPage turns into a
 * dropped connection and a Running state. enabled_ follows the selected port and is recomputed on
 * construction, after each load and on each port edit.
 */
#include "settings/device_page.h"

#include "config/config.h"
#include "gateway/gateway_state.h"

namespace vexlo {

namespace {

constexpr const char* kBaudRates[kBaudListSize] = {"9600", "19200", "38400", "57600", "115200"};
constexpr const char* kProtocols[kProtocolListSize] = {"AT Command", "Nokia FBus", "Nokia MBus"};

}  // namespace

// Index 0 is the infrared port and every other index names its COM port: 5 gives "COM5", while 33
// or -1 give the empty string.
std::string PortListEntry(int index) {
  if (index < 0 || index >= kPortListSize) return "";
  return index == 0 ? "Infrared" : "COM" + std::to_string(index);
}

std::string BaudListEntry(int index) {
  return index < 0 || index >= kBaudListSize ? "" : kBaudRates[index];
}

std::string ProtocolListEntry(int index) {
  return index < 0 || index >= kProtocolListSize ? "" : kProtocols[index];
}

// The table is built once, on the first call, and the span points at that static array; its order
// is the tab's, not the exchange order of DeviceControl.
std::span<const DevicePage::Field> DevicePage::Fields() {
  using C = DeviceControl;
  using K = FieldKind;
  using G = GatewayConfig;
  using V = DevicePageValues;
  using S = DeviceControls;
  // The five entries marked reconnect are the ones whose edits make ApplyPage drop the device
  // connection; the retry fields and the check box only enable OK and Apply.
  static const Field kFields[] = {
      {.name = "port_index",
       .widget = "port_number",
       .control = C::kPortNumber,
       .kind = K::kList,
       .saved = &G::port_index,
       .value = &V::port_index,
       .shown = &S::port_index,
       .list_size = kPortListSize,
       .label = PortListEntry,
       .reconnect = true},
      {.name = "baud_index",
       .widget = "com_baudrate",
       .control = C::kComBaudrate,
       .kind = K::kList,
       .saved = &G::baud_index,
       .value = &V::baud_index,
       .shown = &S::baud_index,
       .list_size = kBaudListSize,
       .label = BaudListEntry,
       .reconnect = true},
      {.name = "protocol_index",
       .widget = "protocol",
       .control = C::kProtocol,
       .kind = K::kList,
       .saved = &G::protocol_index,
       .value = &V::protocol_index,
       .shown = &S::protocol_index,
       .list_size = kProtocolListSize,
       .label = ProtocolListEntry,
       .reconnect = true},
      {.name = "pin",
       .widget = "pin",
       .control = C::kPin,
       .kind = K::kText,
       .saved = &G::pin,
       .value = &V::pin,
       .shown = &S::pin,
       .width = kPinWidth,
       .reconnect = true,
       .secret = true},
      {.name = "retry_interval",
       .widget = "retry_interval",
       .control = C::kRetryInterval,
       .kind = K::kInteger,
       .saved = &G::retry_interval,
       .value = &V::retry_interval,
       .shown = &S::retry_interval,
       .low = kMinRetryInterval,
       .high = kMaxRetryInterval},
      {.name = "retry_times",
       .widget = "retry_times",
       .control = C::kRetryTimes,
       .kind = K::kInteger,
       .saved = &G::retry_times,
       .value = &V::retry_times,
       .shown = &S::retry_times,
       .low = kMinRetryTimes,
       .high = kMaxRetryTimes},
      {.name = "smsc_number",
       .widget = "smsc_number",
       .control = C::kSmscNumber,
       .kind = K::kText,
       .saved = &G::smsc_number,
       .value = &V::smsc_number,
       .shown = &S::smsc_number,
       .width = kSmscNumberWidth,
       .reconnect = true},
      {.name = "concatenated_sms",
       .widget = "concatenated_sms",
       .control = C::kConcatenatedSms,
       .kind = K::kCheckBox,
       .saved = &G::concatenated_sms,
       .value = &V::concatenated_sms,
       .shown = &S::concatenated_sms},
  };
  return kFields;
}

// Fills enabled_ before the rule runs; the rule reads the default controls, whose port index 1
// leaves the baud rate enabled.
DevicePage::DevicePage(SharedConfig* config, GatewayState* state) : config_(config), state_(state) {
  enabled_.fill(true);
  ApplyEnablingRule();
}

void DevicePage::LoadPage() {
  // Cleared on each load, so only edits made after this showing can make the next apply reconnect.
  state_->device_settings_changed.store(0);
  LoadFields(Fields(), config_->Get(), &values_);
  WriteControls();
  ApplyEnablingRule();
}

void DevicePage::ApplyPage() {
  ReadControls();
  const DevicePageValues v = values_;
  config_->Update([&v](GatewayConfig& c) { StoreFields(Fields(), v, &c); });
  // Only edits of reconnect fields set the flag, so a change to the retry values alone is stored
  // without dropping the device connection.
  if (state_->device_settings_changed.load() != 0) {
    state_->device_connected.store(0);
    state_->run_state.store(kRunning);
  }
}

void DevicePage::OnEdited(DeviceControl control) {
  if (hooks_.exchanging) return;
  const Field* field = FindField(Fields(), control);
  // A field without reconnect, such as the retry interval, only enables OK and Apply below.
  if (field != nullptr && field->reconnect) state_->device_settings_changed.store(1);
  hooks_.Edited();
  if (control == DeviceControl::kPortNumber) ApplyEnablingRule();
}

bool DevicePage::ReadControls(ExchangeFailure* failure) {
  // The scope holds hooks_.exchanging for the read, so OnEdited drops any change notifications
  // raised meanwhile.
  ExchangeScope scope(&hooks_.exchanging);
  return ReadFields(Fields(), controls_, hooks_, &values_, failure);
}

void DevicePage::WriteControls() {
  ExchangeScope scope(&hooks_.exchanging);
  WriteFields(Fields(), values_, &controls_);
  hooks_.ControlsWritten();
}

// Reads the controls first so the rule sees the port selected in them, not only the last loaded
// value: selecting "Infrared" (index 0) disables the baud rate, and any COM port enables it.
void DevicePage::ApplyEnablingRule() {
  ReadControls();
  enabled_.fill(true);
  enabled_[static_cast<int>(DeviceControl::kComBaudrate)] = values_.port_index != 0;
}

}  // namespace vexlo
