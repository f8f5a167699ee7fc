/*
 * Drives delivery reports for the worker. Each tick, Follow brings the device, the modem route,
 * the journal and the default database columns in line with the setting; then pushed reports are
 * settled and waiting outcomes are written. Sent registers a row's frames with the tracker, Take
 * pairs a report with one of them, and FinishIncomingRun expires rows that are past the time-out.
 * Every outcome is kept in the tracker's journal before WriteOutcomes runs the report script on
 * it, so an outcome whose write fails stays due and is tried again after kRetryPauseMs.
 */
#include "pipelines/delivery_reports.h"

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/feature_settings.h"
#include "database/database_error.h"
#include "database/default_database.h"
#include "database/sms_database.h"
#include "device/sms_read_rules.h"
#include "gateway/log_file.h"
#include "gateway/status.h"
#include "pipelines/gateway_context.h"
#include "pipelines/sql_scripts.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// The condition selects no rows, so the query only tests whether the three delivery columns exist;
// when it fails, they are added.
constexpr char kDeliveryColumnsQuery[] =
    "select delivery, delivery_code, delivery_time from smsout where 0 = 1";

// The local time in the form FormatReceiveTime gives, used for expired rows that carry no report
// time.
std::string LocalNowText(Clock* clock) {
  const LocalTime now = clock->LocalNow();
  return FormatReceiveTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

}  // namespace

// The tracker starts with the default time-out; Follow replaces it with the configured one on each
// tick while reports are on.
DeliveryReports::DeliveryReports(std::string journal_path)
    : tracker_(std::move(journal_path), DeliverySettings().timeout_s) {}

void DeliveryReports::Follow(const GatewayContext& context) {
  const GatewayConfig config = context.config->Get();
  const DeliverySettings settings = DeliverySettingsOf(config);
  // The device is told only when the setting changes; since enabled_ starts false, a setting that
  // stays off never touches the device.
  if (settings.enabled != enabled_) {
    context.device->set_status_reports(settings.enabled);
    enabled_ = settings.enabled;
  }
  if (!enabled_) return;
  tracker_.set_timeout_s(settings.timeout_s);
  // The journal is loaded once, on the first tick with reports on; a load error is logged and not
  // retried.
  if (!loaded_) {
    loaded_ = true;
    std::string error;
    if (!tracker_.Load(&error)) LogJournalError(context, error);
  }
  // modem_set_up_ is empty after DeviceConnected, so the modem is set up on the first enabled tick
  // of each connection, and again whenever the pushed setting flips.
  if (modem_set_up_ != settings.pushed) SetUpModem(context, settings.pushed);
  // Columns are added only for the default database; AddDefaultColumns returns at once after its
  // first success.
  if (config.db_connection_string == kDefaultConnectionString) AddDefaultColumns(context);
}

void DeliveryReports::SetUpModem(const GatewayContext& context, bool pushed) {
  // Tried once per connection: a modem that refuses would refuse every tick.
  modem_set_up_ = pushed;
  GsmStatus status = context.device->EnableStatusReports(pushed ? StatusReportRoute::kPushed
                                                                : StatusReportRoute::kStored);
  // Only the stored route falls back. modem_set_up_ keeps the route that was asked for, so the
  // fallback is not tried again on this connection.
  if (!pushed && status.code() == kGsmNotSupported) {
    // A modem that cannot store reports may still push them.
    status = context.device->EnableStatusReports(StatusReportRoute::kPushed);
    if (status.ok() && context.log != nullptr) {
      context.log->LogLine("The modem does not store status reports; it is set up to push them.");
    }
  }
  if (!status.ok() && context.log != nullptr) {
    context.log->LogLine(
        "The modem could not be set up for status reports (%d): sent rows end expired unless "
        "its own setting delivers them.",
        static_cast<int>(status.code()));
  }
}

void DeliveryReports::AddDefaultColumns(const GatewayContext& context) {
  if (default_columns_added_) return;
  SmsDatabase& database = *context.database;
  try {
    // The statements run only when the probe fails; a DatabaseError from the probe or from any
    // statement leaves default_columns_added_ false.
    if (!database.TryOpenQuery(kDeliveryColumnsQuery)) {
      for (const std::string& statement : DefaultDeliveryColumnStatements()) {
        database.ExecuteSql(statement);
      }
    }
    default_columns_added_ = true;
  } catch (const DatabaseError&) {
    // The session has logged it; the next tick tries again.
  }
}

void DeliveryReports::Tick(const GatewayContext& context) {
  Follow(context);
  if (!enabled_) return;
  for (const DeviceStatusReport& report : context.device->TakePushedStatusReports()) {
    Take(context, report);
  }
  WriteOutcomes(context);
}

void DeliveryReports::Sent(const GatewayContext& context, const std::string& msgid,
                           const std::string& number, const std::vector<int>& references) {
  // The send asked for reports only while the device was told to.
  if (!enabled_) return;
  std::string error;
  // A journal write error is only logged; Track has already put the frames in memory.
  tracker_.Track(msgid, number, references, context.clock->EpochSeconds(), &error);
  LogJournalError(context, error);
  // Reports of earlier rows come in during a long run of sends; the
  // session's queue of them is bounded.
  for (const DeviceStatusReport& report : context.device->TakePushedStatusReports()) {
    Take(context, report);
  }
}

void DeliveryReports::TakeStored(const GatewayContext& context, const DeviceStatusReport& report) {
  Take(context, report);
}

void DeliveryReports::Take(const GatewayContext& context, const DeviceStatusReport& report) {
  std::string error;
  const ReportMatch match = tracker_.Settle(report, &error);
  LogJournalError(context, error);
  // A report that matches no frame changes nothing in the tracker and is only logged.
  if (!match.matched && context.log != nullptr) {
    context.log->LogLine(
        "Status report for reference %d to %s (status %d) belongs to no message waiting for one; "
        "deleted.",
        report.reference, report.recipient.c_str(), report.status);
  }
}

void DeliveryReports::FinishIncomingRun(const GatewayContext& context) {
  if (!enabled_) return;
  std::string error;
  // Expire has already appended an X and a U record for each expired row, so they wait with the
  // other unwritten outcomes.
  const std::vector<RowDelivery> expired = tracker_.Expire(context.clock->EpochSeconds(), &error);
  LogJournalError(context, error);
  if (!expired.empty() && context.log != nullptr) {
    context.log->LogLine("%zu sent message(s) got no final status report in time: expired.",
                         expired.size());
  }
  // A failed write waits for its pause; the expired rows join the backlog.
  WriteOutcomes(context);
}

void DeliveryReports::WriteOutcomes(const GatewayContext& context) {
  // While a retry pause runs, nothing is written; once it is over, the pause is cleared and the
  // backlog is read oldest first.
  if (retry_at_ms_ && MsUntil(context.clock, *retry_at_ms_) > 0) return;
  retry_at_ms_.reset();
  std::vector<RowDelivery> due = tracker_.Unwritten();
  if (due.size() > kMaxWritesPerCall) due.resize(kMaxWritesPerCall);
  // The script is read from the configuration on each call, so a changed script applies to the
  // next outcome written.
  const std::string script = DeliverySettingsOf(context.config->Get()).report_script;
  for (const RowDelivery& update : due) {
    // A stop request ends the run between statements; the outcomes not yet written stay in the
    // journal.
    if (context.StopRequested()) return;
    // An expired row that no report ever reached: the time the gateway gave
    // up on it.
    const std::string time = update.time.empty() ? LocalNowText(context.clock) : update.time;
    try {
      context.database->ExecuteSql(ExpandReportScript(
          script, update.msgid, DeliveryOutcomeName(update.outcome), update.status, time));
    } catch (const DatabaseError&) {
      // The session has logged the statement and its error; the outcomes
      // wait in the journal.
      context.ShowStatus(kStatusDatabaseError);
      // The pause is counted on the uptime clock, and the failed outcome and all after it are
      // tried again once it ends.
      retry_at_ms_ = context.clock->UptimeMs() + kRetryPauseMs;
      return;
    }
    std::string error;
    // MarkWritten drops the outcome only if the tracker still holds the same one for the row.
    tracker_.MarkWritten(update, &error);
    LogJournalError(context, error);
  }
}

void DeliveryReports::LogJournalError(const GatewayContext& context, const std::string& error) {
  if (error.empty() || context.log == nullptr) return;
  context.log->LogLine("Delivery journal: %s", error.c_str());
}

}  // namespace vexlo
