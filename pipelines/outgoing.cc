#include "pipelines/outgoing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "database/database_error.h"
#include "database/sms_database.h"
#include "device/sms_device.h"
#include "gateway/log_file.h"
#include "gateway/window_port.h"
#include "pipelines/delivery_reports.h"
#include "pipelines/gateway_context.h"
#include "pipelines/sql_scripts.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// Waits `seconds` as ten sleeps of a tenth each, so that a stop request is
// noticed; false when one was.
bool PauseTenths(const GatewayContext& context, int32_t seconds) {
  const uint32_t step_ms = static_cast<uint32_t>(std::max(seconds, 0)) * 100;
  return SleepUnlessStopped(context.clock, 10, step_ms, context.stop);
}

// Up to kDeviceChecks IMEI queries. Empty when a stop was requested.
std::optional<bool> CheckDevice(const GatewayContext& context) {
  for (int check = 0; check < kDeviceChecks; ++check) {
    if (context.StopRequested()) return std::nullopt;
    if (context.device->IsReady().ok()) return true;
    context.clock->SleepMs(kDeviceCheckPauseMs);
  }
  return false;
}

// Writes the results that an earlier run sent but could not write back, oldest
// first. Raises the database's error; the results not yet written stay.
void WriteUnwrittenResults(const GatewayContext& context) {
  if (context.unwritten_results == nullptr) return;
  std::vector<UnwrittenResult>& unwritten = *context.unwritten_results;
  while (!unwritten.empty()) {
    const UnwrittenResult& oldest = unwritten.front();
    context.database->ExecuteSql(
        ExpandUpdateScript(context.config->Get().update_script, oldest.msgid, oldest.result));
    unwritten.erase(unwritten.begin());
    // The recount of this tick still found the row waiting.
    context.UpdateConfigAndSave([](GatewayConfig& counters) {
      if (counters.unsent_count > 0) --counters.unsent_count;
    });
  }
}

// Keeps the row `msgid`, which never left because of the modem's failure
// `sent`, waiting for the next run, unless it has been tried `retry_times`
// times more already; false then, and the failure is final.
bool RetryLater(const GatewayContext& context, const std::string& msgid, const GsmStatus& sent,
                int32_t retry_times) {
  if (context.send_tries == nullptr) return false;
  // Rows taken out of the table by others leave their count behind: the
  // memory is bounded all the same.
  constexpr size_t kMaxRowsCounted = 10000;
  if (context.send_tries->size() >= kMaxRowsCounted) context.send_tries->clear();
  int32_t& tries = (*context.send_tries)[msgid];
  if (tries >= retry_times) {
    context.send_tries->erase(msgid);
    return false;
  }
  ++tries;
  if (context.log != nullptr) {
    context.log->LogLine(
        "Message %s did not leave: the modem failed (%d); it waits for the next run (retry %d of "
        "%d).",
        msgid.c_str(), static_cast<int>(sent.code()), tries, retry_times);
  }
  context.ShowStatus(kStatusIdle);
  return true;
}

}  // namespace

bool IsInSendingPeriod(uint32_t start_index, uint32_t end_index, int hour) {
  const uint32_t h = static_cast<uint32_t>(hour);
  if (start_index <= end_index) return start_index <= h && h < end_index;
  return h >= start_index || h < end_index;
}

void ProcessOutgoing(const GatewayContext& context) {
  // A database failure anywhere in the run ends it; the session has logged
  // it, and the loop reconnects.
  auto fail_run = [&context] {
    context.state->db_connected.store(0);
    context.ShowStatus(kStatusUpdateScriptError);
  };
  // A row whose result could not be written still reads as waiting: its
  // result is written before anything is selected, or the row would be sent
  // a second time.
  try {
    WriteUnwrittenResults(context);
  } catch (const DatabaseError&) {
    fail_run();
    return;
  }

  const GatewayConfig config = context.config->Get();
  if (config.unsent_count < 1) return;
  // A modem registered to no network would fail every row: they wait.
  if (IsWithoutNetwork(context.state->device_info().network)) {
    context.ShowStatus(kStatusNoNetwork);
    return;
  }
  if (config.sending_period_limit != 0 &&
      !IsInSendingPeriod(config.period_start_index, config.period_end_index,
                         context.clock->LocalNow().hour)) {
    context.ShowStatus(kStatusSendingPeriodExceeded);
    return;
  }

  SmsDatabase& database = *context.database;
  SmsDevice& device = *context.device;
  try {
    database.OpenQuery(ExpandSelectScript(config.select_script));
    while (!database.IsEof()) {
      context.ShowStatus(kStatusSendingMessage);
      const std::string number = database.GetFieldText(kPhoneColumn);
      // Every text goes out with a trailing blank, so an empty body still
      // sends one character.
      const std::string text = database.GetFieldText(kMsgBodyColumn) + " ";
      const std::string msgid = database.GetFieldText(kMsgIdColumn);

      const std::optional<bool> ready = CheckDevice(context);
      if (!ready) return;
      if (!*ready) {
        // Skipped, not updated: a later run finds the row again.
        database.MoveNext();
        if (!PauseTenths(context, config.retry_interval)) return;
        continue;
      }
      // Several gateways on one table: the row goes to this modem only when
      // the claim script takes it now, with the modem ready. Otherwise
      // another gateway has it, and it is left to that one.
      if (!config.claim_script.empty() &&
          !database.ExecuteFindsRow(
              ExpandClaimScript(config.claim_script, database.GetFieldText(kMsgIdColumn)))) {
        database.MoveNext();
        continue;
      }

      const SmsSendResult send = device.SendSms(number, text);
      const GsmStatus& sent = send.status;
      // The exit ended the send before the modem had the message: the row
      // stays waiting and goes out on the next start.
      if (sent.IsAborted()) return;
      if (!sent.ok() && send.never_left && RetryLater(context, msgid, sent, config.retry_times)) {
        // The modem is at fault: the rows after this one would meet it too.
        return;
      }
      if (context.send_tries != nullptr) context.send_tries->erase(msgid);
      if (sent.ok()) context.state->last_send_time.store(context.clock->EpochSeconds());
      const int result = sent.ok() ? 1 : -1;
      context.UpdateConfigAndSave([&sent](GatewayConfig& counters) {
        if (!sent.ok()) {
          ++counters.failed_count;
        } else {
          ++counters.sent_count;
        }
        if (counters.unsent_count > 0) --counters.unsent_count;
      });
      // Tracked before anything can fail: the frames are out.
      if (sent.ok() && context.delivery != nullptr) {
        context.delivery->Sent(context, msgid, number, send.references);
      }
      // Kept until it is written: should the update fail, the next run writes
      // it instead of sending the row again.
      if (context.unwritten_results != nullptr) {
        context.unwritten_results->push_back({msgid, result});
      }
      database.ExecuteSql(ExpandUpdateScript(config.update_script, msgid, result));
      if (context.unwritten_results != nullptr) context.unwritten_results->pop_back();
      database.MoveNext();
      context.ShowStatus(kStatusIdle);
      if (!PauseTenths(context, device.send_settings().send_gap)) return;
    }
  } catch (const DatabaseError&) {
    fail_run();
  }
}

}  // namespace vexlo
