/*
 * Follows two warning episodes, a lost network and a send stall, on every check. Due advances each
 * episode's timer from the clock's uptime and logs its warning once. Check passes a due warning to
 * Send only while a report phone is set and the modem is connected and registered. The stall test
 * compares the sent counter with its value at the previous check.
 */
#include "pipelines/modem_watch.h"

#include "config/config.h"
#include "config/feature_settings.h"
#include "device/sms_device.h"
#include "gateway/gateway_state.h"
#include "gateway/log_file.h"
#include "gateway/window_port.h"
#include "pipelines/gateway_context.h"
#include "pipelines/outgoing.h"
#include "platform/clock.h"

namespace vexlo {

void ModemWatch::Check(const GatewayContext& context) {
  const GatewayConfig config = context.config->Get();
  const WatchSettings settings = WatchSettingsOf(config);
  const GatewayState& state = *context.state;
  const bool running = state.run_state.load() == kRunning;
  const bool without_network =
      state.device_connected.load() == 1 && IsWithoutNetwork(state.device_info().network);
  const bool due_network =
      Due(context, &no_network_, running && without_network, settings.no_network_minutes,
          kNoNetworkWarningText, "GSM network is back.");

  // A send since the last look ends a stall, as do no rows waiting and a
  // time outside the sending period.
  const bool progressed = config.sent_count != last_sent_count_;
  // On the first check the stored value is 0, so any nonzero sent_count counts as progress.
  last_sent_count_ = config.sent_count;
  const bool in_period = config.sending_period_limit == 0 ||
                         IsInSendingPeriod(config.period_start_index, config.period_end_index,
                                           context.clock->LocalNow().hour);
  if (progressed) stalled_.since_ms.reset();
  const bool due_stalled =
      Due(context, &stalled_, running && in_period && config.unsent_count > 0 && !progressed,
          settings.stalled_minutes, kStalledWarningText, "Waiting messages are sent again.");

  // Sent as soon as the modem can: connected and registered.
  if (config.report_phone.empty() || state.device_connected.load() != 1 || without_network) return;
  if (due_network) Send(context, &no_network_, kNoNetworkWarningText);
  if (due_stalled) Send(context, &stalled_, kStalledWarningText);
}

bool ModemWatch::Due(const GatewayContext& context, Episode* episode, bool cause, int64_t minutes,
                     const char* text, const char* cleared) {
  // Turning a warning off drops its whole episode, including an owed send.
  if (minutes <= 0) {
    *episode = Episode();
    return false;
  }
  if (!cause) {
    if (episode->since_ms && episode->logged && context.log != nullptr) {
      context.log->LogLine("%s", cleared);
    }
    // A warning that was logged but never sent stays owed after its cause ends. Due then keeps
    // returning true until Send clears owed.
    const bool owed = episode->owed || (episode->logged && !episode->sent);
    *episode = Episode();
    episode->owed = owed;
    return owed;
  }
  const uint32_t now = context.clock->UptimeMs();
  if (!episode->since_ms) episode->since_ms = now;
  // Unsigned subtraction keeps the elapsed time right across an uptime wrap. With minutes 5, the
  // warning is due once 300,000 ms have passed.
  if (static_cast<int64_t>(now - *episode->since_ms) < minutes * 60'000) return false;
  if (!episode->logged) {
    episode->logged = true;
    if (context.log != nullptr) context.log->LogLine("%s", text);
  }
  return !episode->sent;
}

void ModemWatch::Send(const GatewayContext& context, Episode* episode, const char* text) {
  const std::string phone = context.config->Get().report_phone;
  // A failed send changes nothing, so the warning is due again at the next check.
  if (!context.device->SendSms(phone, text).status.ok()) return;
  episode->sent = true;
  episode->owed = false;
}

}  // namespace vexlo
