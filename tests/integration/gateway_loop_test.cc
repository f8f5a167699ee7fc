// The whole gateway as it runs: the service loop starts the worker loop,
// which connects, sends the waiting rows, stores and answers the received
// messages, and stops on the exit command. The simulated modem and the
// default SQLite database are the peers.
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "database/database_session.h"
#include "gtest/gtest.h"
#include "host/console_window.h"
#include "host/gateway_server.h"
#include "host/service_loop.h"
#include "tests/fixtures/modem_gateway.h"
#include "tests/fixtures/sms_pdu.h"

namespace vexlo {
namespace {

constexpr int kUnread = 0;

TEST(GatewayLoopTest, RunningGatewaySendsStoresAndAnswers) {
  testing::ModemGateway gateway;
  ASSERT_TRUE(gateway.connected());
  gateway.Reset();
  GatewayServer& server = gateway.server();
  const int first = gateway.AddOutgoing("+15550000101", "Hello from the table");
  const int second = gateway.AddOutgoing("+15550000102", "It's a second row");
  testing::DeliverPduOptions request;
  request.sender = "+15550000103";
  request.text = "Are you there? <STATUS>";
  ASSERT_GT(gateway.modem().AddStoredSms(kUnread, testing::MakeDeliverPdu(request)), 0);

  // Stop once the modem has taken two rows and the reply, and the message
  // left its storage; give up after ten virtual minutes.
  ConsoleWindow console(&gateway.clock(), nullptr);
  ServiceLoop loop(&server, &console);
  const uint32_t start = gateway.clock().UptimeMs();
  bool finished = loop.Run([&] {
    bool done = gateway.modem().SentPdus().size() >= 3 && gateway.modem().Stored().empty();
    return done || gateway.clock().UptimeMs() - start > 600000;
  });
  EXPECT_TRUE(finished);

  std::vector<testing::SentSms> sent = gateway.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].number, "+15550000101");
  EXPECT_EQ(sent[0].text, "Hello from the table ");
  EXPECT_EQ(sent[1].text, "It's a second row ");
  EXPECT_EQ(sent[2].number, "+15550000103");
  EXPECT_EQ(sent[2].text, "SMS Server is running normally.");
  EXPECT_TRUE(gateway.modem().Stored().empty());

  // The exit disconnected both sessions; the rows are read on a new connection.
  EXPECT_EQ(server.state().db_connected.load(), 0u);
  EXPECT_EQ(server.state().device_connected.load(), 0u);
  EXPECT_EQ(gateway.RowStatus(first), 1);
  EXPECT_EQ(gateway.RowStatus(second), 1);
  DatabaseSession& database = server.database();
  ASSERT_TRUE(database.TryOpenQuery("select phone, msgbody from smsin"));
  ASSERT_FALSE(database.IsEof());
  EXPECT_EQ(database.GetFieldText("phone"), "+15550000103");
  EXPECT_EQ(database.GetFieldText("msgbody"), "Are you there? <STATUS>");

  GatewayConfig saved = gateway.SavedConfig();
  EXPECT_EQ(saved.sent_count, 2u);
  EXPECT_EQ(saved.received_count, 1u);
  EXPECT_EQ(saved.unsent_count, 0u);
}

}  // namespace
}  // namespace vexlo
