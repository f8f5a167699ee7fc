// The whole gateway on its defaults: the built program with its default SQLite
// database (the SQLite ODBC driver), COM1 the AT modem simulator. Real time;
// the bounds are loose.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/gateway_program.h"
#include "tests/fixtures/sms_pdu.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::GatewayProgram;
using testing::RunningApp;
using testing::TestDatabase;

constexpr int kUnread = 0;
constexpr int kRead = 1;
constexpr char kAsker[] = "+15557654322";
constexpr char kStatusReply[] = "SMS Server is running normally.";

std::string Deliver(const std::string& sender, const std::string& text) {
  testing::DeliverPduOptions message;
  message.sender = sender;
  message.text = text;
  return testing::MakeDeliverPdu(message);
}

TEST(SqliteGatewayTest, RowsGoOutMessagesComeInAndAStatusRequestIsAnswered) {
  GatewayProgram program;
  program.WriteConfig(nullptr);
  std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program.dir().path());
  const int first = database->AddOutgoing("+15550000001", "first");
  const int second = database->AddOutgoing("+15550000002", "second");
  ASSERT_GT(program.modem().AddStoredSms(kUnread, Deliver("+15557654321", "Hello, gateway")), 0);
  ASSERT_GT(program.modem().AddStoredSms(kRead, Deliver(kAsker, "What is your <STATUS>?")), 0);

  RunningApp& app = program.Start();
  // The first tick sends the rows, reads both messages and answers the
  // request.
  auto incoming = [&] {
    return database->Rows("select phone, msgbody, rectime from smsin order by phone",
                          {"phone", "msgbody", "rectime"});
  };
  const bool round = program.WaitUntil(
      [&] {
        return database->OutgoingStatus(first) == 1 && database->OutgoingStatus(second) == 1 &&
               incoming().size() == 2 && program.modem().Stored().empty() &&
               program.SentCount(kAsker, kStatusReply) == 1;
      },
      seconds(90));
  ASSERT_TRUE(round) << app.output();
  EXPECT_EQ(incoming(), (std::vector<std::vector<std::string>>{
                            {"+15557654321", "Hello, gateway", "2024-05-17 09:30:15"},
                            {kAsker, "What is your <STATUS>?", "2024-05-17 09:30:15"}}));

  // The modem refuses the next one: it is marked failed and not tried again.
  program.modem().SetSendMode(testing::SendMode::kError);
  const int refused = database->AddOutgoing("+15550000003", "third");
  ASSERT_TRUE(
      program.WaitUntil([&] { return database->OutgoingStatus(refused) != 0; }, seconds(90)))
      << app.output();
  EXPECT_EQ(database->OutgoingStatus(refused), -1);

  EXPECT_EQ(program.Stop(), 0) << app.output();
  EXPECT_EQ(database->OutgoingStatus(first), 1);
  EXPECT_EQ(database->OutgoingStatus(second), 1);
  EXPECT_EQ(program.SentCount("+15550000001", "first "), 1);
  EXPECT_EQ(program.SentCount("+15550000002", "second "), 1);
  EXPECT_EQ(program.SentCount("+15550000003", "third "), 1);
  EXPECT_EQ(program.SentCount(kAsker, kStatusReply), 1);
  EXPECT_EQ(program.Sent().size(), 4u);
  // Replies are not counted.
  const GatewayConfig saved = program.SavedConfig();
  EXPECT_EQ(saved.sent_count, 2u);
  EXPECT_EQ(saved.failed_count, 1u);
  EXPECT_EQ(saved.received_count, 2u);
  EXPECT_EQ(saved.unsent_count, 0u);
}

}  // namespace
}  // namespace vexlo
