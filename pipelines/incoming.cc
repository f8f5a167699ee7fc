#include "pipelines/incoming.h"

#include <optional>
#include <string>
#include <vector>

#include "config/feature_settings.h"
#include "database/database_error.h"
#include "database/sms_database.h"
#include "device/sms_device.h"
#include "gateway/log_file.h"
#include "gateway/status.h"
#include "pipelines/delivery_reports.h"
#include "pipelines/gateway_context.h"
#include "pipelines/long_messages.h"
#include "pipelines/reports.h"
#include "pipelines/sql_scripts.h"

namespace vexlo {
namespace {

constexpr int kRxUnread = 1;
constexpr int kRxRead = 2;

// Logs the unreadable messages that the reads of this run passed over since
// the first `*logged` of them.
void LogUnreadable(const GatewayContext& context, size_t* logged) {
  const std::vector<SmsDevice::UnreadableSms>& unreadable = context.device->unreadable_sms();
  for (; *logged < unreadable.size(); ++*logged) {
    const SmsDevice::UnreadableSms& sms = unreadable[*logged];
    if (context.log == nullptr) continue;
    context.log->LogLine("Unreadable SMS at location %d left on the device: %s", sms.location,
                         sms.error_text.c_str());
  }
}

}  // namespace

void ProcessIncoming(const GatewayContext& context) {
  context.ShowStatus(kStatusReadMessages);
  SmsDevice& device = *context.device;
  int first = 1;
  size_t unreadable_logged = 0;
  const JoinSettings join = JoinSettingsOf(context.config->Get());
  LongMessages* const long_messages = join.enabled ? context.long_messages : nullptr;
  if (long_messages != nullptr) long_messages->BeginRun();
  bool walked_all = false;
  // Ends with the library's error after the last message, on any other
  // device error, or at a stop: the message in hand is finished, no further
  // one is read. A message that the library cannot read is passed over by the
  // read itself; it stays on the device and is logged once per run.
  while (!context.StopRequested()) {
    const GsmStatus read = device.ReadNextSms(first);
    LogUnreadable(context, &unreadable_logged);
    if (!read.ok()) {
      walked_all = read.IsEmpty();
      break;
    }
    first = 0;
    // Only while delivery reports are on does the device hand one over.
    if (const std::optional<DeviceStatusReport>& report = device.rx_status_report()) {
      if (context.delivery != nullptr) context.delivery->TakeStored(context, *report);
      device.DeleteSms(device.rx_folder(), device.rx_location());
      continue;
    }
    // Sent and unsent messages stay where they are, as does one without a
    // sender.
    if (device.rx_number().empty() ||
        (device.rx_state() != kRxUnread && device.rx_state() != kRxRead)) {
      continue;
    }
    // A part waits on the device until its message is whole.
    if (long_messages != nullptr && long_messages->Collect(device)) continue;
    // Copies: answering a request sends through the same session.
    const std::string number = device.rx_number();
    const std::string text = device.rx_text();
    const std::string time = device.rx_time();
    IncomingPlace place;
    if (const std::optional<SmsPart>& part = device.rx_part()) {
      place = IncomingPlace{part->number, part->count, part->reference};
    }
    // A duplicate is a message stored by an earlier run whose delete failed:
    // kept, it would be counted and answered again on every run.
    if (StoreIncoming(context, number, text, time, place) != StoreResult::kFailed) {
      device.DeleteSms(device.rx_folder(), device.rx_location());
    }
  }
  if (long_messages != nullptr) long_messages->Finish(context, join.timeout_s, walked_all);
  if (context.delivery != nullptr) context.delivery->FinishIncomingRun(context);
}

StoreResult StoreIncoming(const GatewayContext& context, const std::string& number,
                          const std::string& text, const std::string& time,
                          const IncomingPlace& place) {
  context.ShowStatus(kStatusInsertSms);
  try {
    const std::string statement =
        ExpandInsertScript(context.config->Get().insert_script, number, text, time, place);
    if (context.database->ExecuteSql(statement) == StatementResult::kDuplicateKey) {
      return StoreResult::kDuplicate;
    }
  } catch (const DatabaseError&) {
    // The session has logged the error; the message stays on the device.
    context.ShowStatus(kStatusInsertScriptError);
    return StoreResult::kFailed;
  }
  context.UpdateConfigAndSave([](GatewayConfig& config) { ++config.received_count; });
  // The reply goes to the number as received; only the statement needed the
  // quotes doubled.
  ReplyToStatusRequest(context, number, text);
  return StoreResult::kStored;
}

}  // namespace vexlo
