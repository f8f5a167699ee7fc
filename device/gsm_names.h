// The connection settings of the device session and how they become the
// device and connection names handed to the phone library.
#ifndef VEXLO_DEVICE_GSM_NAMES_H_
#define VEXLO_DEVICE_GSM_NAMES_H_

#include <cstdint>
#include <string>

#include "device/gammu_errors.h"

namespace vexlo {

struct GatewayConfig;

enum GsmProtocol : int32_t { kProtocolAt = 1, kProtocolFbus = 2, kProtocolMbus = 3 };
enum GsmConnectionKind : int32_t { kConnectionSerial = 1, kConnectionInfrared = 2 };

struct GsmSettings {
  // "COM%d, %d" of port and baud rate; empty for infrared.
  std::string port_text = "COM1, 9600";
  int32_t protocol = kProtocolAt;
  int32_t connection_kind = kConnectionSerial;
  // Empty: no PIN is entered.
  std::string pin_code;
  int32_t concatenated = 0;

  bool operator==(const GsmSettings&) const = default;
};

// The settings for a connect with `config`: port 0 is infrared, port n is COMn
// at the baud rate of baud_index (9600, 19200, 38400, 57600, 115200).
GsmSettings DeviceSettingsFor(const GatewayConfig& config);

// Derives the library's device and connection names from `settings`:
// "COM3, 19200" with AT gives device "com3" and connection "at19200"; FBus and
// MBus give "fbus" and "mbus"; infrared gives "irdaat" or "irda" and leaves
// *device as it was. Ok, or kGsmDeviceNotOpen for a port text or protocol that
// names no connection (then nothing is changed).
GsmStatus DeriveConnectionNames(const GsmSettings& settings, std::string* device,
                                std::string* connection);

// Where a derived device name such as "com3" lives: an entry of that name in
// `program_dir` (normally a link to /dev/ttyUSB0 or to an emulated-phone
// directory) wins; otherwise COMn is /dev/ttyS{n-1}.
std::string ResolveDeviceName(const std::string& program_dir, const std::string& name);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GSM_NAMES_H_
