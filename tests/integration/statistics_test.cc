// The recount, the daily report, the warnings and the replies to requests, on
// virtual time and a virtual local clock, with every SMS decoded from what the
// simulated modem received.
#include "pipelines/reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gateway/gateway_state.h"
#include "device/gsm_session.h"
#include "host/gateway_server.h"
#include "pipelines/incoming.h"
#include "platform/clock.h"
#include "tests/fixtures/modem_gateway.h"

namespace vexlo {
namespace {

using testing::ModemGateway;
using testing::SendMode;
using testing::SentSms;

constexpr char kAdmin[] = "+15550001111";
constexpr char kDailyReport[] =
    "SMS Service daily report: unsent:3, sent:10, failed:1, received:7.";
constexpr char kReportReply[] = "SMS Service report: unsent:3, sent:10, fail:1, recevied:7";
constexpr char kBatteryWarning[] = "Warning: Battery low.";
constexpr char kDatabaseWarning[] = "Warning: Database connection is lost.";

class StatisticsTest : public testing::ModemGatewayTest {
 protected:
  void SetUp() override {
    ModemGatewayTest::SetUp();
    if (HasFatalFailure()) return;
    gateway_->UpdateConfig([](GatewayConfig& c) {
      c.reportPhone = kAdmin;
      c.unsentCount = 3;
      c.sentCount = 10;
      c.failedCount = 1;
      c.receivedCount = 7;
    });
    SaveConfigFile(gateway_->config_path(), &server().config(), nullptr);
    SetBattery(80);
  }

  GatewayConfig config() { return server().config().Get(); }
  const GatewayContext& context() { return server().context(); }

  void At(int day, int hour, int minute) {
    gateway().clock().SetLocalTime(LocalTime{2026, 3, day, hour, minute, 0});
  }
  void SetBattery(int level) {
    DeviceInfo info = server().state().device_info();
    info.batteryLevel = level;
    server().state().set_device_info(info);
  }
  // Texts sent since the last call, with their recipients checked.
  std::vector<std::string> TakeSent(const std::string& number = kAdmin) {
    std::vector<std::string> texts;
    for (const SentSms& sms : gateway().Sent()) {
      EXPECT_EQ(sms.number, number);
      texts.push_back(sms.text);
    }
    gateway().modem().ClearSentPdus();
    return texts;
  }
  // Identity of the saved file: every save replaces it by a new file.
  ino_t ConfigFileInode() {
    struct stat entry {};
    EXPECT_EQ(stat(gateway().config_path().c_str(), &entry), 0);
    return entry.st_ino;
  }
};

TEST_F(StatisticsTest, DailyReportOncePerDayInTheReportHour) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.dailyReport = 1;
    c.reportHourIndex = 17;
  });
  const struct {
    int day, hour, minute;
    bool report;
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
    EXPECT_EQ(config().dailyReportSent, check.mark);
    EXPECT_EQ(gateway().SavedConfig().dailyReportSent, check.mark);
  }
  EXPECT_GE(gateway().ShownCount("Sending daily report."), 1);
}

TEST_F(StatisticsTest, DailyReportOnlyWithTheDatabaseConnected) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.dailyReport = 1;
    c.reportHourIndex = 17;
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
    server().state().dbConnected.store(check.connected);
    At(2, check.hour, check.minute);
    server().SendReports();
    EXPECT_EQ(TakeSent(),
              check.report ? std::vector<std::string>{kDailyReport} : std::vector<std::string>{});
    EXPECT_EQ(config().dailyReportSent, check.mark);
    EXPECT_EQ(gateway().SavedConfig().dailyReportSent, check.mark);
  }
  EXPECT_EQ(gateway().ShownCount("Sending daily report."), 1);
}

TEST_F(StatisticsTest, ReportHourIndex24NeverReports) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.dailyReport = 1;
    c.reportHourIndex = 24;
  });
  for (int hour = 0; hour < 24; ++hour) {
    At(2, hour, 0);
    server().SendReports();
  }
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_EQ(config().dailyReportSent, 0u);
}

TEST_F(StatisticsTest, RestartInTheReportHourDoesNotRepeatTheReport) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.dailyReport = 1;
    c.reportHourIndex = 17;
  });
  At(2, 17, 0);
  server().SendReports();
  ASSERT_EQ(TakeSent(), std::vector<std::string>{kDailyReport});

  // A restart at 17:20 starts from the file.
  gateway().UpdateConfig([](GatewayConfig& c) { c.dailyReportSent = 0; });
  ASSERT_TRUE(ReadConfigFile(gateway().config_path(), &server().config(), nullptr));
  EXPECT_EQ(config().dailyReportSent, 1u);
  At(2, 17, 20);
  server().SendReports();
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(StatisticsTest, EmptyReportPhoneShowsTheStepAndSetsNoMark) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.dailyReport = 1;
    c.reportHourIndex = 17;
    c.reportPhone.clear();
  });
  const ino_t before = ConfigFileInode();
  At(2, 17, 0);
  server().SendReports();
  server().SendReports();
  EXPECT_EQ(gateway().ShownCount("Sending daily report."), 1);
  EXPECT_EQ(server().device().lastResult(), kGsmEmpty);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());
  EXPECT_EQ(config().dailyReportSent, 0u);
  EXPECT_EQ(ConfigFileInode(), before);
}

TEST_F(StatisticsTest, BatteryWarningOncePerLowEpisode) {
  gateway().UpdateConfig([](GatewayConfig& c) { c.batteryLowWarning = 1; });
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
    EXPECT_EQ(config().batteryWarningSent, reading.mark);
    EXPECT_EQ(gateway().SavedConfig().batteryWarningSent, reading.mark);
  }
}

TEST_F(StatisticsTest, ReportsAreNotSentWhilePausedOrWithoutDevice) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.batteryLowWarning = 1;
    c.batteryWarningSent = 1;
  });
  SetBattery(90);
  server().state().runState.store(kPaused);
  server().SendReports();
  server().state().runState.store(kRunning);
  server().state().deviceConnected.store(0);
  server().SendReports();
  server().state().deviceConnected.store(1);
  // The mark keeps its value while the conditions fail.
  EXPECT_EQ(config().batteryWarningSent, 1u);
  server().SendReports();
  EXPECT_EQ(config().batteryWarningSent, 0u);
}

TEST_F(StatisticsTest, DatabaseWarningOncePerOutage) {
  gateway().UpdateConfig([](GatewayConfig& c) { c.dbLostWarning = 1; });
  const struct {
    uint32_t connected;
    bool warning;
    uint32_t mark;
  } checks[] = {
      {1, false, 0}, {0, true, 1}, {0, false, 1}, {0, false, 1},
      {1, false, 0}, {0, true, 1}, {1, false, 0},
  };
  for (size_t i = 0; i < std::size(checks); ++i) {
    SCOPED_TRACE(i);
    server().state().dbConnected.store(checks[i].connected);
    server().SendReports();
    EXPECT_EQ(TakeSent(), checks[i].warning ? std::vector<std::string>{kDatabaseWarning}
                                            : std::vector<std::string>{});
    EXPECT_EQ(config().dbWarningSent, checks[i].mark);
    EXPECT_EQ(gateway().SavedConfig().dbWarningSent, checks[i].mark);
  }
  EXPECT_GE(gateway().ShownCount("Sending DB connection lost warning."), 1);
}

TEST_F(StatisticsTest, WarningWhoseSendFailsIsTriedAgain) {
  const struct {
    const char* text;
    uint32_t GatewayConfig::*option;
    uint32_t GatewayConfig::*mark;
    int battery;
    uint32_t db_connected;
  } cases[] = {
      {kBatteryWarning, &GatewayConfig::batteryLowWarning, &GatewayConfig::batteryWarningSent, 10,
       1},
      {kDatabaseWarning, &GatewayConfig::dbLostWarning, &GatewayConfig::dbWarningSent, 80, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    gateway().UpdateConfig([&c](GatewayConfig& config) { config.*c.option = 1; });
    SetBattery(c.battery);
    server().state().dbConnected.store(c.db_connected);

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

    gateway().UpdateConfig([&c](GatewayConfig& config) { config.*c.option = 0; });
    server().state().dbConnected.store(1);
  }
}

TEST_F(StatisticsTest, ConfigurationFileIsWrittenOnlyWhenAMarkChanges) {
  gateway().UpdateConfig([](GatewayConfig& c) {
    c.dailyReport = 1;
    c.reportHourIndex = 17;
    c.batteryLowWarning = 1;
    c.dbLostWarning = 1;
  });
  SetBattery(60);
  At(2, 9, 0);
  const ino_t before = ConfigFileInode();
  for (int check = 0; check < 5; ++check) {
    server().SendReports();
    server().UpdateStatistics();
  }
  EXPECT_EQ(ConfigFileInode(), before);
  EXPECT_TRUE(gateway().modem().SentPdus().empty());

  SetBattery(12);
  server().SendReports();
  EXPECT_NE(ConfigFileInode(), before);
}

TEST_F(StatisticsTest, ReportRequestIsAnsweredWithTheCountersToTheSender) {
  const std::string sender = "+15559990000";
  ReplyToStatusRequest(context(), sender, "please <STATUS> and <REPORT>");
  EXPECT_EQ(TakeSent(sender), std::vector<std::string>{kReportReply});
  EXPECT_EQ(gateway().Shown(), std::vector<std::string>{"Sending service status message."});

  ReplyToStatusRequest(context(), sender, "<report> in lower case");
  EXPECT_TRUE(TakeSent(sender).empty());
  // Nothing is counted.
  EXPECT_EQ(config().sentCount, 10u);
}

TEST_F(StatisticsTest, StoredReportRequestCountsItselfInTheReply) {
  const std::string sender = "+15559990000";
  EXPECT_EQ(StoreIncoming(context(), sender, "<REPORT>", "2026-03-02 17:00:00"), 1);
  EXPECT_EQ(TakeSent(sender),
            std::vector<std::string>{"SMS Service report: unsent:3, sent:10, fail:1, recevied:8"});
  EXPECT_EQ(config().receivedCount, 8u);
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
    state.runState.store(c.run);
    state.deviceConnected.store(c.device);
    state.dbConnected.store(c.database);
    ReplyToStatusRequest(context(), sender, "<STATUS>");
    state.runState.store(kRunning);
    state.deviceConnected.store(1);
    state.dbConnected.store(1);
    EXPECT_EQ(TakeSent(sender), std::vector<std::string>{c.reply});
  }
}

TEST_F(StatisticsTest, RecountOfWaitingRows) {
  gateway().AddOutgoing("+1555", "one");
  gateway().AddOutgoing("+1555", "two");
  const ino_t before = ConfigFileInode();
  server().UpdateStatistics();
  EXPECT_EQ(config().unsentCount, 2u);
  EXPECT_EQ(gateway().Shown(), std::vector<std::string>{"Query database."});
  // The recount alone is not saved.
  EXPECT_EQ(ConfigFileInode(), before);

  // Without a connected database the count is 0.
  server().state().dbConnected.store(0);
  server().UpdateStatistics();
  EXPECT_EQ(config().unsentCount, 0u);
  server().state().dbConnected.store(1);
}

TEST_F(StatisticsTest, SelectScriptErrors) {
  gateway().AddOutgoing("+1555", "one");
  // No "from": nothing runs, the connection stays.
  gateway().UpdateConfig([](GatewayConfig& c) { c.selectScript = "select 1 as zMsgID"; });
  server().UpdateStatistics();
  EXPECT_EQ(config().unsentCount, 0u);
  EXPECT_EQ(gateway().Shown(),
            (std::vector<std::string>{"Query database.", "Select script error."}));
  EXPECT_EQ(server().state().dbConnected.load(), 1u);

  // A statement the database rejects drops the connection.
  gateway().window().Clear();
  gateway().UpdateConfig(
      [](GatewayConfig& c) { c.selectScript = "select msgid as zMsgID from nosuchtable"; });
  server().UpdateStatistics();
  EXPECT_EQ(config().unsentCount, 0u);
  EXPECT_EQ(gateway().ShownCount("Select script error."), 1);
  EXPECT_EQ(server().state().dbConnected.load(), 0u);
}

}  // namespace
}  // namespace vexlo
