/*
 * Sends the gateway's own SMS messages to the report phone and to requesters, and refreshes the
 * count of waiting rows. UpdateStatistics recounts unsent_count through the count statement
 * derived from the select script. SendReports sends the daily report and the battery and database
 * warnings, then runs the modem watch. Each of these is guarded by a mark in the configuration, so
 * it goes out once until its cause clears. ReplyToStatusRequest answers a received text carrying a
 * keyword with either the counters or the server's state.
 */
#include "pipelines/reports.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "database/database_error.h"
#include "database/sms_database.h"
#include "device/sms_device.h"
#include "pipelines/gateway_context.h"
#include "pipelines/modem_watch.h"
#include "pipelines/sql_scripts.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

constexpr char kBatteryWarningText[] = "Warning: Battery low.";
constexpr char kDatabaseWarningText[] = "Warning: Database connection is lost.";
constexpr char kReportKeyword[] = "<REPORT>";
constexpr char kStatusKeyword[] = "<STATUS>";
// Battery levels 0..kBatteryLowLevel are low; 101 and 102 mean no reading.
constexpr int kBatteryLowLevel = 20;

// `format` takes the four counters in the order unsent, sent, failed,
// received.
std::string CountersText(const char* format, const GatewayConfig& config) {
  char text[160];
  // snprintf truncates any text longer than the 159 characters the buffer has room for.
  std::snprintf(text, sizeof(text), format, static_cast<int>(config.unsent_count),
                static_cast<int>(config.sent_count), static_cast<int>(config.failed_count),
                static_cast<int>(config.received_count));
  return text;
}

std::string StatusReplyText(const GatewayState& state) {
  const bool running = state.run_state.load() == kRunning;
  const bool device = state.device_connected.load() == 1;
  const bool database = state.db_connected.load() == 1;
  if (running && device && database) return "SMS Server is running normally.";
  if (running && device) return "SMS Server is running but database is disconnected.";
  if (running && database) return "SMS Server is running but GSM device is disconnected.";
  // Running with neither the device nor the database connected also reads as stopped.
  return "SMS Server is stopped.";
}

void SendDailyReport(const GatewayContext& context, const GatewayConfig& config) {
  if (context.clock->LocalNow().hour != static_cast<int>(config.report_hour_index)) {
    // Outside the report hour the mark falls back, ready for the next day.
    if (config.daily_report_sent == 1) {
      context.UpdateConfigAndSave([](GatewayConfig& c) { c.daily_report_sent = 0; });
    }
    return;
  }
  // A failed send leaves the mark at 0, so the report is tried again on each call within the
  // report hour.
  if (config.daily_report_sent != 0) return;
  context.ShowStatus(kStatusSendingDailyReport);
  const std::string report =
      CountersText("SMS Service daily report: unsent:%d, sent:%d, failed:%d, received:%d.", config);
  if (context.device->SendSms(config.report_phone, report).status.ok()) {
    context.UpdateConfigAndSave([](GatewayConfig& c) { c.daily_report_sent = 1; });
  }
}

void SendBatteryWarning(const GatewayContext& context, const GatewayConfig& config) {
  const int level = context.state->device_info().battery_level;
  // Negative levels and anything above 20, including 101 and 102, clear the mark just as a normal
  // level does.
  if (level >= 0 && level <= kBatteryLowLevel) {
    if (config.battery_warning_sent != 0) return;
    context.ShowStatus(kStatusSendingBatteryWarning);
    if (context.device->SendSms(config.report_phone, kBatteryWarningText).status.ok()) {
      context.UpdateConfigAndSave([](GatewayConfig& c) { c.battery_warning_sent = 1; });
    }
    return;
  }
  // Written only when the mark really changes.
  context.UpdateConfigAndSave([](GatewayConfig& c) { c.battery_warning_sent = 0; });
}

void SendDatabaseWarning(const GatewayContext& context, const GatewayConfig& config) {
  const uint32_t connected = context.state->db_connected.load();
  // Only the values 0 and 1 act; any other connection value leaves the mark untouched.
  if (connected == 0 && config.db_warning_sent == 0) {
    context.ShowStatus(kStatusSendingDbWarning);
    if (context.device->SendSms(config.report_phone, kDatabaseWarningText).status.ok()) {
      context.UpdateConfigAndSave([](GatewayConfig& c) { c.db_warning_sent = 1; });
    }
  } else if (connected == 1 && config.db_warning_sent == 1) {
    context.UpdateConfigAndSave([](GatewayConfig& c) { c.db_warning_sent = 0; });
  }
}

}  // namespace

void UpdateStatistics(const GatewayContext& context) {
  // Kept in memory only; the next save of a counter or mark persists it.
  context.config->Update([](GatewayConfig& c) { c.unsent_count = 0; });
  if (context.state->db_connected.load() != 1) return;
  context.ShowStatus(kStatusQueryDatabase);
  const std::optional<std::string> count =
      DeriveCountStatement(context.config->Get().select_script);
  if (!count) {
    context.ShowStatus(kStatusSelectScriptError);
    return;
  }
  // The session has logged a failure; the loop reconnects.
  auto fail = [&context] {
    context.state->db_connected.store(0);
    context.ShowStatus(kStatusSelectScriptError);
  };
  try {
    SmsDatabase& database = *context.database;
    database.OpenQuery(*count);
    // An empty result keeps the count at 0, and a negative count is clamped to 0 before it is
    // stored.
    if (!database.IsEof()) {
      const uint32_t waiting =
          static_cast<uint32_t>(std::max(database.GetFieldInt(kCountColumn), 0));
      context.config->Update([waiting](GatewayConfig& c) { c.unsent_count = waiting; });
    }
  } catch (const DatabaseError&) {
    fail();
  }
}

void SendReports(const GatewayContext& context) {
  const GatewayState& state = *context.state;
  // Loaded afresh before each check rather than once, so each check sees the state as it stands
  // after the sends before it.
  auto running_with_device = [&state] {
    return state.run_state.load() == kRunning && state.device_connected.load() == 1;
  };
  // Each check changes only its own mark, so one snapshot serves all three.
  const GatewayConfig config = context.config->Get();
  // The daily report also needs the database connected. Any nonzero daily_report enables it, while
  // the warnings need exactly 1.
  if (running_with_device() && state.db_connected.load() == 1 && config.daily_report != 0) {
    SendDailyReport(context, config);
  }
  if (running_with_device() && config.battery_low_warning == 1) {
    SendBatteryWarning(context, config);
  }
  if (running_with_device() && config.db_lost_warning == 1) {
    SendDatabaseWarning(context, config);
  }
  if (context.modem_watch != nullptr) context.modem_watch->Check(context);
}

void ReplyToStatusRequest(const GatewayContext& context, const std::string& number,
                          const std::string& text) {
  // The report keyword is checked first, so a text holding both keywords gets the counters only.
  // The send's result is not looked at, so a failed reply is not retried.
  if (text.find(kReportKeyword) != std::string::npos) {
    context.ShowStatus(kStatusSendingServiceStatus);
    context.device->SendSms(
        number, CountersText("SMS Service report: unsent:%d, sent:%d, fail:%d, recevied:%d",
                             context.config->Get()));
  } else if (text.find(kStatusKeyword) != std::string::npos) {
    context.ShowStatus(kStatusSendingServiceStatus);
    context.device->SendSms(number, StatusReplyText(*context.state));
  }
}

}  // namespace vexlo
