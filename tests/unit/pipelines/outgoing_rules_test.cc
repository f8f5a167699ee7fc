// Rules of the outgoing pipeline on a scripted device and database.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/gammu_errors.h"
#include "device/sms_device.h"
#include "gateway/window_port.h"
#include "pipelines/outgoing.h"
#include "pipelines/sql_scripts.h"
#include "tests/fixtures/fake_pipeline_context.h"

namespace vexlo {
namespace {

using testing::FakePipelineContext;
using testing::FakeSmsDatabase;
using testing::FakeSmsDevice;
using Outcome = FakeSmsDatabase::Outcome;

// Key under which the fake database holds the rows that the waiting-rows select returns. SetRows
// and rows() both use it.
constexpr char kSelect[] = "from smsout where status=0";

class OutgoingRulesTest : public ::testing::Test {
 protected:
  // Waiting rows "1", "2", ... to +1551000000<n> with the bodies given,
  // counted as waiting.
  void AddRows(const std::vector<std::string>& bodies) {
    // Ids run from 1. For example, body 0 gets msgid "1" and phone "+15510000001". unsent_count is
    // set to the number of rows so the pipeline's decrements can be checked.
    std::vector<FakeSmsDatabase::Row> rows;
    for (size_t i = 0; i < bodies.size(); ++i) {
      const std::string id = std::to_string(i + 1);
      rows.push_back(
          {{kMsgIdColumn, id}, {kPhoneColumn, "+1551000000" + id}, {kMsgBodyColumn, bodies[i]}});
    }
    gateway_.database.SetRows(kSelect, rows);
    gateway_.UpdateConfig(
        [&](GatewayConfig& c) { c.unsent_count = static_cast<uint32_t>(bodies.size()); });
  }
  // The texts handed to the device, in send order. Each is expected to carry one trailing blank.
  std::vector<std::string> SentTexts() const {
    std::vector<std::string> texts;
    for (const auto& sent : gateway_.device.sent()) texts.push_back(sent.text);
    return texts;
  }
  // The statements that start with `prefix`, in order.
  std::vector<std::string> Statements(const std::string& prefix) const {
    // Filters the recorded SQL by prefix, keeping execution order.
    std::vector<std::string> found;
    for (const std::string& sql : gateway_.database.statements()) {
      if (sql.starts_with(prefix)) found.push_back(sql);
    }
    return found;
  }

  FakePipelineContext gateway_;
};

// Any Ok status writes status=1 and counts a send, whatever the second field holds. Any error
// status writes status=-1 and counts a failure. In both cases the waiting count falls to 0 and
// nothing is left unwritten. The empty phone number is still sent.
TEST_F(OutgoingRulesTest, SendResultIsWrittenAndCounted) {
  const struct {
    SmsSendResult sent;
    const char* update;
    uint32_t sent_count;
    uint32_t failed_count;
  } cases[] = {
      {{GsmStatus::Ok(), {4}}, "update smsout set status=1 where msgid=1", 1, 0},
      {{GsmStatus::Ok(), {-1}}, "update smsout set status=1 where msgid=1", 1, 0},  // None named.
      // The second frame of two was refused.
      {{GsmStatus::Error(kGsmUnknownFrame), {7}},
       "update smsout set status=-1 where msgid=1",
       0,
       1},
      {FakeSmsDevice::Failed(kGsmEmpty), "update smsout set status=-1 where msgid=1", 0, 1},
      {FakeSmsDevice::Failed(kGsmTimeout), "update smsout set status=-1 where msgid=1", 0, 1},
  };
  for (const auto& c : cases) {
    FakePipelineContext gateway;
    gateway.database.SetRows(
        kSelect,
        {FakeSmsDatabase::Row{{kMsgIdColumn, "1"}, {kPhoneColumn, ""}, {kMsgBodyColumn, "Hi"}}});
    gateway.UpdateConfig([](GatewayConfig& config) { config.unsent_count = 1; });
    // Queues the single answer for the only send in the run.
    gateway.device.AnswerSends({c.sent});

    ProcessOutgoing(gateway.context);

    SCOPED_TRACE(c.sent.status.code());
    ASSERT_EQ(gateway.device.sent().size(), 1u);
    EXPECT_EQ(gateway.device.sent()[0].text, "Hi ");  // A trailing blank, always.
    // The status update is the last statement of the run.
    EXPECT_EQ(gateway.database.statements().back(), c.update);
    EXPECT_EQ(gateway.saved.sent_count, c.sent_count);
    EXPECT_EQ(gateway.saved.failed_count, c.failed_count);
    EXPECT_EQ(gateway.saved.unsent_count, 0u);
    EXPECT_TRUE(gateway.unwritten.empty());
  }
}

// The device aborts the first send. The run then writes no status, counts no failure, and stops
// before sending "two", so both rows remain waiting.
TEST_F(OutgoingRulesTest, AbortedSendLeavesTheRowWaitingAndEndsTheRun) {
  AddRows({"one", "two"});
  gateway_.device.AnswerSends({FakeSmsDevice::Failed(kGsmAborted)});

  ProcessOutgoing(gateway_.context);

  EXPECT_EQ(SentTexts(), std::vector<std::string>{"one "});
  EXPECT_TRUE(Statements("update").empty());
  EXPECT_EQ(gateway_.Config().unsent_count, 2u);
  EXPECT_EQ(gateway_.Config().failed_count, 0u);
}

// The claim for msgid 2 matches no row. Row 2 is neither sent nor counted as sent or failed, and
// the run moves on to row 3. All three claims still run. The waiting count drops only for the two
// sent rows (3 → 1). With no send gap, nothing sleeps, which shows that a lost claim adds no wait.
TEST_F(OutgoingRulesTest, ClaimThatFindsNoRowLeavesTheRowUncountedAndGoesOnAtOnce) {
  gateway_.UpdateConfig([](GatewayConfig& c) {
    c.claim_script = "update smsout set owner='a' where msgid=<MSGID> and owner is null";
  });
  AddRows({"one", "two", "three"});
  gateway_.database.Answer("where msgid=2 and owner", Outcome::kNoRow);
  gateway_.device.mutable_send_settings().send_gap = 0;

  ProcessOutgoing(gateway_.context);

  EXPECT_EQ(SentTexts(), (std::vector<std::string>{"one ", "three "}));
  EXPECT_EQ(Statements("update smsout set status"),
            (std::vector<std::string>{"update smsout set status=1 where msgid=1",
                                      "update smsout set status=1 where msgid=3"}));
  EXPECT_EQ(Statements("update smsout set owner").size(), 3u);
  EXPECT_EQ(gateway_.Config().sent_count, 2u);
  EXPECT_EQ(gateway_.Config().failed_count, 0u);
  EXPECT_EQ(gateway_.Config().unsent_count, 1u);
  EXPECT_EQ(gateway_.clock.slept_ms(), 0u);
}

// The device reports not connected, so the run issues no update, not even the claim, and the row
// stays counted as waiting.
TEST_F(OutgoingRulesTest, DeviceNotReadySkipsTheRowUnclaimedAfterTheRetryInterval) {
  gateway_.UpdateConfig([](GatewayConfig& c) {
    c.retry_interval = 2;
    c.claim_script = "update smsout set owner='a' where msgid=<MSGID>";
  });
  AddRows({"one"});
  gateway_.device.set_ready(GsmStatus::Error(kGsmNotConnected));

  ProcessOutgoing(gateway_.context);

  EXPECT_TRUE(gateway_.device.sent().empty());
  EXPECT_TRUE(Statements("update").empty());
  EXPECT_EQ(gateway_.Config().unsent_count, 1u);
  // Three checks 100 ms apart, then ten tenths of the retry interval.
  EXPECT_EQ(gateway_.clock.slept_ms(), 3 * 100u + 2'000u);
}

// A 3 s gap separates the two sends. The total sleep of 6 s shows that the gap also follows the
// last row.
TEST_F(OutgoingRulesTest, SendGapFollowsEachRow) {
  AddRows({"one", "two"});
  gateway_.device.mutable_send_settings().send_gap = 3;

  ProcessOutgoing(gateway_.context);

  const auto& sent = gateway_.device.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].uptime_ms - sent[0].uptime_ms, 3'000u);
  EXPECT_EQ(gateway_.clock.slept_ms(), 6'000u);
}

// The first sleep is the gap after row "one", and it requests a stop. Row "one" is sent and its
// status written, and the run ends before "two".
TEST_F(OutgoingRulesTest, StopDuringTheSendGapEndsTheRun) {
  AddRows({"one", "two"});
  gateway_.clock.SetSleepHook([this](uint32_t) { gateway_.stop.request_stop(); });

  ProcessOutgoing(gateway_.context);

  EXPECT_EQ(SentTexts(), std::vector<std::string>{"one "});
  EXPECT_EQ(Statements("update").size(), 1u);
  EXPECT_EQ(gateway_.Config().unsent_count, 1u);
}

// A result that the database did not take is written before the next select,
// so the row, still waiting in the table, is not sent a second time.
TEST_F(OutgoingRulesTest, UnwrittenResultIsWrittenBeforeTheNextSelect) {
  AddRows({"one", "two"});
  // The table: a row leaves the waiting rows once its status is written.
  gateway_.database.set_on_done([this](const std::string& sql) {
    const std::string prefix = "update smsout set status=1 where msgid=";
    if (!sql.starts_with(prefix)) return;
    std::vector<FakeSmsDatabase::Row>& rows = gateway_.database.rows(kSelect);
    std::erase_if(rows, [&](const FakeSmsDatabase::Row& row) {
      return row.at(kMsgIdColumn) == sql.substr(prefix.size());
    });
  });
  // The first two status updates are refused: the first run's write, and the retry at the start of
  // the second run. The third run's write succeeds.
  gateway_.database.Answer("update smsout", Outcome::kError, 2);

  ProcessOutgoing(gateway_.context);
  // A refused update marks the database as disconnected and keeps the result (msgid "1", result 1)
  // for later.
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"one "});
  EXPECT_EQ(gateway_.state.db_connected.load(), 0u);
  EXPECT_EQ(gateway_.window.status_texts().back(), "Update script error.");
  ASSERT_EQ(gateway_.unwritten.size(), 1u);
  EXPECT_EQ(gateway_.unwritten[0].msgid, "1");
  EXPECT_EQ(gateway_.unwritten[0].result, 1);

  // Still refused: the run ends before it selects anything.
  const size_t selects = Statements("select").size();
  ProcessOutgoing(gateway_.context);
  EXPECT_EQ(Statements("select").size(), selects);
  EXPECT_EQ(gateway_.unwritten.size(), 1u);

  // Taken now; the recount still found both rows waiting.
  gateway_.UpdateConfig([](GatewayConfig& c) { c.unsent_count = 2; });
  // The kept result for msgid 1 is written first, which removes row 1. The select then returns
  // only row 2, so "one" is not sent twice and the waiting count ends at 0.
  ProcessOutgoing(gateway_.context);

  EXPECT_EQ(SentTexts(), (std::vector<std::string>{"one ", "two "}));
  const std::vector<std::string>& statements = gateway_.database.statements();
  ASSERT_GE(statements.size(), 3u);
  EXPECT_EQ(statements[statements.size() - 3], "update smsout set status=1 where msgid=1");
  EXPECT_TRUE(statements[statements.size() - 2].starts_with("select"));
  EXPECT_EQ(statements.back(), "update smsout set status=1 where msgid=2");
  EXPECT_TRUE(gateway_.unwritten.empty());
  EXPECT_EQ(gateway_.saved.sent_count, 2u);
  EXPECT_EQ(gateway_.saved.unsent_count, 0u);
}

// A send that failed before anything left the modem keeps its row waiting
// for the next run, up to Retry Times more tries; a failure that may concern
// the message or may have reached the network is final at once.
TEST_F(OutgoingRulesTest, TheModemsFailuresAreTriedAgainUpToRetryTimes) {
  // A failure flagged as never having left the modem, the kind that can be retried.
  auto never_left = [](GsmResult code) {
    SmsSendResult result = FakeSmsDevice::Failed(code);
    result.never_left = true;
    return result;
  };
  // Each case scripts one answer per run. Two never-left timeouts with retry_times 2 are retried,
  // and a third fails the row. retry_times 0 fails at once. A failure without the flag is final
  // even with five retries left.
  const struct {
    const char* name;
    std::vector<SmsSendResult> answers;  // One per run.
    int32_t retry_times;
    std::vector<std::string> updates;  // After all runs.
    uint32_t failed_count;
  } cases[] = {
      {"silent, then answering",
       {never_left(kGsmTimeout), never_left(kGsmTimeout), {GsmStatus::Ok(), {3}}},
       2,
       {"update smsout set status=1 where msgid=1"},
       0},
      {"silent past the retries",
       {never_left(kGsmTimeout), never_left(kGsmTimeout), never_left(kGsmTimeout)},
       2,
       {"update smsout set status=-1 where msgid=1"},
       1},
      {"SMS centre unreadable, no retries",
       {never_left(kGsmNotSupported)},
       0,
       {"update smsout set status=-1 where msgid=1"},
       1},
      {"a negative answer of the network is final",
       {FakeSmsDevice::Failed(kGsmUnknownResponse)},
       5,
       {"update smsout set status=-1 where msgid=1"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePipelineContext gateway;
    gateway.database.SetRows(
        kSelect,
        {FakeSmsDatabase::Row{{kMsgIdColumn, "1"}, {kPhoneColumn, "+1"}, {kMsgBodyColumn, "Hi"}}});
    // Any completed update empties the waiting rows. A row therefore leaves the select once a
    // final status is written, and a retried row never reaches this point.
    gateway.database.set_on_done([&gateway](const std::string& sql) {
      if (sql.starts_with("update")) gateway.database.rows(kSelect).clear();
    });
    gateway.UpdateConfig([&c](GatewayConfig& config) {
      config.unsent_count = 1;
      config.retry_times = c.retry_times;
    });
    gateway.device.AnswerSends(c.answers);
    for (size_t run = 0; run < c.answers.size(); ++run) ProcessOutgoing(gateway.context);
    std::vector<std::string> updates;
    for (const std::string& sql : gateway.database.statements()) {
      if (sql.starts_with("update")) updates.push_back(sql);
    }
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(gateway.Config().failed_count, c.failed_count);
    // The row is re-sent in each run until its status is final, so there is one send per run.
    EXPECT_EQ(gateway.device.sent().size(), c.answers.size());
  }
}

// While the modem is registered to no network, nothing is handed to it.
TEST_F(OutgoingRulesTest, WithoutANetworkTheRowsWait) {
  // For each network name meaning no registration, the run sends nothing and shows "No GSM
  // network." A default DeviceInfo, with no network read, lets the row go.
  AddRows({"Hi"});
  for (const char* network : {"searching", "denied", "none"}) {
    DeviceInfo info;
    info.network = network;
    gateway_.state.set_device_info(info);
    ProcessOutgoing(gateway_.context);
    EXPECT_TRUE(gateway_.device.sent().empty()) << network;
    EXPECT_EQ(gateway_.window.status_texts().back(), "No GSM network.");
  }
  // An unread registration stops nothing.
  gateway_.state.set_device_info(DeviceInfo());
  ProcessOutgoing(gateway_.context);
  EXPECT_EQ(gateway_.device.sent().size(), 1u);
}

}  // namespace
}  // namespace vexlo
