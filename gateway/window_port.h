// What the gateway needs of the main window: the status display and message
// boxes. The headless window and the desktop window both implement it, so the
// gateway never depends on a toolkit.
#ifndef VEXLO_GATEWAY_WINDOW_PORT_H_
#define VEXLO_GATEWAY_WINDOW_PORT_H_

#include <string>
#include <vector>

namespace vexlo {

enum class IconClass { kNormal, kPaused, kError };

struct DeviceInfo {
  std::string manufacturer;
  std::string model;
  std::string imei;
  int battery_level = 0;
  int signal_level = 0;
  // The modem's registration: "home", "roaming", "searching", "denied",
  // "none" or "unknown"; empty when it could not be read.
  std::string network;

  bool operator==(const DeviceInfo&) const = default;
};

// Whether `network` (DeviceInfo::network) says that the modem cannot reach
// the network now; an unread or unknown registration does not.
inline bool IsWithoutNetwork(const std::string& network) {
  return network == "searching" || network == "denied" || network == "none";
}

// A reading of 0..100 % as "N%"; anything else (a failed reading, the battery
// readings 101 and 102, the emulated phone's figures) as "unknown".
inline std::string LevelText(int percent) {
  return percent >= 0 && percent <= 100 ? std::to_string(percent) + "%" : "unknown";
}

// Called from the worker thread as well as the window thread; implementations
// must not block waiting for the worker.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // False before the window is built and after it has been closed.
  virtual bool Exists() const = 0;
  // Shows a status text with the icon of its class.
  virtual void ShowStatus(int code, const std::string& text, IconClass icon) = 0;
  // An error message box with the given caption.
  virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
  // The device values of the Information page changed.
  virtual void ShowDeviceInfo(const DeviceInfo& info) { (void)info; }
};

// Shows each of `texts` in an error box of its own with `caption`, in order.
// Does nothing without a window.
inline void ShowErrorBoxes(WindowPort* window, const std::string& caption,
                           const std::vector<std::string>& texts) {
  if (window == nullptr) return;
  for (const std::string& text : texts) window->ShowErrorBox(caption, text);
}

}  // namespace vexlo

#endif  // VEXLO_GATEWAY_WINDOW_PORT_H_
