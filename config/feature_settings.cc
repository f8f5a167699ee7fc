#include "config/feature_settings.h"

#include <string>

#include "config/config.h"

namespace vexlo {

DeliverySettings DeliverySettingsOf(const GatewayConfig& config) {
  DeliverySettings settings;
  settings.enabled = ExtensionValue(config.extension, "delivery_reports") == "1";
  settings.timeout_s = ExtensionInteger(config.extension, "delivery_report_hours") * 3600;
  settings.pushed = ExtensionValue(config.extension, "delivery_report_route") == "pushed";
  settings.report_script = ExtensionValue(config.extension, "report_script");
  return settings;
}

JoinSettings JoinSettingsOf(const GatewayConfig& config) {
  JoinSettings settings;
  settings.enabled = ExtensionValue(config.extension, "join_long_messages") == "1";
  settings.timeout_s = ExtensionInteger(config.extension, "join_timeout_minutes") * 60;
  return settings;
}

WatchSettings WatchSettingsOf(const GatewayConfig& config) {
  WatchSettings settings;
  settings.no_network_minutes = ExtensionInteger(config.extension, "no_network_warning_minutes");
  settings.stalled_minutes = ExtensionInteger(config.extension, "stalled_warning_minutes");
  settings.reset_after_failures = ExtensionInteger(config.extension, "modem_reset_after_failures");
  return settings;
}

}  // namespace vexlo
