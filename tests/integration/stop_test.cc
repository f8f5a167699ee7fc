// Stopping while the gateway waits on a modem that does not answer: the built
// program under SIGTERM against the AT modem simulator, and the outgoing
// pipeline when the exit aborts a hand-over. Real time. The bounds are loose:
// a stop that waited for the phone library's own time-outs (12 to 32 s) breaks
// them, a busy machine does not; the stop times themselves are measured by the
// benchmark.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "database/database_session.h"
#include "device/gammu_errors.h"
#include "device/gsm_session.h"
#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/modem_gateway.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RunningApp;
using testing::SendMode;

constexpr milliseconds kStopBound = seconds(5);
constexpr char kPhone[] = "+15551234567";

// Waits up to `limit` until the modem has received a command that starts
// with `prefix`.
bool WaitForCommand(const testing::AtModemSimulator& modem, const std::string& prefix,
                    milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& command : modem.Commands()) {
      if (command.starts_with(prefix)) return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// The program in a directory of its own, COM1 being the simulated modem.
class StopProgramTest : public ::testing::Test {
 protected:
  StopProgramTest() { modem_.LinkAs(dir_.File("com1")); }

  // A waiting row in the program's default database, which is created as the
  // program creates it.
  int AddWaitingRow(const std::string& phone, const std::string& body) {
    DatabaseSession& database = Database();
    database.ExecuteSql("insert into smsout(phone, msgbody, status) values('" + phone + "', '" +
                        body + "', 0)");
    EXPECT_TRUE(database.TryOpenQuery("select max(msgid) as zid from smsout"));
    return database.GetFieldInt("zid");
  }
  int RowStatus(int msgid) {
    DatabaseSession& database = Database();
    EXPECT_TRUE(database.TryOpenQuery("select status as zstatus from smsout where msgid=" +
                                      std::to_string(msgid)));
    return database.GetFieldInt("zstatus");
  }

  testing::TempDir dir_;
  testing::AtModemSimulator modem_;

 private:
  DatabaseSession& Database() {
    if (!database_) {
      // The default connection string names ./ROZAzoz.db of the program
      // directory.
      testing::ScopedCurrentDir here(dir_.path());
      database_ = std::make_unique<DatabaseSession>(&log_);
      database_->SetConnectionString(kDefaultConnectionString);
      database_->OpenDB();
    }
    return *database_;
  }

  VirtualClock clock_;
  LogFile log_{&clock_};  // Not enabled: writes nothing.
  std::unique_ptr<DatabaseSession> database_;
};

TEST_F(StopProgramTest, DuringTheConnectToASilentModem) {
  modem_.SetSilent(true);
  RunningApp app(dir_.path(), "-app");
  ASSERT_TRUE(app.WaitForOutput("] Connect to GSM device.\n", seconds(30))) << app.output();
  // Past the status hold (one second) and inside the phone library's wait
  // for the first answer (20 s a try).
  std::this_thread::sleep_for(milliseconds(1500));
  milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
  EXPECT_LT(took, kStopBound) << app.output();
}

TEST_F(StopProgramTest, DuringAnUnansweredSendMarksTheRowFailedForGood) {
  const int id = AddWaitingRow(kPhone, "Hello");
  modem_.SetSendMode(SendMode::kSilent);
  {
    RunningApp app(dir_.path(), "-app");
    ASSERT_TRUE(modem_.WaitForSentPdus(1, seconds(40))) << app.output();
    // The modem took the frame and then died: the gateway waits for the
    // network's answer (60 s a round), and every later request would wait
    // for the modem.
    modem_.SetSilent(true);
    std::this_thread::sleep_for(milliseconds(500));
    milliseconds took{};
    EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
    EXPECT_LT(took, kStopBound) << app.output();
  }
  // Handed over to the modem: it may have gone out, so it is not sent again.
  EXPECT_EQ(RowStatus(id), -1);
  modem_.SetSilent(false);
  modem_.SetSendMode(SendMode::kReference);
  modem_.ClearSentPdus();
  RunningApp again(dir_.path(), "-app");
  // The first tick's end: its outgoing run is over.
  ASSERT_TRUE(again.WaitForOutput("] Idle.\n", seconds(30))) << again.output();
  EXPECT_TRUE(modem_.SentPdus().empty());
  EXPECT_EQ(RowStatus(id), -1);
  milliseconds took{};
  EXPECT_EQ(again.StopWith(SIGTERM, &took), 0);
}

TEST_F(StopProgramTest, DuringAReadRunOnAModemThatStopsAnswering) {
  testing::DeliverPduOptions message;
  message.text = "First";
  ASSERT_GT(modem_.AddStoredSms(0, testing::MakeDeliverPdu(message)), 0);
  message.text = "Second";
  ASSERT_GT(modem_.AddStoredSms(0, testing::MakeDeliverPdu(message)), 0);
  RunningApp app(dir_.path(), "-app");
  // The run has listed the messages; the modem dies before the first delete.
  ASSERT_TRUE(WaitForCommand(modem_, "AT+CMGL", seconds(40))) << app.output();
  modem_.SetSilent(true);
  ASSERT_TRUE(app.WaitForOutput("] Read new messages.\n", seconds(10))) << app.output();
  std::this_thread::sleep_for(milliseconds(1500));
  milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
  EXPECT_LT(took, kStopBound) << app.output();
}

// A gateway of its own: the abort cannot be undone on its device session.
TEST(StopPipelineTest, ExitDuringTheHandOverLeavesTheRowWaiting) {
  testing::ModemGateway gateway;
  ASSERT_TRUE(gateway.connected());
  gateway.Reset();
  gateway.modem().SetSendMode(SendMode::kNoPrompt);
  const int id = gateway.AddOutgoing(kPhone, "Hello");
  gateway.UpdateConfig([](GatewayConfig& c) { c.unsent_count = 1; });
  GatewayServer& server = gateway.server();
  // The window: the exit comes while the modem keeps the hand-over hanging.
  std::thread window([&] {
    if (WaitForCommand(gateway.modem(), "AT+CMGS=", seconds(20))) {
      std::this_thread::sleep_for(milliseconds(200));
    }
    gateway.RequestStop();
    server.AbortWaits();
  });
  const auto start = std::chrono::steady_clock::now();
  server.ProcessOutgoing();
  const auto took = std::chrono::steady_clock::now() - start;
  window.join();

  EXPECT_LT(took, kStopBound);
  // The abort holds: every later request of the session fails at once.
  EXPECT_TRUE(server.device().IsReady().IsAborted());
  EXPECT_TRUE(gateway.modem().SentPdus().empty());
  // Not handed over: the row waits for the next start, nothing was counted.
  EXPECT_EQ(gateway.RowStatus(id), 0);
  const GatewayConfig config = server.config().Get();
  EXPECT_EQ(config.sent_count, 0u);
  EXPECT_EQ(config.failed_count, 0u);
  EXPECT_EQ(config.unsent_count, 1u);
}

}  // namespace
}  // namespace vexlo
