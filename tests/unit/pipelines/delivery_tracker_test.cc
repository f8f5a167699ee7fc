// Pairing status reports with the frames that asked for them, across
// wrapping references, restarts and time-outs.
#include "pipelines/delivery_tracker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

constexpr int64_t kTimeoutS = 48 * 3600;
constexpr int64_t kSentAt = 1'800'000'000;
constexpr int kDelivered = 0x00;
constexpr int kStillTrying = 0x30;  // Temporary error, the centre goes on.
constexpr int kRejected = 0x41;     // Permanent error.
const char kRecipient[] = "+491701234567";

DeviceStatusReport Report(int reference, int status, std::string recipient = kRecipient) {
  return DeviceStatusReport{reference, std::move(recipient), status, "2027-01-15 10:00:00"};
}

class DeliveryTrackerTest : public ::testing::Test {
 protected:
  std::string JournalPath() const { return dir_.path() + "/delivery.journal"; }
  DeliveryTracker Open() {
    DeliveryTracker tracker(JournalPath(), kTimeoutS);
    std::string error;
    EXPECT_TRUE(tracker.Load(&error)) << error;
    return tracker;
  }
  void Track(DeliveryTracker* tracker, const std::string& msgid, std::vector<int> references,
             const std::string& recipient = kRecipient) {
    std::string error;
    tracker->Track(msgid, recipient, references, kSentAt, &error);
    EXPECT_EQ(error, "");
  }
  // Settles `report`; the row update it decided, "unmatched" or "none".
  std::string Deliver(DeliveryTracker* tracker, const DeviceStatusReport& report) {
    std::string error;
    const ReportMatch match = tracker->Settle(report, &error);
    EXPECT_EQ(error, "");
    if (!match.matched) return "unmatched";
    if (!match.update) return "none";
    return match.update->msgid + " " + std::string(DeliveryOutcomeName(match.update->outcome)) +
           " " + std::to_string(match.update->status);
  }

  testing::TempDir dir_;
};

TEST(DeliveryOutcomeTest, StatusCodesFollowTheirClass) {
  const struct {
    int status;
    DeliveryOutcome outcome;
  } cases[] = {
      {0x00, DeliveryOutcome::kDelivered}, {0x02, DeliveryOutcome::kDelivered},
      {0x1F, DeliveryOutcome::kDelivered}, {0x20, DeliveryOutcome::kPending},
      {0x3F, DeliveryOutcome::kPending},   {0x40, DeliveryOutcome::kFailed},
      {0x60, DeliveryOutcome::kFailed},    {0x80, DeliveryOutcome::kFailed},
      {-1, DeliveryOutcome::kFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutcomeOfReportStatus(c.status), c.outcome) << c.status;
  }
}

TEST_F(DeliveryTrackerTest, ReportsDecideTheRowsTheyBelongTo) {
  const struct {
    const char* name;
    std::vector<std::vector<int>> rows;  // Row i+1's frame references.
    std::vector<DeviceStatusReport> reports;
    std::vector<std::string> expected;
  } cases[] = {
      {"pending, then delivered",
       {{5}},
       {Report(5, kStillTrying), Report(5, kDelivered)},
       {"1 pending 48", "1 delivered 0"}},
      {"failed", {{5}}, {Report(5, kRejected)}, {"1 failed 65"}},
      {"a report nobody asked for", {{5}}, {Report(6, kDelivered)}, {"unmatched"}},
      {"another recipient's report",
       {{5}},
       {Report(5, kDelivered, "+491709999999")},
       {"unmatched"}},
      {"the recipient in national form",
       {{5}},
       {Report(5, kDelivered, "01701234567")},
       {"1 delivered 0"}},
      {"a second report for a settled row",
       {{5}},
       {Report(5, 0), Report(5, 0)},
       {"1 delivered 0", "unmatched"}},
      {"three frames delivered",
       {{7, 8, 9}},
       {Report(8, kDelivered), Report(7, kDelivered), Report(9, kDelivered)},
       {"none", "none", "1 delivered 0"}},
      {"three frames, the second failed",
       {{7, 8, 9}},
       {Report(7, kDelivered), Report(8, kRejected), Report(9, kDelivered)},
       {"none", "1 failed 65", "unmatched"}},
      {"one reference, two rows: the older first",
       {{5}, {5}},
       {Report(5, kDelivered), Report(5, kRejected)},
       {"1 delivered 0", "2 failed 65"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(JournalPath().c_str());
    DeliveryTracker tracker = Open();
    for (size_t row = 0; row < c.rows.size(); ++row) {
      Track(&tracker, std::to_string(row + 1), c.rows[row]);
    }
    std::vector<std::string> outcomes;
    for (const DeviceStatusReport& report : c.reports) outcomes.push_back(Deliver(&tracker, report));
    EXPECT_EQ(outcomes, c.expected);
  }
}

// 300 messages in flight to one recipient: the network's references wrap,
// and each report belongs to the oldest message still waiting under its
// reference.
TEST_F(DeliveryTrackerTest, WrappedReferencesPairWithTheOldestWaitingFrame) {
  DeliveryTracker tracker = Open();
  for (int message = 0; message < 300; ++message) {
    Track(&tracker, "row" + std::to_string(message), {message % 256});
  }
  EXPECT_EQ(Deliver(&tracker, Report(10, kDelivered)), "row10 delivered 0");
  EXPECT_EQ(Deliver(&tracker, Report(10, kDelivered)), "row266 delivered 0");
  EXPECT_EQ(Deliver(&tracker, Report(10, kDelivered)), "unmatched");
  EXPECT_EQ(Deliver(&tracker, Report(299 % 256, kDelivered)), "row43 delivered 0");
  EXPECT_EQ(tracker.frame_count(), 297u);
}

TEST_F(DeliveryTrackerTest, FramesWithoutAFinalReportExpireOnceEach) {
  DeliveryTracker tracker = Open();
  Track(&tracker, "1", {5});
  Track(&tracker, "2", {6, 7});
  EXPECT_EQ(Deliver(&tracker, Report(6, kStillTrying)), "2 pending 48");

  std::string error;
  EXPECT_TRUE(tracker.Expire(kSentAt + kTimeoutS - 1, &error).empty());
  // A clock set back makes nothing expire.
  EXPECT_TRUE(tracker.Expire(kSentAt - 3600, &error).empty());
  std::vector<RowDelivery> expired = tracker.Expire(kSentAt + kTimeoutS, &error);
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(expired[0].msgid, "1");
  EXPECT_EQ(expired[0].outcome, DeliveryOutcome::kExpired);
  EXPECT_EQ(expired[0].status, -1);
  EXPECT_EQ(expired[1].msgid, "2");
  // The row's last word from the network stays with it.
  EXPECT_EQ(expired[1].status, kStillTrying);
  EXPECT_EQ(expired[1].time, "2027-01-15 10:00:00");

  EXPECT_TRUE(tracker.Expire(kSentAt + kTimeoutS, &error).empty());
  EXPECT_EQ(error, "");
  // A report that comes after the expiry is nobody's.
  EXPECT_EQ(Deliver(&tracker, Report(5, kDelivered)), "unmatched");
}

// A restart, or a crash that cut the journal's last line short, between a
// send and its reports.
TEST_F(DeliveryTrackerTest, PairsSurviveARestartAndACrash) {
  {
    DeliveryTracker tracker = Open();
    Track(&tracker, "1", {5, 6}, "+1 (555) 010-0001");
    Track(&tracker, "it's 2", {7}, "+1555 0100 002");
    EXPECT_EQ(Deliver(&tracker, Report(5, kDelivered, "+15550100001")), "none");
  }
  {
    FileDescriptor journal = OpenPrivateFile(JournalPath(), O_WRONLY | O_APPEND);
    ASSERT_TRUE(WriteAll(journal.get(), "F 99 8 1800000000 cut"));
  }
  DeliveryTracker tracker = Open();
  EXPECT_EQ(tracker.frame_count(), 3u);
  EXPECT_EQ(Deliver(&tracker, Report(6, kDelivered, "+15550100001")), "1 delivered 0");
  EXPECT_EQ(Deliver(&tracker, Report(7, kRejected, "+15550100002")), "it's 2 failed 65");
  EXPECT_EQ(Deliver(&tracker, Report(8, kDelivered, "+15550100003")), "unmatched");

  struct stat entry {};
  ASSERT_EQ(stat(JournalPath().c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0600u);
}

// Each gateway keeps its journal in its own program directory: a report
// read by one gateway never settles another's frame.
TEST_F(DeliveryTrackerTest, TwoGatewaysKeepTheirPairsApart) {
  testing::TempDir other_dir;
  DeliveryTracker first = Open();
  DeliveryTracker second(other_dir.path() + "/delivery.journal", kTimeoutS);
  std::string error;
  ASSERT_TRUE(second.Load(&error)) << error;
  Track(&first, "1", {5});
  Track(&second, "2", {9});
  EXPECT_EQ(Deliver(&first, Report(9, kDelivered)), "unmatched");
  EXPECT_EQ(Deliver(&second, Report(5, kDelivered)), "unmatched");
  EXPECT_EQ(Deliver(&first, Report(5, kDelivered)), "1 delivered 0");
}

// Settled rows leave the journal at its next rewrite, so it stays near the
// size of what is in flight, and the rewrite keeps every live frame.
TEST_F(DeliveryTrackerTest, TheJournalIsRewrittenAndKeepsLiveFrames) {
  {
    DeliveryTracker tracker = Open();
    Track(&tracker, "kept", {200});
    EXPECT_EQ(Deliver(&tracker, Report(200, kStillTrying)), "kept pending 48");
    for (int message = 0; message < 1200; ++message) {
      Track(&tracker, std::to_string(message), {message % 100});
      EXPECT_EQ(Deliver(&tracker, Report(message % 100, kDelivered)),
                std::to_string(message) + " delivered 0");
      std::string error;
      for (const RowDelivery& update : tracker.Unwritten()) {
        if (update.msgid != "kept") tracker.MarkWritten(update, &error);
      }
    }
  }
  std::string journal;
  ASSERT_TRUE(ReadWholeFile(JournalPath(), &journal));
  EXPECT_LT(journal.size(), 100'000u);
  DeliveryTracker tracker = Open();
  EXPECT_EQ(tracker.frame_count(), 1u);
  ASSERT_EQ(tracker.Unwritten().size(), 1u);
  EXPECT_EQ(Deliver(&tracker, Report(200, kDelivered)), "kept delivered 0");
}

// The outcomes wait in the journal until the report script wrote them, so
// that a report can leave the modem while the database is down; a later
// report of the row replaces its earlier outcome.
TEST_F(DeliveryTrackerTest, OutcomesWaitUntilWrittenAcrossARestart) {
  std::string error;
  {
    DeliveryTracker tracker = Open();
    Track(&tracker, "1", {5});
    Track(&tracker, "2", {6});
    Track(&tracker, "3", {7});
    EXPECT_EQ(Deliver(&tracker, Report(5, kStillTrying)), "1 pending 48");
    EXPECT_EQ(Deliver(&tracker, Report(6, kRejected)), "2 failed 65");
    const std::vector<RowDelivery> due = tracker.Unwritten();
    ASSERT_EQ(due.size(), 2u);
    // Row 1's pending outcome is replaced while its write is under way.
    EXPECT_EQ(Deliver(&tracker, Report(5, kDelivered)), "1 delivered 0");
    tracker.MarkWritten(due[0], &error);
    tracker.MarkWritten(due[1], &error);
    EXPECT_EQ(error, "");
  }
  DeliveryTracker tracker = Open();
  const std::vector<RowDelivery> due = tracker.Unwritten();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].msgid, "1");
  EXPECT_EQ(due[0].outcome, DeliveryOutcome::kDelivered);
  EXPECT_EQ(due[0].time, "2027-01-15 10:00:00");
  tracker.MarkWritten(due[0], &error);
  EXPECT_TRUE(Open().Unwritten().empty());
  EXPECT_EQ(Open().frame_count(), 1u);
}

TEST_F(DeliveryTrackerTest, AnUnreadableJournalIsAnError) {
  ASSERT_EQ(mkdir(JournalPath().c_str(), 0700), 0);
  DeliveryTracker tracker(JournalPath(), kTimeoutS);
  std::string error;
  EXPECT_FALSE(tracker.Load(&error));
  EXPECT_NE(error.find(JournalPath()), std::string::npos) << error;
}

}  // namespace
}  // namespace vexlo
