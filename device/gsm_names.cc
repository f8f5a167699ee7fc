/*
 * Turns the gateway configuration into device settings, those settings into the device and
 * connection names the phone library opens, and a derived device name into a path.
 * DeviceSettingsFor fills GsmSettings, DeriveConnectionNames parses its "COMn, baud" port text,
 * and ResolveDeviceName looks the resulting name up on disk.
 */
#include "device/gsm_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "device/gammu_errors.h"

namespace vexlo {
namespace {

constexpr uint32_t kBaudRates[] = {9600, 19200, 38400, 57600, 115200};
// The baud rate reaches the library as at most this many characters.
constexpr size_t kMaxBaudChars = 6;

}  // namespace

GsmSettings DeviceSettingsFor(const GatewayConfig& config) {
  GsmSettings settings;
  if (config.port_index == 0) {
    settings.connection_kind = kConnectionInfrared;
    settings.port_text.clear();
  } else {
    settings.connection_kind = kConnectionSerial;
    uint32_t baud =
        config.baud_index < std::size(kBaudRates) ? kBaudRates[config.baud_index] : kBaudRates[0];
    char text[40];
    std::snprintf(text, sizeof(text), "COM%u, %u", config.port_index, baud);
    settings.port_text = text;
  }
  settings.pin_code = config.pin;
  settings.concatenated = static_cast<int32_t>(config.concatenated_sms);
  // The protocol enum starts at 1, so protocol_index 0 becomes kProtocolAt.
  settings.protocol = static_cast<int32_t>(config.protocol_index) + 1;
  return settings;
}

GsmStatus DeriveConnectionNames(const GsmSettings& settings, std::string* device,
                                std::string* connection) {
  const GsmStatus no_connection = GsmStatus::Error(kGsmDeviceNotOpen);
  if (settings.connection_kind == kConnectionSerial) {
    std::string port;
    // Spaces are dropped and letters lowered: "COM3, 19200" becomes "com3,19200".
    for (char c : settings.port_text) {
      if (c == ' ') continue;
      port.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    size_t comma = port.find(',');
    if (port.find("com") == std::string::npos || comma == std::string::npos) {
      return no_connection;
    }
    std::string name;
    switch (settings.protocol) {
      case kProtocolAt:
        // The six characters after the comma hold the longest rate: ",115200" gives "at115200".
        name = "at" + port.substr(comma + 1, kMaxBaudChars);
        break;
      case kProtocolFbus:
        name = "fbus";
        break;
      case kProtocolMbus:
        name = "mbus";
        break;
      default:
        return no_connection;
    }
    *device = port.substr(0, comma);
    *connection = name;
    return GsmStatus::Ok();
  }
  if (settings.connection_kind == kConnectionInfrared) {
    switch (settings.protocol) {
      case kProtocolAt:
        *connection = "irdaat";
        return GsmStatus::Ok();
      case kProtocolFbus:
      case kProtocolMbus:
        *connection = "irda";
        return GsmStatus::Ok();
      default:
        return no_connection;
    }
  }
  return no_connection;
}

std::string ResolveDeviceName(const std::string& program_dir, const std::string& name) {
  const std::string local = (program_dir.empty() ? std::string(".") : program_dir) + "/" + name;
  struct stat entry {};
  // lstat is used, so a link in program_dir counts even when its target is missing.
  if (lstat(local.c_str(), &entry) == 0) return local;
  // The size check requires at least one digit after "com".
  if (name.size() > 3 && name.compare(0, 3, "com") == 0 &&
      std::all_of(name.begin() + 3, name.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    unsigned long number = std::strtoul(name.c_str() + 3, nullptr, 10);
    // com1 is /dev/ttyS0 and com256 is /dev/ttyS255; com0 and com257 fall through to the local
    // path.
    if (number >= 1 && number <= 256) return "/dev/ttyS" + std::to_string(number - 1);
  }
  // Not a serial port name: the open fails and reports the missing device.
  return local;
}

}  // namespace vexlo
