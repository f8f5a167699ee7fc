// Delivery reports through the pipelines, on a scripted device and database
// and on virtual time.
#include "pipelines/delivery_reports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "config/config_extension.h"
#include "device/sms_read_rules.h"
#include "pipelines/incoming.h"
#include "pipelines/outgoing.h"
#include "pipelines/sql_scripts.h"
#include "tests/fixtures/fake_pipeline_context.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using testing::FakePipelineContext;
using testing::FakeSmsDatabase;
using testing::FakeSmsDevice;
using Outcome = FakeSmsDatabase::Outcome;

constexpr char kSelect[] = "from smsout where status=0";
constexpr char kRecipient[] = "+15550100001";
constexpr char kReportTime[] = "2026-12-14 10:21:30";
constexpr char kWritten[] = "update smsout set delivery=";
constexpr int kTemporary = 0x30;
constexpr int kPermanent = 0x41;

// A stored report or a pushed one.
struct Report {
  int reference;
  int status;
  bool pushed = false;
};

// A gateway of the fakes with delivery reports wired in; its journal lives
// in a directory of its own, or in `journal_dir` when given.
class Gateway {
 public:
  explicit Gateway(const std::string& journal_dir = "")
      : delivery_((journal_dir.empty() ? dir_.path() : journal_dir) + "/" + kDeliveryJournalName),
        journal_path_((journal_dir.empty() ? dir_.path() : journal_dir) + "/" +
                      kDeliveryJournalName) {
    fakes.context.delivery = &delivery_;
    // Not the default database: no columns are added to it.
    fakes.UpdateConfig([](GatewayConfig& c) { c.db_connection_string = "DSN=sms"; });
  }

  void Set(const std::string& name, const std::string& value) {
    fakes.UpdateConfig(
        [&](GatewayConfig& c) { SetExtensionValue(&c.extension, name.c_str(), value); });
  }
  void Tick() { delivery_.Tick(fakes.context); }
  void Connected() { delivery_.DeviceConnected(); }
  // Sends the row `msgid` to kRecipient through the outgoing pipeline; the
  // network names its frames `references`.
  void Send(const std::string& msgid, std::vector<int> references) {
    fakes.database.SetRows(
        kSelect, {FakeSmsDatabase::Row{
                     {kMsgIdColumn, msgid}, {kPhoneColumn, kRecipient}, {kMsgBodyColumn, "Hi"}}});
    fakes.UpdateConfig([](GatewayConfig& c) { c.unsent_count = 1; });
    fakes.device.AnswerSends({{GsmStatus::Ok(), std::move(references)}});
    ProcessOutgoing(fakes.context);
    fakes.database.SetRows(kSelect, {});
  }
  // Hands `report` over as the modem would, and runs the step that takes it.
  void Deliver(const Report& report) {
    const DeviceStatusReport status_report{report.reference, kRecipient, report.status,
                                           kReportTime};
    if (report.pushed) {
      fakes.device.Push(status_report);
      Tick();
    } else {
      fakes.device.Store({.number = kRecipient,
                          .text = "",
                          .location = ++location_,
                          .status_report = status_report});
      ProcessIncoming(fakes.context);
    }
  }
  // The report script's statements, from after "delivery=".
  std::vector<std::string> Written() const {
    std::vector<std::string> found;
    for (const std::string& sql : fakes.database.statements()) {
      if (sql.starts_with(kWritten)) found.push_back(sql.substr(sizeof(kWritten) - 1));
    }
    return found;
  }
  const std::string& journal_path() const { return journal_path_; }

  FakePipelineContext fakes;

 private:
  testing::TempDir dir_;
  DeliveryReports delivery_;
  std::string journal_path_;
  int location_ = 0;
};

std::string Statement(const char* outcome, int code, const char* msgid,
                      const char* time = kReportTime) {
  return "'" + std::string(outcome) + "', delivery_code=" + std::to_string(code) +
         ", delivery_time='" + time + "' where msgid=" + msgid;
}

TEST(DeliveryReportsTest, OffTheDeviceAndTheTablesAreLeftAlone) {
  Gateway gateway;
  gateway.Tick();
  gateway.Send("1", {5});
  gateway.Deliver({5, 0});
  gateway.Deliver({5, 0, /*pushed=*/true});
  EXPECT_FALSE(gateway.fakes.device.status_reports());
  EXPECT_TRUE(gateway.fakes.device.set_ups().empty());
  EXPECT_TRUE(gateway.Written().empty());
  // The stored report was deleted unread, as always.
  EXPECT_TRUE(gateway.fakes.device.stored().empty());
  EXPECT_NE(access(gateway.journal_path().c_str(), F_OK), 0);
}

TEST(DeliveryReportsTest, ReportsDecideTheRowsOutcome) {
  const struct {
    const char* name;
    std::vector<std::vector<int>> rows;  // Row i+1's frame references.
    std::vector<Report> reports;
    std::vector<std::string> written;
  } cases[] = {
      {"delivered, stored", {{5}}, {{5, 0}}, {Statement("delivered", 0, "1")}},
      {"pending, then delivered, pushed",
       {{5}},
       {{5, kTemporary, true}, {5, 0, true}},
       {Statement("pending", kTemporary, "1"), Statement("delivered", 0, "1")}},
      {"failed", {{5}}, {{5, kPermanent}}, {Statement("failed", kPermanent, "1")}},
      {"three frames, the second failed",
       {{7, 8, 9}},
       {{7, 0}, {8, kPermanent}, {9, 0}},
       {Statement("failed", kPermanent, "1")}},
      {"three frames delivered",
       {{7, 8, 9}},
       {{9, 0, true}, {7, 0}, {8, 0}},
       {Statement("delivered", 0, "1")}},
      {"a report for an unknown reference", {{5}}, {{6, 0}, {6, 0, true}}, {}},
      {"two rows under one reference: the older first",
       {{5}, {5}},
       {{5, kPermanent}, {5, 0}},
       {Statement("failed", kPermanent, "1"), Statement("delivered", 0, "2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gateway;
    gateway.Set("delivery_reports", "1");
    gateway.Tick();
    for (size_t row = 0; row < c.rows.size(); ++row) {
      gateway.Send(std::to_string(row + 1), c.rows[row]);
    }
    for (const Report& report : c.reports) gateway.Deliver(report);
    EXPECT_EQ(gateway.Written(), c.written);
    // Every report leaves the device, the unknown ones too.
    EXPECT_TRUE(gateway.fakes.device.stored().empty());
  }
}

// The row's pairs wait `delivery_report_hours` of wall-clock time; then the
// row ends expired, at the time the gateway gave up, with the network's last
// word when it said one.
TEST(DeliveryReportsTest, RowsWithoutAFinalReportExpire) {
  Gateway gateway;
  gateway.Set("delivery_reports", "1");
  gateway.Set("delivery_report_hours", "1");
  gateway.fakes.clock.SetLocalTime({2026, 12, 14, 9, 0, 0});
  gateway.Tick();
  gateway.Send("1", {5});
  gateway.Send("2", {6});
  gateway.Deliver({6, kTemporary, /*pushed=*/true});
  // The sends took a few seconds of their own.
  gateway.fakes.clock.Advance(3590 * 1000);
  ProcessIncoming(gateway.fakes.context);
  EXPECT_EQ(gateway.Written(), std::vector<std::string>{Statement("pending", kTemporary, "2")});
  gateway.fakes.clock.Advance(10 * 1000);
  const LocalTime now = gateway.fakes.clock.LocalNow();
  const std::string gave_up =
      FormatReceiveTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
  ProcessIncoming(gateway.fakes.context);
  EXPECT_EQ(gateway.Written(),
            (std::vector<std::string>{Statement("pending", kTemporary, "2"),
                                      Statement("expired", -1, "1", gave_up.c_str()),
                                      Statement("expired", kTemporary, "2")}));
  // A report after the expiry is nobody's.
  gateway.Deliver({5, 0});
  EXPECT_EQ(gateway.Written().size(), 3u);
}

// The pairs and the outcomes not yet written are in the journal: a restart
// between the send and the report, or while the database is down, loses
// neither.
TEST(DeliveryReportsTest, ARestartLosesNoPairAndNoOutcome) {
  testing::TempDir program_dir;
  {
    Gateway gateway(program_dir.path());
    gateway.Set("delivery_reports", "1");
    gateway.Tick();
    gateway.Send("1", {5});
    gateway.Send("2", {6});
    gateway.fakes.database.Answer(kWritten, Outcome::kError);
    gateway.Deliver({5, 0, /*pushed=*/true});
    ASSERT_EQ(gateway.Written().size(), 1u);  // Tried, and failed.
  }
  Gateway gateway(program_dir.path());
  gateway.Set("delivery_reports", "1");
  gateway.Tick();
  gateway.Deliver({6, kPermanent});
  EXPECT_EQ(gateway.Written(), (std::vector<std::string>{Statement("delivered", 0, "1"),
                                                         Statement("failed", kPermanent, "2")}));
}

TEST(DeliveryReportsTest, AFailedWriteIsTriedAgainAfterAPause) {
  Gateway gateway;
  gateway.Set("delivery_reports", "1");
  gateway.Tick();
  gateway.Send("1", {5});
  gateway.fakes.database.Answer(kWritten, Outcome::kError, 1);
  gateway.Deliver({5, 0});
  // The report left the modem: the journal holds its outcome.
  EXPECT_TRUE(gateway.fakes.device.stored().empty());
  gateway.Tick();
  EXPECT_EQ(gateway.Written().size(), 1u);
  gateway.fakes.clock.Advance(DeliveryReports::kRetryPauseMs);
  gateway.Tick();
  gateway.Tick();
  EXPECT_EQ(gateway.Written(), (std::vector<std::string>{Statement("delivered", 0, "1"),
                                                         Statement("delivered", 0, "1")}));
}

// The modem is set up once per connection along the route set; one that
// refuses to store reports is asked to push them.
TEST(DeliveryReportsTest, TheModemIsSetUpOncePerConnection) {
  using Route = StatusReportRoute;
  Gateway gateway;
  gateway.fakes.device.AnswerStatusReportSetUp(GsmStatus::Error(kGsmNotSupported), GsmStatus::Ok());
  gateway.Set("delivery_reports", "1");
  gateway.Tick();
  gateway.Tick();
  EXPECT_TRUE(gateway.fakes.device.status_reports());
  EXPECT_EQ(gateway.fakes.device.set_ups(), (std::vector<Route>{Route::kStored, Route::kPushed}));
  gateway.Connected();
  gateway.Set("delivery_report_route", "pushed");
  gateway.Tick();
  gateway.Tick();
  EXPECT_EQ(gateway.fakes.device.set_ups(),
            (std::vector<Route>{Route::kStored, Route::kPushed, Route::kPushed}));
  gateway.Set("delivery_reports", "0");
  gateway.Tick();
  EXPECT_FALSE(gateway.fakes.device.status_reports());
}

// The default database gets the columns of the default report script once,
// when it lacks them.
TEST(DeliveryReportsTest, TheDefaultDatabaseGetsItsColumns) {
  Gateway gateway;
  gateway.fakes.UpdateConfig(
      [](GatewayConfig& c) { c.db_connection_string = kDefaultConnectionString; });
  gateway.fakes.database.Answer("select delivery, delivery_code", Outcome::kError, 1);
  gateway.Set("delivery_reports", "1");
  gateway.Tick();
  gateway.Tick();
  std::vector<std::string> altered;
  for (const std::string& sql : gateway.fakes.database.statements()) {
    if (sql.starts_with("ALTER TABLE smsout ADD COLUMN")) altered.push_back(sql);
  }
  EXPECT_EQ(altered.size(), 3u);
}

}  // namespace
}  // namespace vexlo
