// The outgoing pipeline and the device session's sending, through Gammu's AT
// driver on the simulated modem (decoding what the modem received) and once on
// the library's emulated phone.
#include "pipelines/outgoing.h"

#include <gammu.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "database/database_session.h"
#include "device/gsm_session.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "tests/fixtures/modem_gateway.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using testing::ModemGateway;
using testing::SendMode;
using testing::SentSms;

constexpr char kPhone[] = "+15551234567";

class OutgoingTest : public testing::ModemGatewayTest {
 protected:
  GatewayConfig config() { return server().config().Get(); }

  // Adds the rows and runs the pipeline once with all of them counted.
  std::vector<int> SendRows(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<int> ids;
    for (const auto& [phone, body] : rows) ids.push_back(gateway().AddOutgoing(phone, body));
    gateway().UpdateConfig(
        [&](GatewayConfig& c) { c.unsent_count = static_cast<uint32_t>(rows.size()); });
    server().ProcessOutgoing();
    return ids;
  }

  void SetConcatenated(int on) {
    GsmSettings settings = device().settings();
    settings.concatenated = on;
    device().set_settings(settings);
  }

  // How often the modem received a command that starts with `prefix`.
  int CommandCount(const std::string& prefix) {
    std::vector<std::string> commands = gateway().modem().Commands();
    return static_cast<int>(
        std::count_if(commands.begin(), commands.end(),
                      [&](const std::string& c) { return c.starts_with(prefix); }));
  }
};

TEST_F(OutgoingTest, SentRowIsMarkedCountedAndSaved) {
  const int id = SendRows({{kPhone, "Hello"}})[0];

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].number, kPhone);
  EXPECT_EQ(sent[0].text, "Hello ");
  EXPECT_EQ(sent[0].coding, SMS_Coding_Default_No_Compression);
  EXPECT_EQ(sent[0].udh, UDH_NoUDH);
  EXPECT_EQ(sent[0].validity, 0xFF);
  EXPECT_EQ(sent[0].message_class, -1);
  EXPECT_FALSE(sent[0].status_report_request);

  EXPECT_EQ(gateway().RowStatus(id), 1);
  EXPECT_EQ(config().sent_count, 1u);
  EXPECT_EQ(config().failed_count, 0u);
  EXPECT_EQ(config().unsent_count, 0u);
  const GatewayConfig saved = gateway().SavedConfig();
  EXPECT_EQ(saved.sent_count, 1u);
  EXPECT_EQ(saved.unsent_count, 0u);
  EXPECT_EQ(gateway().Shown(), (std::vector<std::string>{"Sending message.", "Idle."}));
  // The row took the modem's first reference, 1: the next send gets 2.
  EXPECT_EQ(device().SendSms(kPhone, "Again").references, std::vector<int>{2});
}

TEST_F(OutgoingTest, RowsGoInOrderAndUnsentCountNeverGoesBelowZero) {
  const int first = gateway().AddOutgoing(kPhone, "one");
  // The second row came after the last recount.
  const int second = gateway().AddOutgoing("+15557654321", "two");
  gateway().UpdateConfig([](GatewayConfig& c) { c.unsent_count = 1; });
  server().ProcessOutgoing();

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "one ");
  EXPECT_EQ(sent[1].number, "+15557654321");
  EXPECT_EQ(sent[1].text, "two ");
  EXPECT_EQ(gateway().RowStatus(first), 1);
  EXPECT_EQ(gateway().RowStatus(second), 1);
  EXPECT_EQ(config().sent_count, 2u);
  EXPECT_EQ(config().unsent_count, 0u);
  EXPECT_EQ(gateway().SavedConfig().unsent_count, 0u);
}

TEST_F(OutgoingTest, LongPlainBodyGoesOutAsIndependentPieces) {
  // 161 characters; with the blank 162: 160 and 2.
  const std::string body = std::string(159, 'a') + "bc";
  const int id = SendRows({{kPhone, body}})[0];

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, std::string(159, 'a') + "b");
  EXPECT_EQ(sent[1].text, "c ");
  for (const SentSms& sms : sent) {
    EXPECT_EQ(sms.udh, UDH_NoUDH);
    EXPECT_EQ(sms.coding, SMS_Coding_Default_No_Compression);
    EXPECT_EQ(sms.number, kPhone);
  }
  EXPECT_EQ(gateway().RowStatus(id), 1);
  EXPECT_EQ(config().sent_count, 1u);
}

TEST_F(OutgoingTest, WithConcatenationALongBodyIsOneLinkedMessage) {
  SetConcatenated(1);
  const std::string body = std::string(159, 'a') + "bc";
  const int id = SendRows({{kPhone, body}})[0];

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 2u);
  std::string joined;
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].udh, UDH_ConcatenatedMessages);
    EXPECT_EQ(sent[i].part, static_cast<int>(i) + 1);
    EXPECT_EQ(sent[i].all_parts, 2);
    EXPECT_EQ(sent[i].reference, sent[0].reference);
    joined += sent[i].text;
  }
  EXPECT_EQ(joined, body + " ");
  EXPECT_EQ(gateway().RowStatus(id), 1);
}

TEST_F(OutgoingTest, AlphabetAndPieces) {
  std::string astral = "x";
  for (int i = 0; i < 40; ++i) astral += "\xF0\x9F\x98\x80";  // U+1F600.
  const struct {
    std::string body;
    GSM_Coding_Type coding;
    std::vector<std::string> pieces;
  } cases[] = {
      // One extension character makes the whole text UCS-2, in pieces of 70.
      {"{" + std::string(99, 'x'),
       SMS_Coding_Unicode_No_Compression,
       {"{" + std::string(69, 'x'), std::string(30, 'x') + " "}},
      {"caf\xC3\xA9", SMS_Coding_Default_No_Compression, {"caf\xC3\xA9 "}},
      {"5 \xE2\x82\xAC", SMS_Coding_Unicode_No_Compression, {"5 \xE2\x82\xAC "}},
      // A surrogate pair at the cut moves whole into the next piece.
      {astral,
       SMS_Coding_Unicode_No_Compression,
       {astral.substr(0, 1 + 34 * 4), astral.substr(1 + 34 * 4) + " "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gateway().Reset();
    SendRows({{kPhone, c.body}});
    std::vector<SentSms> sent = gateway().Sent();
    ASSERT_EQ(sent.size(), c.pieces.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].coding, c.coding);
      EXPECT_EQ(sent[i].text, c.pieces[i]);
    }
  }
}

TEST_F(OutgoingTest, EmptyBodyStillSendsOneBlank) {
  const int id = SendRows({{kPhone, ""}})[0];
  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, " ");
  EXPECT_EQ(gateway().RowStatus(id), 1);
}

TEST_F(OutgoingTest, EmptyPhoneFails) {
  const int id = SendRows({{"", "Hello"}})[0];
  EXPECT_TRUE(gateway().Sent().empty());
  EXPECT_EQ(gateway().RowStatus(id), -1);
  EXPECT_EQ(config().failed_count, 1u);
  EXPECT_EQ(config().sent_count, 0u);
  EXPECT_EQ(config().unsent_count, 0u);
  EXPECT_EQ(gateway().SavedConfig().failed_count, 1u);
  // The send failed on the number, before the modem was asked anything.
  EXPECT_TRUE(device().SendSms("", "Hello ").status.IsEmpty());
  EXPECT_EQ(CommandCount("AT+CSCA?"), 0);
}

TEST_F(OutgoingTest, NegativeNetworkAnswerFails) {
  gateway().modem().SetSendMode(SendMode::kError);
  const int id = SendRows({{kPhone, "Hello"}})[0];
  EXPECT_EQ(gateway().Sent().size(), 1u);
  EXPECT_EQ(gateway().RowStatus(id), -1);
  EXPECT_EQ(config().failed_count, 1u);
  // The network's refusal, with no reference.
  const SmsSendResult refused = device().SendSms(kPhone, "Hello");
  EXPECT_EQ(refused.status.code(), kGsmUnknownFrame);
  EXPECT_TRUE(refused.references.empty());
}

TEST_F(OutgoingTest, SilentNetworkCostsTwoRoundsPerFrame) {
  gateway().modem().SetSendMode(SendMode::kSilent);
  const uint32_t start = gateway().clock().UptimeMs();
  const GsmStatus sent = device().SendSms(kPhone, "Hello").status;
  EXPECT_TRUE(sent.IsTimeout());
  const uint32_t waited = gateway().clock().UptimeMs() - start;
  // Two rounds of 60 s, the pause between them and at most one send gap.
  EXPECT_GE(waited, 120'100u);
  EXPECT_LE(waited, 121'100u);
  // No answer: the library's own time-out.
  EXPECT_EQ(sent.library_error(), ERR_TIMEOUT);
  EXPECT_EQ(gateway().Sent().size(), 1u);
  // The modem's echo of the unanswered frame would be taken for the answer to
  // the library's next command, which then waits for its own in vain (tens
  // of seconds): the next test starts on a fresh connection.
  device().Disconnect();
  server().state().device_connected.store(0);
}

TEST_F(OutgoingTest, FlashValidityAndStatusReportOnTheLastFrameOnly) {
  device().send_settings().flash_sms = 1;
  device().send_settings().delivery_report = 1;
  device().send_settings().validity_index = 1;
  // Two frames, each with a reference of its own.
  const SmsSendResult result = device().SendSms(kPhone, std::string(170, 'f'));
  EXPECT_TRUE(result.status.ok());
  EXPECT_EQ(result.references, (std::vector<int>{1, 2}));

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const SentSms& sms : sent) {
    EXPECT_EQ(sms.message_class, 0);
    EXPECT_EQ(sms.validity, 0x0B);
  }
  EXPECT_FALSE(sent[0].status_report_request);
  EXPECT_TRUE(sent[1].status_report_request);
}

TEST_F(OutgoingTest, TooLongTextsAreRefusedAndNothingIsSent) {
  // 5,119 characters and the blank.
  const int id = SendRows({{kPhone, std::string(5119, 'a')}})[0];
  EXPECT_EQ(gateway().RowStatus(id), -1);
  EXPECT_EQ(config().failed_count, 1u);
  EXPECT_EQ(device().SendSms(kPhone, std::string(5120, 'a')).status.code(), kGsmFailed);

  // 33 pieces of 70 units.
  std::string euros;
  for (int i = 0; i < 2241; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(device().SendSms(kPhone, euros).status.code(), kGsmFailed);
  // As one linked message: more frames than the library makes.
  SetConcatenated(1);
  std::string linked;
  for (int i = 0; i < 3400; ++i) linked += "\xE2\x82\xAC";
  EXPECT_EQ(device().SendSms(kPhone, linked).status.code(), kGsmFailed);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
}

TEST_F(OutgoingTest, NothingIsSelectedWhileUnsentCountIsZero) {
  const int id = gateway().AddOutgoing(kPhone, "Hello");
  server().ProcessOutgoing();
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_TRUE(gateway().Shown().empty());
  EXPECT_EQ(gateway().RowStatus(id), 0);
}

TEST_F(OutgoingTest, OutsideTheSendingPeriodNothingIsSent) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.sending_period_limit = 1;
    c.period_start_index = 9;
    c.period_end_index = 17;
  });
  gateway().clock().SetLocalTime(LocalTime{2026, 3, 2, 8, 59, 59});
  const int id = SendRows({{kPhone, "Hello"}})[0];
  EXPECT_EQ(gateway().Shown(), std::vector<std::string>{"Sending period exceeded."});
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_EQ(gateway().RowStatus(id), 0);
  EXPECT_EQ(config().unsent_count, 1u);
}

TEST_F(OutgoingTest, DeviceNotReadySkipsTheRowAndWaitsTheRetryInterval) {
  // An IMEI answer too long for the library: the device check fails.
  gateway().modem().SetImeiReply(std::string(40, '7'));
  gateway().UpdateConfig([](GatewayConfig& c) { c.retry_interval = 2; });
  const int id = SendRows({{kPhone, "Hello"}})[0];

  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_EQ(gateway().RowStatus(id), 0);
  EXPECT_EQ(config().unsent_count, 1u);
  EXPECT_EQ(config().failed_count, 0u);
  std::vector<std::string> commands = gateway().modem().Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CGSN"), 3);
  // Three checks 100 ms apart, then ten sleeps of a tenth of 2 s.
  std::vector<uint32_t> sleeps = gateway().sleeps();
  ASSERT_GE(sleeps.size(), 13u);
  EXPECT_EQ(
      std::vector<uint32_t>(sleeps.end() - 13, sleeps.end()),
      (std::vector<uint32_t>{100, 100, 100, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200}));
}

TEST_F(OutgoingTest, RowSkippedForTheDeviceDoesNotEndTheRun) {
  // The first row's three device checks fail, the second row's first passes.
  gateway().modem().SetImeiReply(std::string(40, '7'), 3);
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "two ");
  EXPECT_EQ(gateway().RowStatus(ids[0]), 0);
  EXPECT_EQ(gateway().RowStatus(ids[1]), 1);
  EXPECT_EQ(CommandCount("AT+CGSN"), 4);
  EXPECT_EQ(config().sent_count, 1u);
  EXPECT_EQ(config().unsent_count, 1u);
}

TEST_F(OutgoingTest, DatabaseErrorEndsTheRunAndDropsTheConnection) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.update_script = "update nosuchtable set status=<RESULT> where msgid=<MSGID>";
  });
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});

  EXPECT_EQ(gateway().Sent().size(), 1u);
  EXPECT_EQ(gateway().ShownCount("Update script error."), 1);
  EXPECT_EQ(server().state().db_connected.load(), 0u);
  // Counted and saved before the update failed.
  EXPECT_EQ(config().sent_count, 1u);
  EXPECT_EQ(config().unsent_count, 1u);
  const GatewayConfig saved = gateway().SavedConfig();
  EXPECT_EQ(saved.sent_count, 1u);
  EXPECT_EQ(saved.unsent_count, 1u);
  gateway().Reset();  // Reconnects the database.
}

// A sent row whose result the database did not take still reads as waiting:
// later runs write the result first and never send the row again.
TEST_F(OutgoingTest, UnwrittenResultIsWrittenLaterAndTheRowIsNotSentAgain) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.update_script = "update nosuchtable set status=<RESULT> where msgid=<MSGID>";
  });
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});
  ASSERT_EQ(gateway().Sent().size(), 1u);
  EXPECT_EQ(gateway().RowStatus(ids[0]), 0);

  // Still refused: the run ends before it selects anything.
  server().ConnectAll();
  server().ProcessOutgoing();
  EXPECT_EQ(gateway().Sent().size(), 1u);
  EXPECT_EQ(gateway().ShownCount("Update script error."), 2);

  // Taken again: the result goes in, and only the other row is sent.
  gateway().UpdateConfig([](GatewayConfig& c) { c.update_script = kDefaultUpdateScript; });
  server().ConnectAll();
  server().UpdateStatistics();
  EXPECT_EQ(config().unsent_count, 2u);
  server().ProcessOutgoing();
  const std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "one ");
  EXPECT_EQ(sent[1].text, "two ");
  EXPECT_EQ(gateway().RowStatus(ids[0]), 1);
  EXPECT_EQ(gateway().RowStatus(ids[1]), 1);
  EXPECT_TRUE(server().unwritten_results().empty());
  const GatewayConfig saved = gateway().SavedConfig();
  EXPECT_EQ(saved.sent_count, 2u);
  EXPECT_EQ(saved.unsent_count, 0u);
}

// The claim script of several gateways on one table, here a table of claims
// whose key refuses a second claim of a row.
class ClaimTest : public OutgoingTest {
 protected:
  void SetUp() override {
    OutgoingTest::SetUp();
    DatabaseSession& database = server().database();
    database.ExecuteSql("create table if not exists claims (msgid integer primary key)");
    database.ExecuteSql("delete from claims");
    gateway().UpdateConfig(
        [](GatewayConfig& c) { c.claim_script = "insert into claims(msgid) values(<MSGID>)"; });
  }

  std::vector<int> Claimed() {
    std::vector<int> ids;
    DatabaseSession& database = server().database();
    EXPECT_TRUE(database.TryOpenQuery("select msgid as zid from claims order by msgid"));
    for (; !database.IsEof(); database.MoveNext()) ids.push_back(database.GetFieldInt("zid"));
    return ids;
  }
};

TEST_F(ClaimTest, ARowThatAnotherGatewayClaimedIsLeftAsItIs) {
  const int first = gateway().AddOutgoing(kPhone, "one");
  const int second = gateway().AddOutgoing(kPhone, "two");
  const int third = gateway().AddOutgoing(kPhone, "three");
  server().database().ExecuteSql("insert into claims(msgid) values(" + std::to_string(second) +
                                 ")");
  gateway().UpdateConfig([](GatewayConfig& c) { c.unsent_count = 3; });
  server().ProcessOutgoing();

  std::vector<SentSms> sent = gateway().Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "one ");
  EXPECT_EQ(sent[1].text, "three ");
  EXPECT_EQ(gateway().RowStatus(first), 1);
  EXPECT_EQ(gateway().RowStatus(second), 0);
  EXPECT_EQ(gateway().RowStatus(third), 1);
  // Neither sent nor counted.
  EXPECT_EQ(config().sent_count, 2u);
  EXPECT_EQ(config().failed_count, 0u);
  EXPECT_EQ(config().unsent_count, 1u);
  EXPECT_EQ(gateway().ShownCount("Update script error."), 0);
  EXPECT_EQ(Claimed(), (std::vector<int>{first, second, third}));
}

TEST_F(ClaimTest, OnlyARowWhoseDeviceCheckPassedIsClaimed) {
  // The first row's three device checks fail, the second row's first passes.
  gateway().modem().SetImeiReply(std::string(40, '7'), 3);
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});

  ASSERT_EQ(gateway().Sent().size(), 1u);
  EXPECT_EQ(gateway().RowStatus(ids[0]), 0);
  EXPECT_EQ(gateway().RowStatus(ids[1]), 1);
  // A modem that does not answer holds no row that another one could send.
  EXPECT_EQ(Claimed(), std::vector<int>{ids[1]});
}

TEST_F(ClaimTest, AFailedClaimEndsTheRunAsADatabaseError) {
  gateway().UpdateConfig(
      [](GatewayConfig& c) { c.claim_script = "insert into nosuchtable(msgid) values(<MSGID>)"; });
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});

  EXPECT_TRUE(gateway().Sent().empty());
  EXPECT_EQ(gateway().RowStatus(ids[0]), 0);
  EXPECT_EQ(gateway().ShownCount("Update script error."), 1);
  EXPECT_EQ(server().state().db_connected.load(), 0u);
  EXPECT_EQ(config().unsent_count, 2u);
  gateway().Reset();  // Reconnects the database.
}

TEST_F(OutgoingTest, StopRequestDuringTheSendGapEndsTheRun) {
  // With a gap of 3 s the pause sleeps 300 ms at a time, unlike all others.
  device().send_settings().send_gap = 3;
  gateway().SetOnSleep([this](uint32_t ms) {
    if (ms == 300) gateway().RequestStop();
  });
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});
  gateway().SetOnSleep(nullptr);

  EXPECT_EQ(gateway().Sent().size(), 1u);
  EXPECT_EQ(gateway().RowStatus(ids[0]), 1);
  EXPECT_EQ(gateway().RowStatus(ids[1]), 0);
  std::vector<uint32_t> sleeps = gateway().sleeps();
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.back(), 300u);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 300u), 1);
}

TEST_F(OutgoingTest, EachAnswerWaitStartsASendGapAfterTheLastOne) {
  // Long enough that the modem's answer to the first frame comes well within
  // it, so that only the gap wait can hold the second frame's wait back.
  device().send_settings().send_gap = 10;
  const uint32_t before = device().last_send_tick();
  std::vector<uint32_t> starts;
  gateway().SetOnSleep([&](uint32_t) {
    const uint32_t tick = device().last_send_tick();
    if (tick != before && (starts.empty() || starts.back() != tick)) starts.push_back(tick);
  });
  // Two frames: 160 characters and 10.
  EXPECT_EQ(device().SendSms(kPhone, std::string(170, 'g')).references, (std::vector<int>{1, 2}));
  gateway().SetOnSleep(nullptr);
  if (starts.empty() || starts.back() != device().last_send_tick()) {
    starts.push_back(device().last_send_tick());
  }

  ASSERT_EQ(starts.size(), 2u);
  const uint32_t apart = starts[1] - starts[0];
  EXPECT_GE(apart, 10'000u);
  // Counted from the start of the first wait, not from its end.
  EXPECT_LT(apart, 10'100u);
}

TEST_F(OutgoingTest, StopRequestDuringTheDeviceChecksEndsTheRun) {
  // The first check fails; the stop comes in the pause before the second.
  gateway().modem().SetImeiReply(std::string(40, '7'), 1);
  bool stopped = false;
  int sleeps_after_stop = 0;
  gateway().SetOnSleep([&](uint32_t) {
    if (stopped) {
      ++sleeps_after_stop;
    } else if (CommandCount("AT+CGSN") == 1) {
      gateway().RequestStop();
      stopped = true;
    }
  });
  const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});
  gateway().SetOnSleep(nullptr);

  ASSERT_TRUE(stopped);
  EXPECT_EQ(sleeps_after_stop, 0);
  EXPECT_EQ(CommandCount("AT+CGSN"), 1);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_EQ(gateway().RowStatus(ids[0]), 0);
  EXPECT_EQ(gateway().RowStatus(ids[1]), 0);
  EXPECT_EQ(config().sent_count, 0u);
  EXPECT_EQ(config().failed_count, 0u);
  EXPECT_EQ(config().unsent_count, 2u);
}

TEST_F(OutgoingTest, StopRequestDuringTheAnswerWaitEndsTheRun) {
  const struct {
    const char* name;
    SendMode mode;
    // Whether the stop comes while the wait still waits out the send gap,
    // else while it polls for the answer.
    bool in_gap;
  } cases[] = {
      // The modem answers at once, but the wait never gets to read it.
      {"gap", SendMode::kReference, true},
      {"answer", SendMode::kSilent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway().Reset();
    gateway().modem().SetSendMode(c.mode);
    if (c.in_gap) {
      // Long enough that the wait has to sleep, whenever the last one began.
      const uint32_t since_last = gateway().clock().UptimeMs() - device().last_send_tick();
      device().send_settings().send_gap = static_cast<int32_t>(since_last / 1000) + 30;
    } else {
      device().send_settings().send_gap = 0;
    }
    bool stopped = false;
    int sleeps_after_stop = 0;
    gateway().SetOnSleep([&](uint32_t) {
      if (stopped) {
        ++sleeps_after_stop;
      } else if (!gateway().modem().SentPdus().empty()) {
        gateway().RequestStop();
        stopped = true;
      }
    });
    const std::vector<int> ids = SendRows({{kPhone, "one"}, {kPhone, "two"}});
    gateway().SetOnSleep(nullptr);

    ASSERT_TRUE(stopped);
    EXPECT_EQ(sleeps_after_stop, 0);
    // A send that ended as a time-out (an abort would count nothing).
    EXPECT_EQ(config().failed_count, 1u);
    EXPECT_EQ(gateway().modem().SentPdus().size(), 1u);
    EXPECT_NE(gateway().RowStatus(ids[0]), 1);
    EXPECT_EQ(gateway().RowStatus(ids[1]), 0);
    EXPECT_EQ(config().sent_count, 0u);
    if (!c.in_gap) {
      // The echo of the unanswered frame would confuse the library's next
      // command: the next test starts on a fresh connection.
      device().Disconnect();
      server().state().device_connected.store(0);
    }
  }
}

TEST_F(OutgoingTest, RefusedHandOverTimesOutAfterOneGapWithoutRetrying) {
  gateway().modem().SetSendMode(SendMode::kRefusePrompt);
  const uint32_t last_start = device().last_send_tick();
  const GsmStatus sent = device().SendSms(kPhone, "Hello").status;
  EXPECT_TRUE(sent.IsTimeout());

  // The library's error of the refused hand-over.
  EXPECT_NE(sent.library_error(), ERR_NONE);
  // The library tries the command once per reply retry, all within the one
  // hand-over.
  EXPECT_EQ(CommandCount("AT+CMGS="), GsmSession::kReplyRetries);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_TRUE(device().SendSms(kPhone, "Hello").never_left);
  // The wait began one gap after the last one and ended where it began.
  EXPECT_GE(device().last_send_tick() - last_start, 1'000u);
  EXPECT_EQ(gateway().clock().UptimeMs(), device().last_send_tick());
}

// A modem that fails fast, refusing the hand-over or registered to no
// network: the rows wait, none is failed, and they go once it recovers. A
// negative answer after the hand-over stays final.
TEST_F(OutgoingTest, RowsWaitWhileTheModemFailsAndGoOnceItRecovers) {
  gateway().UpdateConfig([](GatewayConfig& c) { c.retry_times = 3; });
  gateway().modem().SetSendMode(SendMode::kRefusePrompt);
  const int refused = SendRows({{kPhone, "Refused"}})[0];
  EXPECT_EQ(gateway().RowStatus(refused), 0);

  gateway().modem().SetSendMode(SendMode::kReference);
  gateway().modem().SetRegistration(false);
  server().RefreshDeviceInfo();
  EXPECT_EQ(server().state().device_info().network, "none");
  const int unregistered = SendRows({{kPhone, "Unregistered"}})[0];
  EXPECT_EQ(gateway().RowStatus(refused), 0);
  EXPECT_EQ(gateway().RowStatus(unregistered), 0);
  EXPECT_EQ(gateway().Shown().back(), "No GSM network.");

  gateway().modem().SetRegistration(true);
  server().RefreshDeviceInfo();
  EXPECT_EQ(server().state().device_info().network, "home");
  gateway().UpdateConfig([](GatewayConfig& c) { c.unsent_count = 2; });
  server().ProcessOutgoing();
  EXPECT_EQ(gateway().RowStatus(refused), 1);
  EXPECT_EQ(gateway().RowStatus(unregistered), 1);
  EXPECT_EQ(config().failed_count, 0u);

  gateway().modem().SetSendMode(SendMode::kError);
  const int negative = SendRows({{kPhone, "Negative"}})[0];
  EXPECT_EQ(gateway().RowStatus(negative), -1);
}

// The main path once more on the library's emulated phone, which answers
// inside the send call itself.
TEST(OutgoingEmulatedPhoneTest, RowIsSent) {
  testing::TempDir dir;
  testing::ScopedCurrentDir current(dir.path());
  const std::string phone = dir.File("phone");
  ASSERT_EQ(mkdir(phone.c_str(), 0700), 0);
  ASSERT_EQ(symlink(phone.c_str(), dir.File("com1").c_str()), 0);
  VirtualClock clock;
  testing::RecordingWindow window;
  GatewayServer server(&clock, dir.path());
  server.AttachWindow(&window);
  server.state().run_state.store(kRunning);
  server.StartWorkerThread(std::stop_token());
  server.ConnectAll();
  ASSERT_EQ(server.state().device_connected.load(), 1u);
  ASSERT_EQ(server.state().db_connected.load(), 1u);

  DatabaseSession& database = server.database();
  ASSERT_EQ(database.ExecuteSql("insert into smsout(phone, msgbody) values('+1555', 'hi')"),
            StatementResult::kDone);
  server.config().Update([](GatewayConfig& c) { c.unsent_count = 1; });
  server.ProcessOutgoing();

  ASSERT_TRUE(database.TryOpenQuery("select status as zstatus from smsout"));
  EXPECT_EQ(database.GetFieldInt("zstatus"), 1);
  EXPECT_EQ(server.config().Get().sent_count, 1u);
  // The emulated phone answers with reference 255.
  EXPECT_EQ(server.device().SendSms("+1555", "hi").references, std::vector<int>{255});
  server.DisconnectAll();
  server.AttachWindow(nullptr);
}

// The settings the running gateway sends with, as the server sets them up.
TEST(OutgoingSendSettingsTest, GatewayServerWaitsSixtySecondsPerRound) {
  testing::TempDir dir;
  VirtualClock clock;
  GatewayServer server(&clock, dir.path());
  const SmsSendSettings& settings = server.device().send_settings();
  EXPECT_EQ(settings.answer_timeout, 60);
  EXPECT_EQ(settings.answer_rounds, 1);
  EXPECT_EQ(settings.send_gap, 1);
  EXPECT_EQ(settings.validity_index, 6);
  EXPECT_EQ(settings.delivery_report, 0);
  EXPECT_EQ(settings.flash_sms, 0);
}

}  // namespace
}  // namespace vexlo
