// Rules of the reports and warnings on a scripted device, on virtual time:
// each goes out once per episode, and a send that failed is tried again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/gammu_errors.h"
#include "device/sms_device.h"
#include "pipelines/reports.h"
#include "tests/fixtures/fake_pipeline_context.h"

namespace vexlo {
namespace {

using testing::FakePipelineContext;
using testing::FakeSmsDevice;

constexpr char kReportPhone[] = "+15559990000";
constexpr char kDatabaseWarning[] = "Warning: Database connection is lost.";

// One tick of the loop with the database connected or not; whether the
// warning's send (if any) fails.
struct Tick {
  bool database_connected;
  bool send_fails = false;
};

TEST(ReportsRulesTest, DatabaseWarningGoesOutOncePerEpisode) {
  const struct {
    const char* name;
    std::vector<Tick> ticks;
    int expected_warnings;
    uint32_t expected_mark;
  } cases[] = {
      {"connected: nothing", {{true}, {true}}, 0, 0},
      {"lost for three ticks: one warning", {{false}, {false}, {false}}, 1, 1},
      {"lost, back, lost again: two warnings", {{false}, {true}, {false}}, 2, 1},
      {"lost and back: the mark falls back", {{false}, {true}}, 1, 0},
      {"a failed send is tried at the next tick", {{false, true}, {false}, {false}}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePipelineContext gateway;
    gateway.UpdateConfig([](GatewayConfig& config) {
      config.db_lost_warning = 1;
      config.report_phone = kReportPhone;
    });
    for (const Tick& tick : c.ticks) {
      gateway.state.db_connected.store(tick.database_connected ? 1 : 0);
      if (tick.send_fails) gateway.device.AnswerSends({FakeSmsDevice::Failed(kGsmTimeout)});
      SendReports(gateway.context);
    }
    int warnings = 0;
    for (const FakeSmsDevice::SentSms& sms : gateway.device.sent()) {
      EXPECT_EQ(sms.number, kReportPhone);
      if (sms.text == kDatabaseWarning) ++warnings;
    }
    EXPECT_EQ(warnings, c.expected_warnings);
    EXPECT_EQ(gateway.Config().db_warning_sent, c.expected_mark);
    // The mark is on disk as soon as it changes.
    EXPECT_EQ(gateway.saved.db_warning_sent, c.expected_mark);
  }
}

TEST(ReportsRulesTest, DailyReportGoesOutOnceInItsHour) {
  FakePipelineContext gateway;
  gateway.UpdateConfig([](GatewayConfig& config) {
    config.daily_report = 1;
    config.report_hour_index = 17;
    config.report_phone = kReportPhone;
    config.sent_count = 4;
  });
  gateway.clock.SetLocalTime(LocalTime{2027, 3, 1, 16, 59, 0, 0});
  SendReports(gateway.context);
  EXPECT_TRUE(gateway.device.sent().empty());

  // Every tick of the hour; one report.
  for (int minute = 0; minute < 60; ++minute) {
    gateway.clock.SetLocalTime(LocalTime{2027, 3, 1, 17, minute, 0, 0});
    SendReports(gateway.context);
  }
  ASSERT_EQ(gateway.device.sent().size(), 1u);
  EXPECT_EQ(gateway.device.sent()[0].text,
            "SMS Service daily report: unsent:0, sent:4, failed:0, received:0.");

  // The next day's hour has its own report.
  gateway.clock.SetLocalTime(LocalTime{2027, 3, 1, 18, 0, 0, 0});
  SendReports(gateway.context);
  EXPECT_EQ(gateway.Config().daily_report_sent, 0u);
  gateway.clock.SetLocalTime(LocalTime{2027, 3, 2, 17, 0, 0, 0});
  SendReports(gateway.context);
  EXPECT_EQ(gateway.device.sent().size(), 2u);
}

}  // namespace
}  // namespace vexlo
