// The recount, the daily report, the warnings and the replies to requests, on
// virtual time and a virtual local clock, with every SMS decoded from what the
// simulated modem received.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device/gsm_session.h"
#include "gateway/gateway_state.h"
#include "host/gateway_server.h"
#include "pipelines/incoming.h"
#include "pipelines/reports.h"
#include "platform/clock.h"
#include "settings/information_page.h"
#include "tests/fixtures/modem_gateway.h"

namespace vexlo {
namespace {

using testing::ModemGateway;
using testing::SendMode;
using testing::SentSms;

// Report phone written into the configuration by SetUp; TakeSent expects every sent text to go to
// this number unless told otherwise.
constexpr char kAdmin[] = "+15550001111";
// Carries the four counters SetUp stores (unsent 3, sent 10, failed 1, received 7); the tests
// compare whole strings, so any change to the counters or the wording must be made here too.
constexpr char kDailyReport[] =
    "SMS Service daily report: unsent:3, sent:10, failed:1, received:7.";
// The reply to a request tag carries the same counters as the daily report but in a wording of its
// own, which is compared exactly.
constexpr char kReportReply[] = "SMS Service report: unsent:3, sent:10, fail:1, recevied:7";
constexpr char kBatteryWarning[] = "Warning: Battery low.";
constexpr char kDatabaseWarning[] = "Warning: Database connection is lost.";

// Fixture giving every test the same counters, a report phone, a saved configuration file that
// matches memory and a battery level that is not low.
class StatisticsTest : public testing::ModemGatewayTest {
 protected:
  void SetUp() override {
    ModemGatewayTest::SetUp();
    // Stops before gateway_ is touched when the base SetUp failed fatally, since a failed
    // assertion there only returns from that function.
    if (HasFatalFailure()) return;
    gateway_->UpdateConfig([](GatewayConfig& c) {
      c.report_phone = kAdmin;
      c.unsent_count = 3;
      c.sent_count = 10;
      c.failed_count = 1;
      c.received_count = 7;
    });
    // Saving here gives SavedConfig and the inode checks a starting file that already holds these
    // counters and zero marks.
    SaveConfigFile(gateway_->config_path(), &server().config());
    SetBattery(80);
  }

  // Returns a fresh copy on each call, so a check made after SendReports sees the marks that call
  // changed.
  GatewayConfig config() { return server().config().Get(); }
  const GatewayContext& context() { return server().context(); }

  // Only the day, hour and minute vary; the year, month and seconds stay fixed, which is enough
  // for the report hour and the day change.
  void At(int day, int hour, int minute) {
    gateway().clock().SetLocalTime(LocalTime{2026, 3, day, hour, minute, 0});
  }
  // Read-modify-write of the device info, so only the battery level changes and the other fields
  // keep their values.
  void SetBattery(int level) {
    DeviceInfo info = server().state().device_info();
    info.battery_level = level;
    server().state().set_device_info(info);
  }
  // Texts sent since the last call, with their recipients checked.
  std::vector<std::string> TakeSent(const std::string& number = kAdmin) {
    std::vector<std::string> texts;
    for (const SentSms& sms : gateway().Sent()) {
      EXPECT_EQ(sms.number, number);
      texts.push_back(sms.text);
    }
    // Clearing the modem's record makes the next call see only new texts; without it each step of
    // a table would see the earlier reports again.
    gateway().modem().ClearSentPdus();
    return texts;
  }
  // Identity of the saved file: every save replaces it by a new file.
  ino_t ConfigFileInode() {
    // A save replaces the file, so a new inode shows that a save happened and an unchanged inode
    // shows that none did.
    struct stat entry {};
    EXPECT_EQ(stat(gateway().config_path().c_str(), &entry), 0);
    return entry.st_ino;
  }
};

// Trace for hour 17: 16:59 sends nothing; 17:00 sends and sets the mark to 1; 17:10 finds the mark
// set and stays silent; 18:00 is outside the hour and clears the mark; the next day 17:00 reports
// again.
TEST_F(StatisticsTest, DailyReportOncePerDayInTheReportHour) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.daily_report = 1;
    c.report_hour_index = 17;
  });
  const struct {
    int day, hour, minute;
    bool report;
    // Expected daily_report_sent, both in memory and in the saved file, after the step.
    uint32_t mark;
  } checks[] = {
      {2, 16, 59, false, 0}, {2, 17, 0, true, 1},   {2, 17, 10, false, 1},
      {2, 18, 0, false, 0},  {3, 16, 50, false, 0}, {3, 17, 0, true, 1},
  };
  for (const auto& check : checks) {
    SCOPED_TRACE(std::to_string(check.day) + " " + std::to_string(check.hour) + ":" +
                 std::to_string(check.minute));
    At(check.day, check.hour, check.minute);
    server().SendReports();
    EXPECT_EQ(TakeSent(),
              check.report ? std::vector<std::string>{kDailyReport} : std::vector<std::string>{});
    EXPECT_EQ(config().daily_report_sent, check.mark);
    // Checking the file as well proves that each change of the mark is saved at once.
    EXPECT_EQ(gateway().SavedConfig().daily_report_sent, check.mark);
  }
  // At least one, because the table sends two reports.
  EXPECT_GE(gateway().ShownCount("Sending daily report."), 1);
}

// Trace: at 17:00 with the database down nothing is sent and the mark stays 0; at 17:05 the report
// goes out and the mark becomes 1; at 18:00 with the database down the clearing is skipped too; at
// 18:05 the mark is cleared.
TEST_F(StatisticsTest, DailyReportOnlyWithTheDatabaseConnected) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.daily_report = 1;
    c.report_hour_index = 17;
  });
  const struct {
    uint32_t connected;
    int hour, minute;
    bool report;
    uint32_t mark;
  } checks[] = {
      {0, 17, 0, false, 0},
      {1, 17, 5, true, 1},
      // Outside the hour the mark keeps its value while the database is down.
      {0, 18, 0, false, 1},
      {1, 18, 5, false, 0},
  };
  for (const auto& check : checks) {
    SCOPED_TRACE(std::to_string(check.connected) + " " + std::to_string(check.hour) + ":" +
                 std::to_string(check.minute));
    server().state().db_connected.store(check.connected);
    At(2, check.hour, check.minute);
    server().SendReports();
    EXPECT_EQ(TakeSent(),
              check.report ? std::vector<std::string>{kDailyReport} : std::vector<std::string>{});
    EXPECT_EQ(config().daily_report_sent, check.mark);
    EXPECT_EQ(gateway().SavedConfig().daily_report_sent, check.mark);
  }
  // Exactly once: only the 17:05 step sends.
  EXPECT_EQ(gateway().ShownCount("Sending daily report."), 1);
}

// An index of 24 matches none of the hours 0 to 23 that a local clock can show, so a whole day
// passes without a report.
TEST_F(StatisticsTest, ReportHourIndex24NeverReports) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.daily_report = 1;
    c.report_hour_index = 24;
  });
  for (int hour = 0; hour < 24; ++hour) {
    At(2, hour, 0);
    server().SendReports();
  }
  // Raw PDUs are checked, so no recipient is involved.
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_EQ(config().daily_report_sent, 0u);
}

TEST_F(StatisticsTest, RestartInTheReportHourDoesNotRepeatTheReport) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.daily_report = 1;
    c.report_hour_index = 17;
  });
  At(2, 17, 0);
  server().SendReports();
  ASSERT_EQ(TakeSent(), std::vector<std::string>{kDailyReport});

  // A restart at 17:20 starts from the file.
  gateway().UpdateConfig([](GatewayConfig& c) { c.daily_report_sent = 0; });
  ASSERT_TRUE(ReadConfigFile(gateway().config_path(), &server().config()).ok());
  EXPECT_EQ(config().daily_report_sent, 1u);
  At(2, 17, 20);
  server().SendReports();
  // Same hour and the mark restored from the file, so there is no second report.
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(StatisticsTest, EmptyReportPhoneShowsTheStepAndSetsNoMark) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.daily_report = 1;
    c.report_hour_index = 17;
    c.report_phone.clear();
  });
  const ino_t before = ConfigFileInode();
  At(2, 17, 0);
  server().SendReports();
  // A second run in the same hour: the shown count below stays 1, and the mark stays 0 because the
  // send did not succeed.
  server().SendReports();
  EXPECT_EQ(gateway().ShownCount("Sending daily report."), 1);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  // The send failed on the empty number, as a direct one does.
  EXPECT_TRUE(server().device().SendSms("", "Warning").status.IsEmpty());
  EXPECT_EQ(config().daily_report_sent, 0u);
  // The inode is unchanged because no mark changed, so nothing was saved.
  EXPECT_EQ(ConfigFileInode(), before);
}

// Trace: 20 warns and sets the mark; 15 is still low, so nothing is sent; 30 clears the mark; 10
// and then 0 warn again; 101 and 102 clear the mark; -5 neither warns nor sets the mark, so a
// negative reading does not count as low.
TEST_F(StatisticsTest, BatteryWarningOncePerLowEpisode) {
  gateway().UpdateConfig([](GatewayConfig& c) { c.battery_low_warning = 1; });
  const struct {
    int level;
    bool warning;
    uint32_t mark;
  } readings[] = {
      {50, false, 0},  {20, true, 1}, {15, false, 1},  {30, false, 0}, {10, true, 1},
      {101, false, 0}, {0, true, 1},  {102, false, 0}, {-5, false, 0},
  };
  for (const auto& reading : readings) {
    SCOPED_TRACE(reading.level);
    SetBattery(reading.level);
    server().SendReports();
    EXPECT_EQ(TakeSent(), reading.warning ? std::vector<std::string>{kBatteryWarning}
                                          : std::vector<std::string>{});
    EXPECT_EQ(config().battery_warning_sent, reading.mark);
    EXPECT_EQ(gateway().SavedConfig().battery_warning_sent, reading.mark);
  }
}

// The Information page shows the levels between the device refreshes; what it
// writes back must not turn a failed reading into an empty battery.
TEST_F(StatisticsTest, TheInformationPageLeavesAFailedBatteryReadingWithoutWarning) {
  gateway().UpdateConfig([](GatewayConfig& c) { c.battery_low_warning = 1; });
  // The page shares the server's state, config and status, so what OnTimer writes back is what
  // SendReports reads next.
  InformationPage page(&server().state(), &server().config(), &server().status());
  const struct {
    int level;
    int bar;
    int stored;
  } readings[] = {{-5, 0, -5}, {120, 100, 100}, {-2, 0, -2}};
  for (const auto& reading : readings) {
    SCOPED_TRACE(reading.level);
    SetBattery(reading.level);
    EXPECT_EQ(page.OnTimer().battery_bar, reading.bar);
    EXPECT_EQ(server().state().device_info().battery_level, reading.stored);
    server().SendReports();
    EXPECT_EQ(TakeSent(), std::vector<std::string>{});
    EXPECT_EQ(config().battery_warning_sent, 0u);
  }
}

// The mark starts at 1 with a battery of 90; a run under working conditions clears it, so a value
// still 1 after two runs shows that neither the paused run nor the run without a device did any
// work.
TEST_F(StatisticsTest, ReportsAreNotSentWhilePausedOrWithoutDevice) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.battery_low_warning = 1;
    c.battery_warning_sent = 1;
  });
  SetBattery(90);
  server().state().run_state.store(kPaused);
  server().SendReports();
  server().state().run_state.store(kRunning);
  server().state().device_connected.store(0);
  server().SendReports();
  server().state().device_connected.store(1);
  // The mark keeps its value while the conditions fail.
  EXPECT_EQ(config().battery_warning_sent, 1u);
  server().SendReports();
  EXPECT_EQ(config().battery_warning_sent, 0u);
}

// Trace: the warning goes out only on a change from connected to lost; repeated lost steps keep
// the mark at 1 without sending again, and each reconnection clears it, so the second outage warns
// again.
TEST_F(StatisticsTest, DatabaseWarningOncePerOutage) {
  gateway().UpdateConfig([](GatewayConfig& c) { c.db_lost_warning = 1; });
  const struct {
    uint32_t connected;
    bool warning;
    uint32_t mark;
  } checks[] = {
      {1, false, 0}, {0, true, 1}, {0, false, 1}, {0, false, 1},
      {1, false, 0}, {0, true, 1}, {1, false, 0},
  };
  // An index loop lets SCOPED_TRACE name the failing step.
  for (size_t i = 0; i < std::size(checks); ++i) {
    SCOPED_TRACE(i);
    server().state().db_connected.store(checks[i].connected);
    server().SendReports();
    EXPECT_EQ(TakeSent(), checks[i].warning ? std::vector<std::string>{kDatabaseWarning}
                                            : std::vector<std::string>{});
    EXPECT_EQ(config().db_warning_sent, checks[i].mark);
    EXPECT_EQ(gateway().SavedConfig().db_warning_sent, checks[i].mark);
  }
  EXPECT_GE(gateway().ShownCount("Sending DB connection lost warning."), 1);
}

// Member pointers let the same steps drive both warnings: each case names its option, its mark and
// the battery and database values that trigger it.
TEST_F(StatisticsTest, WarningWhoseSendFailsIsTriedAgain) {
  const struct {
    const char* text;
    uint32_t GatewayConfig::*option;
    uint32_t GatewayConfig::*mark;
    int battery;
    uint32_t db_connected;
  } cases[] = {
      {kBatteryWarning, &GatewayConfig::battery_low_warning, &GatewayConfig::battery_warning_sent,
       10, 1},
      {kDatabaseWarning, &GatewayConfig::db_lost_warning, &GatewayConfig::db_warning_sent, 80, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    gateway().UpdateConfig([&c](GatewayConfig& config) { config.*c.option = 1; });
    // The battery case uses a low level with the database up; the database case uses a battery of
    // 80 with the database down, so only one warning is due each time.
    SetBattery(c.battery);
    server().state().db_connected.store(c.db_connected);

    // The text still reaches the modem, but the error answer leaves the mark at 0 in memory and in
    // the file, so the next run sends it again.
    gateway().modem().SetSendMode(SendMode::kError);
    server().SendReports();
    EXPECT_EQ(TakeSent(), std::vector<std::string>{c.text});
    EXPECT_EQ(config().*c.mark, 0u);
    EXPECT_EQ(gateway().SavedConfig().*c.mark, 0u);

    gateway().modem().SetSendMode(SendMode::kReference);
    server().SendReports();
    EXPECT_EQ(TakeSent(), std::vector<std::string>{c.text});
    EXPECT_EQ(config().*c.mark, 1u);
    EXPECT_EQ(gateway().SavedConfig().*c.mark, 1u);

    // Turning the option off and reconnecting keeps this case's warning from firing during the
    // next case.
    gateway().UpdateConfig([&c](GatewayConfig& config) { config.*c.option = 0; });
    server().state().db_connected.store(1);
  }
}

TEST_F(StatisticsTest, ConfigurationFileIsWrittenOnlyWhenAMarkChanges) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.daily_report = 1;
    c.report_hour_index = 17;
    c.battery_low_warning = 1;
    c.db_lost_warning = 1;
  });
  // A battery of 60, the hour 9 and a connected database trigger none of the three reports, so no
  // mark changes during the loop.
  SetBattery(60);
  At(2, 9, 0);
  const ino_t before = ConfigFileInode();
  for (int check = 0; check < 5; ++check) {
    server().SendReports();
    // The recount in UpdateStatistics is included to show that it does not save either.
    server().UpdateStatistics();
  }
  EXPECT_EQ(ConfigFileInode(), before);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());

  // A level of 12 sends the battery warning, whose mark changes from 0 to 1 and so forces a save.
  SetBattery(12);
  server().SendReports();
  EXPECT_NE(ConfigFileInode(), before);
}

TEST_F(StatisticsTest, ReportRequestIsAnsweredWithTheCountersToTheSender) {
  const std::string sender = "+15559990000";
  // With both tags in the text, only the report reply goes out, and it goes to the sender, not to
  // the report phone.
  ReplyToStatusRequest(context(), sender, "please <STATUS> and <REPORT>");
  EXPECT_EQ(TakeSent(sender), std::vector<std::string>{kReportReply});
  EXPECT_EQ(gateway().Shown(), std::vector<std::string>{"Sending service status message."});

  // The tags are matched case by case, so a lower-case tag gets no reply, and the sent counter
  // stays at 10.
  ReplyToStatusRequest(context(), sender, "<report> in lower case");
  EXPECT_TRUE(TakeSent(sender).empty());
  // Nothing is counted.
  EXPECT_EQ(config().sent_count, 10u);
}

// Storing the request raises received_count from 7 to 8 before the reply is built, so the reply
// already counts it.
TEST_F(StatisticsTest, StoredReportRequestCountsItselfInTheReply) {
  const std::string sender = "+15559990000";
  EXPECT_EQ(StoreIncoming(context(), sender, "<REPORT>", "2026-03-02 17:00:00"),
            StoreResult::kStored);
  EXPECT_EQ(TakeSent(sender),
            std::vector<std::string>{"SMS Service report: unsent:3, sent:10, fail:1, recevied:8"});
  EXPECT_EQ(config().received_count, 8u);
}

TEST_F(StatisticsTest, StatusRequestIsAnsweredWithTheGatewayState) {
  const std::string sender = "+15559990000";
  const struct {
    RunState run;
    uint32_t device;
    uint32_t database;
    const char* reply;
  } cases[] = {
      {kRunning, 1, 1, "SMS Server is running normally."},
      {kRunning, 1, 0, "SMS Server is running but database is disconnected."},
      {kRunning, 0, 1, "SMS Server is running but GSM device is disconnected."},
      {kPaused, 1, 1, "SMS Server is stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    GatewayState& state = server().state();
    state.run_state.store(c.run);
    state.device_connected.store(c.device);
    state.db_connected.store(c.database);
    // The state is restored before the assertion, so a failure still leaves the next case and
    // teardown with a running, connected gateway.
    ReplyToStatusRequest(context(), sender, "<STATUS>");
    state.run_state.store(kRunning);
    state.device_connected.store(1);
    state.db_connected.store(1);
    EXPECT_EQ(TakeSent(sender), std::vector<std::string>{c.reply});
  }
}

// The two added rows replace the unsent count of 3 set in SetUp with 2.
TEST_F(StatisticsTest, RecountOfWaitingRows) {
  gateway().AddOutgoing("+1555", "one");
  gateway().AddOutgoing("+1555", "two");
  const ino_t before = ConfigFileInode();
  server().UpdateStatistics();
  EXPECT_EQ(config().unsent_count, 2u);
  EXPECT_EQ(gateway().Shown(), std::vector<std::string>{"Query database."});
  // The recount alone is not saved.
  EXPECT_EQ(ConfigFileInode(), before);

  // Without a connected database the count is 0.
  server().state().db_connected.store(0);
  // With the database down the recount gives 0, and the state is then reconnected for the rest of
  // the test.
  server().UpdateStatistics();
  EXPECT_EQ(config().unsent_count, 0u);
  server().state().db_connected.store(1);
}

TEST_F(StatisticsTest, SelectScriptErrors) {
  gateway().AddOutgoing("+1555", "one");
  // No "from": nothing runs, the connection stays.
  gateway().UpdateConfig([](GatewayConfig& c) { c.select_script = "select 1 as zMsgID"; });
  server().UpdateStatistics();
  EXPECT_EQ(config().unsent_count, 0u);
  EXPECT_EQ(gateway().Shown(),
            (std::vector<std::string>{"Query database.", "Select script error."}));
  EXPECT_EQ(server().state().db_connected.load(), 1u);

  // A statement the database rejects drops the connection.
  gateway().window().Clear();
  gateway().UpdateConfig(
      [](GatewayConfig& c) { c.select_script = "select msgid as zMsgID from nosuchtable"; });
  server().UpdateStatistics();
  EXPECT_EQ(config().unsent_count, 0u);
  EXPECT_EQ(gateway().ShownCount("Select script error."), 1);
  // Unlike a script without "from", a statement the database rejects also marks the database as
  // disconnected.
  EXPECT_EQ(server().state().db_connected.load(), 0u);
}

}  // namespace
}  // namespace vexlo
