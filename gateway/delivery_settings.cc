/*
 * Reads the delivery-report options from the config's extension settings by name and turns them
 * into DeliverySettings.
 */
#include "gateway/delivery_settings.h"

#include <string>

#include "gateway/config.h"

namespace vexlo {
namespace {

std::string ValueOf(const GatewayConfig& config, const char* name) {
  return config.extension.Get(ExtensionSettings(),
                              static_cast<size_t>(FindExtensionSetting(ExtensionSettings(), name)));
}

}  // namespace

DeliverySettings DeliverySettingsOf(const GatewayConfig& config) {
  DeliverySettings settings;
  // Only the exact text "1" enables reports.
  settings.enabled = ValueOf(config, "delivery_reports") == "1";
  // The row's check keeps the hours within 1..8760.
  settings.timeout_s = std::stoll(ValueOf(config, "delivery_report_hours")) * 3600;
  settings.pushed = ValueOf(config, "delivery_report_route") == "pushed";
  settings.report_script = ValueOf(config, "report_script");
  return settings;
}

}  // namespace vexlo
