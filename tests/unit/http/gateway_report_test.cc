/*
 * Tests the gateway's health text, its JSON status and its metrics text, each built from an
 * ApiGatewayStatus. A healthy baseline is changed one way per case. The tests check the order in
 * which problems win, that readings not taken are left null, and that label values are escaped.
 */
#include "http/gateway_report.h"

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

// The state with no problem: running, with device and database connected.
ApiGatewayStatus Healthy() {
  ApiGatewayStatus status;
  status.running = true;
  status.device_connected = true;
  status.database_connected = true;
  return status;
}

// The cases check precedence. Stopping wins over paused, and the device wins over the database. A
// stall of 61 seconds counts as the device unless stalled_in_database says it was a database
// driver.
TEST(GatewayReportTest, HealthSaysTheFirstReasonThatHolds) {
  const struct {
    const char* name;
    void (*change)(ApiGatewayStatus*);
    const char* problem;
  } cases[] = {
      {"healthy", [](ApiGatewayStatus*) {}, ""},
      {"paused", [](ApiGatewayStatus* s) { s->running = false; }, "paused"},
      {"stopping before paused",
       [](ApiGatewayStatus* s) {
         s->running = false;
         s->stopping = true;
       },
       "stopping"},
      {"device", [](ApiGatewayStatus* s) { s->device_connected = false; }, "device not connected"},
      {"device before database",
       [](ApiGatewayStatus* s) {
         s->device_connected = false;
         s->database_connected = false;
       },
       "device not connected"},
      {"database", [](ApiGatewayStatus* s) { s->database_connected = false; },
       "database not connected"},
      {"stuck in the phone library", [](ApiGatewayStatus* s) { s->stalled_seconds = 61; },
       "device not connected"},
      {"stuck in a database driver",
       [](ApiGatewayStatus* s) {
         s->stalled_seconds = 61;
         s->stalled_in_database = true;
       },
       "database not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiGatewayStatus status = Healthy();
    c.change(&status);
    EXPECT_EQ(HealthProblem(status), c.problem);
  }
}

TEST(GatewayReportTest, StatusLeavesUnknownReadingsNullAndSurvivesBadBytes) {
  ApiGatewayStatus status = Healthy();
  status.manufacturer = "Acme\xFF";
  // A signal of zero is still a reading. It must come out as 0, not null.
  status.signal_percent = 0;
  // parse throws on invalid UTF-8, so StatusJson must replace the stray byte for this line to
  // pass.
  const nlohmann::json json = nlohmann::json::parse(StatusJson(status));
  EXPECT_EQ(json["run_state"], "running");
  EXPECT_EQ(json["device"]["signal_percent"], 0);
  EXPECT_TRUE(json["device"]["battery_percent"].is_null());
  EXPECT_TRUE(json["device"]["network"].is_null());
  EXPECT_TRUE(json["last_send_time"].is_null());
  // The invalid byte after "Acme" comes back as the replacement character.
  EXPECT_EQ(json["device"]["manufacturer"], "Acme\xEF\xBF\xBD");
}

TEST(GatewayReportTest, MetricsEscapeLabelValues) {
  const std::string text = MetricsText(Healthy(), nullptr, {{{"/v1/\"x\"\\\n", 200}, 3}});
  EXPECT_NE(text.find(R"(vexlo_http_requests_total{endpoint="/v1/\"x\"\\\n",code="200"} 3)"),
            std::string::npos)
      << text;
  // With nullptr as the second argument, the outgoing-waiting metric is left out.
  EXPECT_EQ(text.find("vexlo_outgoing_waiting"), std::string::npos);
}

}  // namespace
}  // namespace vexlo
