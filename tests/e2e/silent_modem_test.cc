// The whole gateway while its modem stops answering and comes back: the built
// program on its default SQLite database, COM1 the AT modem simulator, which
// goes silent (reads and answers nothing) in the middle of a send while a
// message arrives. Real time;
// the bounds are loose: the phone library gives a command that went
// unanswered some 20 to 40 s before it asks again.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/gateway_program.h"
#include "tests/fixtures/sms_pdu.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::GatewayProgram;
using testing::RunningApp;
using testing::TestDatabase;

TEST(SilentModemTest, ASendThatMeetsASilentModemGoesOutOnceWhenItIsBack) {
  GatewayProgram program;
  program.WriteConfig(nullptr);
  std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program.dir().path());
  const int before = database->AddOutgoing("+15550000001", "before");

  RunningApp& app = program.Start();
  // The first tick's end: the row went out and the messages were read.
  ASSERT_TRUE(app.WaitForOutput("] Read new messages.\n", seconds(60))) << app.output();
  ASSERT_TRUE(app.WaitForOutput("] Idle.\n", seconds(60), app.output().rfind("Read new")))
      << app.output();
  ASSERT_EQ(database->OutgoingStatus(before), 1);

  // The modem answers the device check of the next send and then falls
  // silent: the SMS centre is asked for and gets no answer.
  program.modem().SetSilentAfter(1);
  const size_t silent_from = app.output().size();
  const int during1 = database->AddOutgoing("+15550000002", "during one");
  const int during2 = database->AddOutgoing("+15550000003", "during two");
  // A message that arrives meanwhile waits on the device.
  testing::DeliverPduOptions message;
  message.sender = "+15557654321";
  message.text = "arrived while silent";
  ASSERT_GT(program.modem().AddStoredSms(0, testing::MakeDeliverPdu(message)), 0);
  ASSERT_TRUE(app.WaitForOutput("] Sending message.\n", seconds(60), silent_from)) << app.output();
  program.WaitUntil([] { return false; }, seconds(3));
  EXPECT_EQ(program.modem().SentPdus().size(), 1u);
  EXPECT_EQ(database->OutgoingStatus(during1), 0);
  program.modem().SetSilent(false);

  auto incoming = [&] {
    return database->Rows("select phone, msgbody from smsin", {"phone", "msgbody"});
  };
  const bool settled = program.WaitUntil(
      [&] {
        return database->OutgoingStatus(during1) != 0 && database->OutgoingStatus(during2) != 0 &&
               !incoming().empty() && program.modem().Stored().empty();
      },
      seconds(180));
  EXPECT_TRUE(settled) << app.output();
  EXPECT_EQ(program.Stop(), 0) << app.output();
  EXPECT_EQ(database->OutgoingStatus(before), 1);
  EXPECT_EQ(database->OutgoingStatus(during1), 1);
  EXPECT_EQ(database->OutgoingStatus(during2), 1);
  EXPECT_EQ(program.SentCount("+15550000001", "before "), 1);
  EXPECT_EQ(program.SentCount("+15550000002", "during one "), 1);
  EXPECT_EQ(program.SentCount("+15550000003", "during two "), 1);
  EXPECT_EQ(program.Sent().size(), 3u);
  EXPECT_EQ(incoming(),
            (std::vector<std::vector<std::string>>{{"+15557654321", "arrived while silent"}}));
  EXPECT_TRUE(program.modem().Stored().empty());
  const GatewayConfig saved = program.SavedConfig();
  EXPECT_EQ(saved.sent_count, 3u);
  EXPECT_EQ(saved.failed_count, 0u);
  EXPECT_EQ(saved.received_count, 1u);
  EXPECT_EQ(saved.unsent_count, 0u);
}

}  // namespace
}  // namespace vexlo
