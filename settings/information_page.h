// The Information page without a toolkit: what the page shows of the engine's
// values (the device's identity, battery and signal, the four message
// counters and the status text), refreshed by the page's own timer.
#ifndef VEXLO_SETTINGS_INFORMATION_PAGE_H_
#define VEXLO_SETTINGS_INFORMATION_PAGE_H_

#include <cstdint>
#include <string>

namespace vexlo {

class SharedConfig;
class StatusReporter;
struct GatewayState;

// The period of the page's timer.
inline constexpr int kInformationTimerMs = 200;

struct InformationValues {
  std::string manufacturer;
  std::string model;
  std::string imei;
  int battery_bar = 0;  // The bars' positions, 0..100.
  int signal_bar = 0;
  // The counters, shown as signed numbers.
  int32_t sent = 0;
  int32_t received = 0;
  int32_t unsent = 0;
  int32_t failed = 0;
  std::string status_text;

  bool operator==(const InformationValues&) const = default;
};

class InformationPage {
 public:
  // All must outlive the page; `status` may be null (no status text).
  InformationPage(GatewayState* state, const SharedConfig* config, const StatusReporter* status);

  // One event of the page's timer. A battery level above 100 is written back
  // as 100; a negative one is a failed reading and stays as it is (written
  // back as 0 it would read as an empty battery and bring the battery
  // warning). Both bars show their level within 0..100.
  const InformationValues& OnTimer();

  const InformationValues& values() const { return values_; }

 private:
  GatewayState* const state_;
  const SharedConfig* const config_;
  const StatusReporter* const status_;
  InformationValues values_;
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_INFORMATION_PAGE_H_
