#include "settings/device_page.h"

#include "gateway/config.h"
#include "gateway/gateway_state.h"

namespace vexlo {

namespace {

constexpr const char* kBaudRates[kBaudListSize] = {"9600", "19200", "38400", "57600", "115200"};
constexpr const char* kProtocols[kProtocolListSize] = {"AT Command", "Nokia FBus", "Nokia MBus"};

}  // namespace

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

DevicePage::DevicePage(SharedConfig* config, GatewayState* state) : config_(config), state_(state) {
  enabled_.fill(true);
  ApplyEnablingRule();
}

void DevicePage::LoadPage() {
  state_->device_settings_changed.store(0);
  const GatewayConfig c = config_->Get();
  values_.concatenated_sms = c.concatenated_sms != 0;
  values_.baud_index = static_cast<int32_t>(c.baud_index);
  values_.port_index = static_cast<int32_t>(c.port_index);
  values_.retry_interval = c.retry_interval;
  values_.retry_times = c.retry_times;
  values_.smsc_number = c.smsc_number;
  values_.protocol_index = static_cast<int32_t>(c.protocol_index);
  values_.pin = c.pin;
  WriteControls();
  ApplyEnablingRule();
}

void DevicePage::ApplyPage() {
  ReadControls();
  const DevicePageValues v = values_;
  config_->Update([&v](GatewayConfig& c) {
    c.concatenated_sms = v.concatenated_sms ? 1 : 0;
    c.baud_index = static_cast<uint32_t>(v.baud_index);
    c.port_index = static_cast<uint32_t>(v.port_index);
    c.retry_interval = v.retry_interval;
    c.retry_times = v.retry_times;
    c.smsc_number = v.smsc_number;
    c.protocol_index = static_cast<uint32_t>(v.protocol_index);
    c.pin = v.pin;
  });
  if (state_->device_settings_changed.load() != 0) {
    state_->device_connected.store(0);
    state_->run_state.store(kRunning);
  }
}

void DevicePage::OnEdited(DeviceControl control) {
  if (exchanging_) return;
  switch (control) {
    case DeviceControl::kPortNumber:
    case DeviceControl::kComBaudrate:
    case DeviceControl::kProtocol:
    case DeviceControl::kPin:
    case DeviceControl::kSmscNumber:
      state_->device_settings_changed.store(1);
      break;
    case DeviceControl::kRetryInterval:
    case DeviceControl::kRetryTimes:
    case DeviceControl::kConcatenatedSms:
      break;
  }
  if (edit_listener_) edit_listener_();
  if (control == DeviceControl::kPortNumber) ApplyEnablingRule();
}

bool DevicePage::ReadControls(ExchangeFailure* failure) {
  ExchangeScope scope(&exchanging_);
  auto fail = [&](DeviceControl control, const std::string& message) {
    if (message_box_) message_box_(message);
    if (failure != nullptr) *failure = ExchangeFailure{static_cast<int>(control), message};
    return false;
  };
  // The framework takes an integer before it checks its range.
  auto read_integer = [&](DeviceControl control, const std::string& text, int32_t low, int32_t high,
                          int32_t* value) {
    int32_t parsed = 0;
    if (!ParseInteger(text, &parsed)) return fail(control, kIntegerMessage);
    *value = parsed;
    if (parsed < low || parsed > high) return fail(control, RangeMessage(low, high));
    return true;
  };
  values_.concatenated_sms = controls_.concatenated_sms;
  values_.baud_index = controls_.baud_index;
  values_.port_index = controls_.port_index;
  if (!read_integer(DeviceControl::kRetryInterval, controls_.retry_interval, kMinRetryInterval,
                    kMaxRetryInterval, &values_.retry_interval)) {
    return false;
  }
  if (!read_integer(DeviceControl::kRetryTimes, controls_.retry_times, kMinRetryTimes,
                    kMaxRetryTimes, &values_.retry_times)) {
    return false;
  }
  values_.smsc_number = controls_.smsc_number;
  values_.protocol_index = controls_.protocol_index;
  values_.pin = controls_.pin;
  return true;
}

void DevicePage::WriteControls() {
  ExchangeScope scope(&exchanging_);
  controls_.concatenated_sms = values_.concatenated_sms;
  controls_.baud_index = values_.baud_index;
  controls_.port_index = values_.port_index;
  controls_.retry_interval = std::to_string(values_.retry_interval);
  controls_.retry_times = std::to_string(values_.retry_times);
  controls_.smsc_number = values_.smsc_number;
  controls_.protocol_index = values_.protocol_index;
  controls_.pin = values_.pin;
  if (controls_written_) controls_written_();
}

void DevicePage::ApplyEnablingRule() {
  ReadControls();
  enabled_.fill(true);
  enabled_[static_cast<int>(DeviceControl::kComBaudrate)] = values_.port_index != 0;
}

}  // namespace vexlo
