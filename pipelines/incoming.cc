#include "pipelines/incoming.h"

#include "device/gsm_session.h"
#include "gateway/status.h"
#include "database/database_error.h"
#include "database/database_session.h"
#include "pipelines/gateway_context.h"
#include "pipelines/sql_scripts.h"
#include "pipelines/reports.h"

namespace vexlo {
namespace {

constexpr int kRxUnread = 1;
constexpr int kRxRead = 2;
constexpr int kStoreFailed = 0;

}  // namespace

int ProcessIncoming(const GatewayContext& context) {
  context.ShowStatus(kStatusReadMessages);
  CGsmSession& device = *context.device;
  int first = 1;
  // Ends with the library's error after the last message, or on any other
  // device error.
  while (device.ReadNextSms(first) == kGsmOk) {
    first = 0;
    // Sent and unsent messages stay where they are, as does one without a
    // sender.
    if (device.rxNumber().empty() ||
        (device.rxState() != kRxUnread && device.rxState() != kRxRead)) {
      continue;
    }
    // Copies: answering a request sends through the same session.
    const std::string number = device.rxNumber();
    const std::string text = device.rxText();
    const std::string time = device.rxTime();
    int stored = StoreIncoming(context, number, text, time);
    // A duplicate is a message stored by an earlier run whose delete failed:
    // kept, it would be counted and answered again on every run.
    if (stored == 1 || stored == DUPLICATE_KEY_RESULT) {
      device.DeleteSms(device.rxFolder(), device.rxLocation());
    }
  }
  return 1;
}

int StoreIncoming(const GatewayContext& context, const std::string& number, const std::string& text,
                  const std::string& time) {
  context.ShowStatus(kStatusInsertSms);
  int result = kStoreFailed;
  try {
    const std::string statement =
        ExpandInsertScript(context.config->Get().insertScript, number, text, time);
    result = context.database->ExecuteSql(statement);
  } catch (const DatabaseError&) {
    // The session has logged the error; the message stays on the device.
    context.ShowStatus(kStatusInsertScriptError);
    return kStoreFailed;
  }
  if (result == DUPLICATE_KEY_RESULT) return result;
  context.UpdateConfigAndSave([](GatewayConfig& config) { ++config.receivedCount; });
  // The reply goes to the number as received; only the statement needed the
  // quotes doubled.
  ReplyToStatusRequest(context, number, text);
  return result;
}

}  // namespace vexlo
