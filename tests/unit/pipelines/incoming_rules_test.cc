// Rules of the incoming pipeline on a scripted device and database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/sms_database.h"
#include "pipelines/incoming.h"
#include "tests/fixtures/fake_pipeline_context.h"

namespace vexlo {
namespace {

using testing::FakePipelineContext;
using testing::FakeSmsDatabase;
using Outcome = FakeSmsDatabase::Outcome;

// Prefix that picks the insert statements out of everything the fake database recorded, so selects
// and other statements don't disturb the row checks.
constexpr char kInsert[] = "insert into smsin";

// Returns, in the order they ran, every recorded statement that starts with kInsert.
std::vector<std::string> Inserts(const FakeSmsDatabase& database) {
  std::vector<std::string> found;
  for (const std::string& sql : database.statements()) {
    if (sql.starts_with(kInsert)) found.push_back(sql);
  }
  return found;
}

// Of four device messages, only those in state 1 or 2 with a number become rows and are deleted;
// the state-4 message and the one with an empty number stay on the device.
TEST(IncomingRulesTest, ReceivedMessagesAreStoredThenDeletedAndTheOthersStay) {
  FakePipelineContext gateway;
  gateway.device.Store({.number = "+15550000001", .text = "It's me", .state = 1, .location = 1});
  gateway.device.Store({.number = "+15550000002", .text = "Sent", .state = 4, .location = 2});
  gateway.device.Store({.number = "", .text = "Nobody", .state = 1, .location = 3});
  gateway.device.Store({.number = "+15550000003",
                        .text = "Read already",
                        .time = "2031-05-17 23:30:15",
                        .state = 2,
                        .folder = 2,
                        .location = 4});

  ProcessIncoming(gateway.context);

  // The apostrophe in "It's me" appears doubled in the SQL. The first message sets no time, so its
  // rectime is the one the fake device supplies.
  EXPECT_EQ(Inserts(gateway.database),
            (std::vector<std::string>{
                "insert into smsin(phone, msgbody, rectime) values('+15550000001', 'It''s me', "
                "'2024-01-02 03:04:05')",
                "insert into smsin(phone, msgbody, rectime) values('+15550000003', 'Read "
                "already', '2031-05-17 23:30:15')"}));
  // Deletes are addressed by folder and location. The first message sets no folder and is expected
  // in folder 1; the last is in folder 2 at location 4.
  ASSERT_EQ(gateway.device.deleted().size(), 2u);
  EXPECT_EQ(gateway.device.deleted()[0].folder, 1);
  EXPECT_EQ(gateway.device.deleted()[0].position, 1);
  EXPECT_EQ(gateway.device.deleted()[1].folder, 2);
  EXPECT_EQ(gateway.device.deleted()[1].position, 4);
  ASSERT_EQ(gateway.device.stored().size(), 2u);
  EXPECT_EQ(gateway.device.stored()[0].text, "Sent");
  EXPECT_EQ(gateway.device.stored()[1].text, "Nobody");
  // Both stored messages are counted, and plain texts get no reply.
  EXPECT_EQ(gateway.saved.received_count, 2u);
  EXPECT_TRUE(gateway.device.sent().empty());
}

// A duplicate was stored by an earlier run whose delete failed: it leaves the
// device uncounted and unanswered. Any other failure keeps it there.
TEST(IncomingRulesTest, InsertOutcomeDecidesWhetherTheMessageLeavesTheDevice) {
  // One row per scripted insert outcome. It records whether the message leaves the device, how
  // many receipts are counted, how many replies are sent, and whether the insert error is shown.
  // The "<STATUS>" text gets one reply only when its insert succeeds.
  const struct {
    Outcome insert;
    bool deleted;
    uint32_t received;
    size_t replies;
    bool insert_error_shown;
  } cases[] = {
      {Outcome::kDone, true, 1, 1, false},
      {Outcome::kDuplicateKey, true, 0, 0, false},
      {Outcome::kError, false, 0, 0, true},
  };
  for (const auto& c : cases) {
    FakePipelineContext gateway;
    gateway.device.Store(
        {.number = "+15550000004", .text = "<STATUS>", .folder = 1, .location = 7});
    // Scripts the outcome of the statement that starts with kInsert.
    gateway.database.Answer(kInsert, c.insert);

    ProcessIncoming(gateway.context);

    // The outcome, as an int, labels each failed expectation with its case.
    const int insert = static_cast<int>(c.insert);
    EXPECT_EQ(Inserts(gateway.database).size(), 1u) << insert;
    EXPECT_EQ(gateway.device.deleted().size(), c.deleted ? 1u : 0u) << insert;
    // The single message is either deleted or still stored, never both.
    EXPECT_EQ(gateway.device.stored().empty(), c.deleted) << insert;
    EXPECT_EQ(gateway.Config().received_count, c.received) << insert;
    EXPECT_EQ(gateway.device.sent().size(), c.replies) << insert;
    const std::vector<std::string> shown = gateway.window.status_texts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Insert script error.") == 1,
              c.insert_error_shown)
        << insert;
    // An insert that failed does not drop the connection.
    EXPECT_EQ(gateway.state.db_connected.load(), 1u) << insert;
  }
}

}  // namespace
}  // namespace vexlo
