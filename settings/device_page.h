// The Device page of the settings without a toolkit: the device group of the
// configuration (the saved values), the page's edit values, the state of its
// controls, and the rules of the page. The desktop page binds its widgets to
// controls(); vexlo-config types into them.
#ifndef VEXLO_SETTINGS_DEVICE_PAGE_H_
#define VEXLO_SETTINGS_DEVICE_PAGE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "settings/page_exchange.h"
#include "settings/page_fields.h"

namespace vexlo {

class SharedConfig;
struct GatewayState;

// The controls, in the page's exchange order.
enum class DeviceControl : int {
  kConcatenatedSms,  // "Concatenated SMS Mode"
  kComBaudrate,      // "COM Baudrate"
  kPortNumber,       // "Port Number"
  kRetryInterval,    // "Retry Interval(s)"
  kRetryTimes,       // "Retry Times"
  kSmscNumber,       // "SMS Center Number"
  kProtocol,         // "Protocol"
  kPin,              // "PIN"
};
inline constexpr int kDeviceControlCount = 8;

// The entries of the drop-down lists: "Infrared", "COM1" … "COM32"; 9600 …
// 115200 baud; "AT Command", "Nokia FBus", "Nokia MBus".
inline constexpr int kPortListSize = 33;
inline constexpr int kBaudListSize = 5;
inline constexpr int kProtocolListSize = 3;
// The text of an entry of each list; "" outside it.
std::string PortListEntry(int index);
std::string BaudListEntry(int index);
std::string ProtocolListEntry(int index);
inline constexpr int32_t kMinRetryInterval = 0;
inline constexpr int32_t kMaxRetryInterval = 86400;
inline constexpr int32_t kMinRetryTimes = 0;
inline constexpr int32_t kMaxRetryTimes = 1000;

// What the controls hold: the integer edits as the text typed into them,
// the lists as their selected index.
struct DeviceControls {
  bool concatenated_sms = false;
  int baud_index = 0;
  int port_index = 1;
  std::string retry_interval = "1";
  std::string retry_times = "1";
  std::string smsc_number;
  int protocol_index = 0;
  std::string pin;

  bool operator==(const DeviceControls&) const = default;
};

// The page's edit values.
struct DevicePageValues {
  bool concatenated_sms = false;
  int32_t baud_index = 0;
  int32_t port_index = 1;
  int32_t retry_interval = 1;
  int32_t retry_times = 1;
  std::string smsc_number;
  int32_t protocol_index = 0;
  std::string pin;

  bool operator==(const DevicePageValues&) const = default;
};

class DevicePage {
 public:
  using Field = PageField<DevicePageValues, DeviceControls, DeviceControl>;
  // The page's settings, in the order the tab shows them.
  static std::span<const Field> Fields();

  // Both must outlive the page. Applies the enabling rule, as the page does
  // when it is created.
  DevicePage(SharedConfig* config, GatewayState* state);

  PageHooks& hooks() { return hooks_; }

  // Each time the window is shown: clears deviceSettingsChanged, copies the
  // saved values into the edit values and those into the controls, then
  // applies the enabling rule.
  void LoadPage();
  // Apply: reads the controls (a failure shows its message and the apply goes
  // on with what was read), copies the edit values into the saved values and,
  // while deviceSettingsChanged is set, clears deviceConnected and sets the
  // gateway Running, so that the worker connects anew with the new values.
  void ApplyPage();

  // A change notification of a control. Ignored while the page exchanges
  // values with its controls; otherwise a change of a field that reconnects
  // (port, baud rate, protocol, PIN, SMS centre number) sets
  // deviceSettingsChanged, every
  // change enables OK and Apply, and a change of the port applies the
  // enabling rule.
  void OnEdited(DeviceControl control);

  // Reads the controls into the edit values in the exchange order. An integer
  // field that holds no integer keeps its edit value; one out of its range is
  // taken. Either shows its message and ends the read: the fields after it
  // are not read. Returns false then, with *failure when given.
  bool ReadControls(ExchangeFailure* failure = nullptr);

  bool enabled(DeviceControl control) const { return enabled_[static_cast<int>(control)]; }
  DeviceControls& controls() { return controls_; }
  const DevicePageValues& values() const { return values_; }

 private:
  void WriteControls();
  void ApplyEnablingRule();

  SharedConfig* const config_;
  GatewayState* const state_;
  PageHooks hooks_;
  DeviceControls controls_;
  DevicePageValues values_;
  std::array<bool, kDeviceControlCount> enabled_{};
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_DEVICE_PAGE_H_
