/*
 * Turns one ApiGatewayStatus snapshot into the three monitoring answers: a health reason, a JSON
 * status object and a Prometheus text page. HealthProblem and StatusJson each read the status once
 * and build their result in one step. MetricsText drives a MetricsWriter that appends every
 * HELP/TYPE header and sample line to a single string, in call order. Unknown values become JSON
 * nulls in the status and are left out of the metrics rather than reported as numbers.
 */
#include "http/gateway_report.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace vexlo {
namespace {

using Json = nlohmann::json;

// The registrations a modem reports; each is a series of the enum metric.
constexpr std::string_view kRegistrations[] = {"home",   "roaming", "searching",
                                               "denied", "none",    "unknown"};

// Stopping wins over running: a status with both flags set reads "stopping", and one with neither
// reads "paused".
std::string RunState(const ApiGatewayStatus& status) {
  if (status.stopping) return "stopping";
  return status.running ? "running" : "paused";
}

// A negative percent means the value is unknown: -1 gives null, while 0 stays the number 0.
Json PercentOrNull(int percent) { return percent >= 0 ? Json(percent) : Json(nullptr); }

// A label value with its backslashes, quotes and line breaks escaped.
std::string LabelValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Appends metric text to one growing string. The caller must write a Family before that family's
// Samples and must write each Family only once, because the writer keeps no record of names
// already written.
class MetricsWriter {
 public:
  // One metric's HELP and TYPE, once, before its samples.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // The labels arrive already formatted and escaped. For example, Sample("x", "a=\"1\"", 5) writes
  // x{a="1"} 5, and empty labels write just x 5.
  void Sample(std::string_view name, std::string_view labels, int64_t value) {
    text_ += name;
    if (!labels.empty()) {
      text_ += '{';
      text_ += labels;
      text_ += '}';
    }
    text_ += ' ';
    text_ += std::to_string(value);
    text_ += '\n';
  }
  void Single(std::string_view name, std::string_view type, std::string_view help, int64_t value) {
    Family(name, type, help);
    Sample(name, "", value);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string HealthProblem(const ApiGatewayStatus& status) {
  if (status.stopping) return "stopping";
  if (!status.running) return "paused";
  // A stall that is not inside the database counts against the device. For example, with running
  // set, both sessions connected and stalled_seconds 30 outside the database, the result is
  // "device not connected".
  if (!status.device_connected || (status.stalled_seconds > 0 && !status.stalled_in_database)) {
    return "device not connected";
  }
  // A stall inside the database gets past the test above and is reported here, even while
  // database_connected is true.
  if (!status.database_connected || status.stalled_seconds > 0) return "database not connected";
  return "";
}

// The network, battery, signal and last send time are written as null when unknown (empty,
// negative, or 0 or less), so a client can tell them apart from real values.
std::string StatusJson(const ApiGatewayStatus& status) {
  Json json = {
      {"run_state", RunState(status)},
      {"status", status.status_text},
      {"device",
       {{"connected", status.device_connected},
        {"manufacturer", status.manufacturer},
        {"model", status.model},
        {"imei", status.imei},
        {"battery_percent", PercentOrNull(status.battery_percent)},
        {"signal_percent", PercentOrNull(status.signal_percent)},
        {"network", status.network.empty() ? Json(nullptr) : Json(status.network)}}},
      {"database", {{"connected", status.database_connected}}},
      {"worker_stalled_seconds", status.stalled_seconds},
      {"counters",
       {{"sent", status.sent},
        {"received", status.received},
        {"unsent", status.unsent},
        {"failed", status.failed}}},
      {"last_send_time", status.last_send_time > 0 ? Json(status.last_send_time) : Json(nullptr)},
      {"mails_taken", status.mails_taken},
  };
  // The modem's answers are not ours to trust as UTF-8.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string MetricsText(const ApiGatewayStatus& status, const ApiQueue* queue,
                        const RequestCounts& requests) {
  MetricsWriter out;
  // A running gateway that is also stopping reports 0 here, matching RunState.
  out.Single("vexlo_running", "gauge", "1 when the gateway runs, 0 when it is paused or stopping.",
             status.running && !status.stopping ? 1 : 0);
  out.Single("vexlo_messages_sent_total", "counter", "Messages sent (the Sent counter).",
             status.sent);
  out.Single("vexlo_messages_received_total", "counter",
             "Messages received (the Received counter).", status.received);
  out.Single("vexlo_messages_failed_total", "counter",
             "Messages that could not be sent (the Failed counter).", status.failed);
  out.Single("vexlo_messages_unsent", "gauge",
             "Messages waiting at the last count (the Unsent counter).", status.unsent);
  if (queue != nullptr) {
    out.Single("vexlo_outgoing_waiting", "gauge", "Outgoing rows that the select script takes now.",
               queue->waiting);
    // A negative age leaves this metric out, while the count of waiting rows is still written.
    if (queue->oldest_age_seconds >= 0) {
      out.Single("vexlo_outgoing_oldest_age_seconds", "gauge",
                 "Age of the oldest waiting row; 0 when none waits.", queue->oldest_age_seconds);
    }
  }
  if (status.signal_percent >= 0) {
    out.Single("vexlo_modem_signal_percent", "gauge", "The modem's signal strength.",
               status.signal_percent);
  }
  if (status.battery_percent >= 0) {
    out.Single("vexlo_modem_battery_percent", "gauge", "The phone's battery charge.",
               status.battery_percent);
  }
  if (!status.network.empty()) {
    out.Family("vexlo_modem_registration", "gauge",
               "The modem's network registration: 1 for its state, 0 for the others.");
    // One sample is written for each known registration, and only the one equal to status.network
    // gets 1. A network string outside kRegistrations gives all zeros.
    for (std::string_view registration : kRegistrations) {
      out.Sample("vexlo_modem_registration", "state=\"" + std::string(registration) + "\"",
                 status.network == registration ? 1 : 0);
    }
  }
  out.Single("vexlo_device_connected", "gauge", "1 while the device is connected.",
             status.device_connected ? 1 : 0);
  out.Single("vexlo_database_connected", "gauge", "1 while the database is connected.",
             status.database_connected ? 1 : 0);
  out.Single("vexlo_worker_stalled_seconds", "gauge",
             "How long the worker has been stuck inside the phone library or a database driver; "
             "0 while it gets on.",
             status.stalled_seconds);
  out.Single("vexlo_last_send_timestamp_seconds", "gauge",
             "When the modem last took a message, in seconds since the epoch; 0: not since the "
             "start.",
             status.last_send_time);
  out.Single("vexlo_mails_taken_total", "counter",
             "Mails of the mailbox turned into outgoing messages since the start.",
             static_cast<int64_t>(status.mails_taken));
  out.Family("vexlo_http_requests_total", "counter",
             "HTTP requests answered since the start, by endpoint and status code.");
  // std::map iterates in sorted order, by endpoint and then by code, so the series come out in the
  // same order on every scrape. The endpoint is escaped, and the code is always digits.
  for (const auto& [key, count] : requests) {
    out.Sample(
        "vexlo_http_requests_total",
        "endpoint=\"" + LabelValue(key.first) + "\",code=\"" + std::to_string(key.second) + "\"",
        static_cast<int64_t>(count));
  }
  return out.text();
}

}  // namespace vexlo
