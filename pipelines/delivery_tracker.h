// DeliveryTracker: the frames sent with a request for a status report, kept
// until the network's report for each arrives or their time runs out, and the
// outcome each report decides for its outgoing row, kept until the report
// script has written it.
//
// A frame is known by the network's reference (0..255, wrapping) and its
// recipient, so one pair names many frames over time: a report belongs to the
// oldest unsettled frame with its pair. The frames and the outcomes not yet
// written live in a journal in the program directory, one gateway's alone,
// appended to and synced at every change, so that a restart or a crash
// between a send and its report, or between a report and its write, loses
// nothing: a report is taken off the modem as soon as the journal holds what
// it decided, and a database that is down keeps no report on the SIM. The
// journal is rewritten whole once it holds mostly settled records.
#ifndef VEXLO_PIPELINES_DELIVERY_TRACKER_H_
#define VEXLO_PIPELINES_DELIVERY_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/sms_device.h"
#include "platform/file_util.h"

namespace vexlo {

enum class DeliveryOutcome {
  // The message reached the recipient.
  kDelivered,
  // The network still tries (a temporary error).
  kPending,
  // The network gave up (a permanent error, or a temporary one after which
  // it makes no more attempts).
  kFailed,
  // No final report came within the time-out.
  kExpired,
};

// "delivered", "pending", "failed", "expired": the report script's values.
std::string_view DeliveryOutcomeName(DeliveryOutcome outcome);

// The outcome of a frame whose report carries the status `status` (TP-ST):
// 0x00..0x1F delivered, 0x20..0x3F pending, every other value failed (the
// reserved ones too: nothing says the network goes on trying).
DeliveryOutcome OutcomeOfReportStatus(int status);

// What the report script writes for a row.
struct RowDelivery {
  std::string msgid;
  DeliveryOutcome outcome = DeliveryOutcome::kPending;
  // The network's status code of the report that decided the outcome; for
  // an expired row the last temporary code, or -1 when no report came.
  int status = -1;
  // That report's discharge time; empty for an expired row without one.
  std::string time;
};

// What a report meant for the tracked frames.
struct ReportMatch {
  // False for a report that no tracked frame asked for: another sender's, or
  // one whose frame has expired.
  bool matched = false;
  // The row's new outcome, when the report changed it: pending, or final
  // (every frame delivered, or one failed). Empty while other frames of the
  // row still wait.
  std::optional<RowDelivery> update;
};

// Not thread safe: the worker alone uses it.
class DeliveryTracker {
 public:
  // Frames tracked at most; beyond them the oldest row expires early, so
  // that a network that never reports cannot grow the journal without end.
  static constexpr size_t kMaxFrames = 20000;
  // The journal is rewritten whole once it holds this many records and four
  // times as many as there are live frames.
  static constexpr size_t kCompactRecords = 1000;

  // `journal_path` is the journal's file; `timeout_s` how long a frame waits
  // for its final report.
  DeliveryTracker(std::string journal_path, int64_t timeout_s);

  // Reads the journal; a missing one is empty. A line cut short by a crash,
  // or one that does not parse, is passed over. False, with the reason in
  // *error, when the file exists but cannot be read.
  bool Load(std::string* error);

  // Tracks the frames of the row `msgid`, sent at `now_s` (seconds since the
  // epoch) to `recipient` under `references`, in their order. *error is set
  // when the journal could not be written (the frames are tracked in memory
  // all the same).
  void Track(const std::string& msgid, const std::string& recipient,
             const std::vector<int>& references, int64_t now_s, std::string* error);

  // Settles the frame that `report` belongs to and keeps the row update it
  // decides among the unwritten ones; a row whose outcome is final is
  // forgotten. The match is returned whether or not the journal could be
  // written: *error is set when it could not (the change holds in memory).
  ReportMatch Settle(const DeviceStatusReport& report, std::string* error);

  // Ends the rows with a frame sent `timeout_s` or longer before `now_s`
  // without a final report, and the rows pushed out by kMaxFrames: each
  // becomes an unwritten expired update, oldest first, and is returned. A
  // clock set back makes no frame older. *error as for Settle.
  std::vector<RowDelivery> Expire(int64_t now_s, std::string* error);

  // The row updates that the report script has still to write, oldest first;
  // a row's later update replaces its earlier one.
  std::vector<RowDelivery> Unwritten() const;
  // Drops `update` from the unwritten ones once the script wrote it; a later
  // update of the same row stays. *error as for Settle.
  void MarkWritten(const RowDelivery& update, std::string* error);

  void set_timeout_s(int64_t timeout_s) { timeout_s_ = timeout_s; }
  size_t frame_count() const { return frames_.size(); }

 private:
  // A frame that failed is not kept: its row is done at once.
  enum class FrameState { kWaiting, kPending, kDelivered };
  struct Frame {
    std::string msgid;
    std::string recipient;
    int reference = 0;
    int64_t sent_s = 0;
    FrameState state = FrameState::kWaiting;
    int status = -1;
    std::string time;
  };

  // The oldest frame that `report` may settle; frames_.end() when none.
  std::map<uint64_t, Frame>::const_iterator FindFrame(const DeviceStatusReport& report) const;
  // The row's outcome once `settled` (a frame of it) has taken `report`.
  std::optional<RowDelivery> RowUpdate(uint64_t settled, const DeviceStatusReport& report) const;
  void Apply(const std::string& line);
  void EraseRow(const std::string& msgid);
  // Keeps `update` as its row's unwritten one; the journal's record of it.
  std::string KeepUnwritten(RowDelivery update);
  void DropUnwritten(const std::string& msgid);
  void Append(const std::string& records, std::string* error);
  void Compact(std::string* error);
  std::string FrameRecord(uint64_t sequence, const Frame& frame) const;
  // The record of a frame that a report settled without ending its row.
  std::string SettledRecord(uint64_t sequence, const Frame& frame) const;
  std::string UnwrittenRecord(uint64_t sequence, const RowDelivery& update) const;

  const std::string journal_path_;
  int64_t timeout_s_;
  // By sequence number: the order in which the frames were sent.
  std::map<uint64_t, Frame> frames_;
  // The row updates not yet written, by the sequence number they were
  // decided under; one per row.
  std::map<uint64_t, RowDelivery> unwritten_;
  std::map<std::string, uint64_t> unwritten_sequence_;
  uint64_t next_sequence_ = 1;
  size_t journal_records_ = 0;
  FileDescriptor journal_;
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_DELIVERY_TRACKER_H_
