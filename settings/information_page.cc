/*
 * On each timer tick, takes a snapshot of the device values from the shared gateway state and of
 * the counters from the configuration, and stores it in values_.
 */
#include "settings/information_page.h"

#include <algorithm>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"

namespace vexlo {
namespace {

constexpr int kFullBar = 100;

}  // namespace

InformationPage::InformationPage(GatewayState* state, const SharedConfig* config,
                                 const StatusReporter* status)
    : state_(state), config_(config), status_(status) {}

const InformationValues& InformationPage::OnTimer() {
  DeviceInfo info;
  state_->UpdateDeviceInfo([&info](DeviceInfo& shared) {
    // Written back inside the shared update, so other readers also see at most 100; a negative
    // level is left for the bar clamp below.
    if (shared.battery_level > kFullBar) shared.battery_level = kFullBar;
    info = shared;
  });
  values_.manufacturer = info.manufacturer;
  values_.model = info.model;
  values_.imei = info.imei;
  // A failed, negative reading shows as an empty bar: -1 clamps to 0.
  values_.battery_bar = std::clamp(info.battery_level, 0, kFullBar);
  values_.signal_bar = std::clamp(info.signal_level, 0, kFullBar);
  const GatewayConfig c = config_->Get();
  values_.sent = static_cast<int32_t>(c.sent_count);
  values_.received = static_cast<int32_t>(c.received_count);
  values_.unsent = static_cast<int32_t>(c.unsent_count);
  values_.failed = static_cast<int32_t>(c.failed_count);
  if (status_ != nullptr) values_.status_text = status_->status_text();
  return values_;
}

}  // namespace vexlo
