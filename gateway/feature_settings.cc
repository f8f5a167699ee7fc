/*
 * Turns named extension values of the config into typed settings for delivery reports, for joining
 * long messages and for the watch warnings, with each number clamped to a fixed range.
 */
#include "gateway/feature_settings.h"

#include <algorithm>
#include <string>

#include "gateway/config.h"

namespace vexlo {

DeliverySettings DeliverySettingsOf(const GatewayConfig& config) {
  DeliverySettings settings;
  // Only the exact text "1" enables reports.
  settings.enabled = ExtensionValue(config.extension, "delivery_reports") == "1";
  // Within the row's range even when the file was changed behind its back.
  settings.timeout_s =
      std::clamp<int64_t>(std::stoll(ExtensionValue(config.extension, "delivery_report_hours")), 1,
                          8760) *
      3600;
  settings.pushed = ExtensionValue(config.extension, "delivery_report_route") == "pushed";
  settings.report_script = ExtensionValue(config.extension, "report_script");
  return settings;
}

JoinSettings JoinSettingsOf(const GatewayConfig& config) {
  JoinSettings settings;
  settings.enabled = ExtensionValue(config.extension, "join_long_messages") == "1";
  // Minutes become seconds after the clamp: 0 becomes 1 minute, which is 60 s, and the upper bound
  // of 10080 minutes is one week, 604,800 s.
  settings.timeout_s =
      std::clamp<int64_t>(std::stoll(ExtensionValue(config.extension, "join_timeout_minutes")), 1,
                          10080) *
      60;
  return settings;
}

WatchSettings WatchSettingsOf(const GatewayConfig& config) {
  WatchSettings settings;
  // Unlike the timeouts, these ranges start at 0, so a 0 read from the file stays 0.
  settings.no_network_minutes = std::clamp<int64_t>(
      std::stoll(ExtensionValue(config.extension, "no_network_warning_minutes")), 0, 10080);
  settings.stalled_minutes = std::clamp<int64_t>(
      std::stoll(ExtensionValue(config.extension, "stalled_warning_minutes")), 0, 10080);
  // A count of failures, not a time, kept within 0..1000.
  settings.reset_after_failures = std::clamp<int64_t>(
      std::stoll(ExtensionValue(config.extension, "modem_reset_after_failures")), 0, 1000);
  return settings;
}

}  // namespace vexlo
