// Delivery reports end to end inside one gateway: the AT modem simulator
// behind the phone library's AT driver reports on the frames it sent, and
// the default report script writes each outcome into the default SQLite
// database, whose columns the gateway adds itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config_extension.h"
#include "database/database_session.h"
#include "host/gateway_server.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/modem_gateway.h"

namespace vexlo {
namespace {

using testing::ModemGatewayTest;
using testing::StatusReportMode;

class DeliveryReportsTest : public ModemGatewayTest {
 protected:
  void Set(const std::string& name, const std::string& value) {
    gateway().UpdateConfig(
        [&](GatewayConfig& c) { SetExtensionValue(&c.extension, name.c_str(), value); });
  }
  // Sends one row and returns its msgid.
  int SendRow(const std::string& phone, const std::string& body) {
    const int msgid = gateway().AddOutgoing(phone, body);
    gateway().UpdateConfig([](GatewayConfig& c) { c.unsent_count = 1; });
    server().ProcessOutgoing();
    EXPECT_EQ(gateway().RowStatus(msgid), 1);
    return msgid;
  }
  // The delivery columns of row `msgid`, "|"-separated.
  std::string Delivery(int msgid) {
    DatabaseSession& database = server().database();
    EXPECT_TRUE(database.TryOpenQuery(
        "select delivery, delivery_code, delivery_time from smsout where msgid=" +
        std::to_string(msgid)));
    return database.GetFieldText("delivery") + "|" + database.GetFieldText("delivery_code") + "|" +
           database.GetFieldText("delivery_time");
  }
};

TEST_F(DeliveryReportsTest, EachRowEndsWithTheNetworksOutcome) {
  const std::string time = testing::StatusReportLocalTime();
  const struct {
    const char* name;
    StatusReportMode mode;
    const char* route;
    std::vector<int> statuses;  // TP-ST of each frame's report.
    std::string body;
    std::string expected;
  } cases[] = {
      {"delivered, stored", StatusReportMode::kStored, "stored", {0x00}, "Hello", "delivered|0|"},
      {"failed, pushed", StatusReportMode::kPushed, "pushed", {0x41}, "Hello", "failed|65|"},
      {"still trying, pushed", StatusReportMode::kPushed, "pushed", {0x30}, "Hi", "pending|48|"},
      {"three frames, the second failed",
       StatusReportMode::kStored,
       "stored",
       {0x00, 0x45, 0x00},
       std::string(400, 'x'),
       "failed|69|"},
      {"three frames delivered",
       StatusReportMode::kPushed,
       "pushed",
       {0x00},
       std::string(400, 'y'),
       "delivered|0|"},
  };
  int recipient = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_->Reset();
    gateway().UpdateConfig([](GatewayConfig& config) { config.concatenated_sms = 1; });
    Set("delivery_reports", "1");
    Set("delivery_report_route", c.route);
    gateway().modem().SetStatusReports(c.mode, c.statuses);
    server().ProcessDeliveryReports();
    // Each case its own recipient: the pairs of earlier cases are still kept.
    const int msgid = SendRow("+1555020000" + std::to_string(++recipient), c.body);
    const std::vector<testing::SentSms> sent = gateway().Sent();
    ASSERT_EQ(sent.size(), c.body.size() > 160 ? 3u : 1u);
    for (const testing::SentSms& frame : sent) EXPECT_TRUE(frame.status_report_request);
    server().ProcessIncoming();
    server().ProcessDeliveryReports();
    EXPECT_EQ(Delivery(msgid), c.expected + time);
  }
  const std::vector<std::string> commands = gateway().modem().Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "AT+CNMI=2,1,0,1,0"), commands.end());
}

// Off, the frames ask for no report, as they never did, and the modem is not
// told anything about reports.
TEST_F(DeliveryReportsTest, OffTheFramesAreAsTheyWere) {
  gateway().UpdateConfig([](GatewayConfig& config) { config.concatenated_sms = 1; });
  gateway().modem().SetStatusReports(StatusReportMode::kStored);
  server().ProcessDeliveryReports();
  SendRow("+15550300001", "Hello");
  SendRow("+15550300002", std::string(400, 'z'));
  const std::vector<std::string> pdus = gateway().modem().SentPdus();
  ASSERT_EQ(pdus.size(), 4u);
  // The SMS-SUBMIT of "Hello " to +15550300001 as it always went out:
  // first octet 0x91 (reply path, relative validity, TP-SRR clear).
  EXPECT_EQ(pdus[0], "07915155000000F091000B915155300000F10000FF06C8329BFD0601");
  for (const testing::SentSms& frame : gateway().Sent()) {
    EXPECT_FALSE(frame.status_report_request);
  }
  for (const std::string& command : gateway().modem().Commands()) {
    EXPECT_EQ(command.find("CNMI=2,1,0,"), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace vexlo
