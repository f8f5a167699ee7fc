// The settings of the features beyond the classic ones (rows of the
// configuration's extension) in the form the gateway uses them.
#ifndef VEXLO_CONFIG_FEATURE_SETTINGS_H_
#define VEXLO_CONFIG_FEATURE_SETTINGS_H_

#include <cstdint>
#include <string>

namespace vexlo {

struct GatewayConfig;

inline constexpr char kDefaultReportScript[] =
    "update smsout set delivery='<OUTCOME>', delivery_code=<CODE>, delivery_time='<TIME>' "
    "where msgid=<MSGID>";

struct DeliverySettings {
  // Off: no frame asks for a report and the modem is left as it is.
  bool enabled = false;
  // How long a sent frame waits for its final report.
  int64_t timeout_s = 48 * 3600;
  // The modem pushes reports as "+CDS" instead of storing them.
  bool pushed = false;
  std::string report_script = kDefaultReportScript;
};

DeliverySettings DeliverySettingsOf(const GatewayConfig& config);

struct JoinSettings {
  // Off: each part of a long incoming message is a row of its own.
  bool enabled = false;
  // How long the parts of a long message wait for the missing ones.
  int64_t timeout_s = 30 * 60;
};

JoinSettings JoinSettingsOf(const GatewayConfig& config);

struct WatchSettings {
  // Minutes registered to no network before the warning; 0: never.
  int64_t no_network_minutes = 0;
  // Minutes with rows waiting and nothing sent before the warning; 0: never.
  int64_t stalled_minutes = 0;
  // Failed connects in a row before the modem is restarted; 0: never.
  int64_t reset_after_failures = 0;
};

WatchSettings WatchSettingsOf(const GatewayConfig& config);

}  // namespace vexlo

#endif  // VEXLO_CONFIG_FEATURE_SETTINGS_H_
