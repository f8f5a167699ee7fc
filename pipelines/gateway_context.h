// What the pipelines work with: the gateway's state words, configuration,
// device and database sessions, status display, activity log and clock.
// GatewayServer owns all of them and hands this view to the pipelines.
#ifndef VEXLO_PIPELINES_GATEWAY_CONTEXT_H_
#define VEXLO_PIPELINES_GATEWAY_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"

namespace vexlo {

class SmsDatabase;
class SmsDevice;
class Clock;
class LogFile;
class DeliveryReports;
class LongMessages;
class ModemWatch;

// The result of a sent outgoing row that its update script could not write
// (the database went away after the send): the row still reads as waiting.
struct UnwrittenResult {
  std::string msgid;
  int result = 0;
};

struct GatewayContext {
  GatewayState* state = nullptr;
  // The worker's stop: every pipeline ends its run at the next step once it
  // is requested.
  std::stop_token stop;
  SharedConfig* config = nullptr;
  // Only the calls the pipelines make; the host holds the sessions behind
  // them.
  SmsDatabase* database = nullptr;
  SmsDevice* device = nullptr;
  StatusReporter* status = nullptr;
  // The activity log; null: nothing is logged.
  LogFile* log = nullptr;
  Clock* clock = nullptr;
  // Results of sent rows not yet written back; the outgoing pipeline writes
  // them before it selects again, so that no row is sent twice. Null: none
  // are kept.
  std::vector<UnwrittenResult>* unwritten_results = nullptr;
  // How often each waiting row failed for the modem's fault (see
  // SmsSendResult::never_left); null: none is tried again.
  std::map<std::string, int32_t>* send_tries = nullptr;
  // Delivery reports (delivery_reports.h); null: none are asked for.
  DeliveryReports* delivery = nullptr;
  // Long incoming messages joined (long_messages.h); null: never joined.
  LongMessages* long_messages = nullptr;
  // The modem's warnings (modem_watch.h); null: none.
  ModemWatch* modem_watch = nullptr;
  // Writes the configuration file; shows the error box and returns false on
  // failure.
  std::function<bool()> save_config;

  void ShowStatus(int code) const { status->ShowStatus(code); }
  bool StopRequested() const { return stop.stop_requested(); }

  // Applies `change` to the configuration and saves the file, but only when a
  // field actually changed: counters and marks are kept on disk without
  // rewriting an unchanged file every few ticks.
  template <typename Change>
  bool UpdateConfigAndSave(Change change) const {
    if (!config->Update(change)) return true;
    return save_config ? save_config() : true;
  }
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_GATEWAY_CONTEXT_H_
