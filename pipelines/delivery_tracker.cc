/*
 * Pairs the frames each row was sent as with the status reports the network returns, and keeps
 * that state in an append-only journal so that it survives a restart. Track records frames. Settle
 * finds the waiting or pending frame with the report's reference and recipient, then either
 * updates it or, on a final outcome, drops the row's frames. Expire closes rows that are past the
 * time-out or beyond kMaxFrames. Each row outcome becomes an unwritten update that holds a
 * sequence from the same counter as the frames and stays until MarkWritten. Load replays the
 * journal in order, and Append rewrites it from memory once it outgrows the live state.
 */
#include "pipelines/delivery_tracker.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <set>
#include <utility>

#include "platform/percent_escape.h"

namespace vexlo {
namespace {

// The journal's records, one a line, fields apart by one blank:
//   F <sequence> <reference> <sent_s> <msgid> <recipient>   a frame was sent
//   S <sequence> <D|P> <status> <time>                     a report settled it
//   X <msgid>                                              the row is done
//   U <sequence> <outcome> <status> <msgid> <time>         an update to write
//   W <sequence>                                           it is written
// Texts are percent-escaped with the blank as separator, so that no field
// holds a blank or a line end.
constexpr std::string_view kSeparators = " ";

std::string Escape(std::string_view text) {
  std::string out;
  AppendPercentEscaped(text, kSeparators, &out);
  return out;
}

// A malformed escape gives nullopt, and Apply then skips the whole record.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  if (!PercentUnescape(text, kSeparators, &out)) return std::nullopt;
  return out;
}

// The inverse of DeliveryOutcomeName over the four outcomes; an unknown name makes Apply skip the
// U record.
std::optional<DeliveryOutcome> OutcomeNamed(std::string_view name) {
  for (DeliveryOutcome outcome : {DeliveryOutcome::kDelivered, DeliveryOutcome::kPending,
                                  DeliveryOutcome::kFailed, DeliveryOutcome::kExpired}) {
    if (DeliveryOutcomeName(outcome) == name) return outcome;
  }
  return std::nullopt;
}

// Splits at each single blank and keeps empty fields: "F  1" gives three fields and an empty line
// one empty field, so a doubled blank throws off the field counts that Apply checks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Only a text that is a number in its entirety passes: "12x" and an empty field fail, and so does
// a value out of the type's range.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A number as the comparison sees it: its digits without leading zeros, so
// that "+49 170 1234567", "0049170 1234567" and "01701234567" compare.
// Anything with a letter (an alphanumeric sender) is compared as it is, in
// upper case.
std::string RecipientKey(std::string_view number) {
  std::string digits;
  for (unsigned char c : number) {
    if (std::isdigit(c)) {
      digits += static_cast<char>(c);
    } else if (std::isalpha(c)) {
      std::string text;
      for (unsigned char t : number) text += static_cast<char>(std::toupper(t));
      return text;
    }
  }
  // Strips the leading zeros; a number of zeros alone becomes empty, because npos is capped at the
  // size.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  return digits;
}

// The report names the recipient in the network's form, which may lack or
// add the country code of the number the row gave.
bool SameRecipient(std::string_view sent, std::string_view reported) {
  constexpr size_t kMinSuffixDigits = 7;
  const std::string a = RecipientKey(sent);
  const std::string b = RecipientKey(reported);
  // Two keys with neither digits nor letters are equal but never match.
  if (a == b) return !a.empty();
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  // A suffix match needs at least 7 digits in the shorter key: 1701234567 matches 491701234567.
  // Because the longer key must be all digits, a key with letters matches only exactly.
  if (shorter.size() < kMinSuffixDigits) return false;
  if (std::any_of(longer.begin(), longer.end(), [](unsigned char c) { return !std::isdigit(c); })) {
    return false;
  }
  return longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

}  // namespace

std::string_view DeliveryOutcomeName(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::kDelivered:
      return "delivered";
    case DeliveryOutcome::kPending:
      return "pending";
    case DeliveryOutcome::kFailed:
      return "failed";
    case DeliveryOutcome::kExpired:
      return "expired";
  }
  // Reached only for a value outside the enum's four.
  return "failed";
}

// Status values 0x00–0x1F count as delivered and 0x20–0x3F as still pending; every other value, a
// negative one included, counts as failed, so 0x30 is pending and 0x40 failed.
DeliveryOutcome OutcomeOfReportStatus(int status) {
  if (status >= 0x00 && status <= 0x1F) return DeliveryOutcome::kDelivered;
  if (status >= 0x20 && status <= 0x3F) return DeliveryOutcome::kPending;
  return DeliveryOutcome::kFailed;
}

DeliveryTracker::DeliveryTracker(std::string journal_path, int64_t timeout_s)
    : journal_path_(std::move(journal_path)), timeout_s_(timeout_s) {}

// All state is cleared first, so a failed read leaves the tracker empty; a missing journal counts
// as an empty one.
bool DeliveryTracker::Load(std::string* error) {
  frames_.clear();
  unwritten_.clear();
  unwritten_sequence_.clear();
  next_sequence_ = 1;
  journal_records_ = 0;
  journal_.reset();
  std::string contents;
  if (!ReadWholeFileNoFollow(journal_path_, &contents)) {
    if (errno == ENOENT) return true;
    *error = "cannot read " + journal_path_ + ": " + std::strerror(errno);
    return false;
  }
  size_t start = 0;
  size_t end;
  // A last line without its line end was cut short by a crash.
  while ((end = contents.find('\n', start)) != std::string::npos) {
    Apply(contents.substr(start, end - start));
    // Every complete line counts toward journal_records_, even one that Apply skipped.
    ++journal_records_;
    start = end + 1;
  }
  return true;
}

void DeliveryTracker::Apply(const std::string& line) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.empty()) return;
  // Replaying an F resets any frame kept at that sequence, and next_sequence_ moves past every
  // sequence seen so that new records never reuse one.
  if (fields[0] == "F" && fields.size() == 6) {
    auto sequence = ParseNumber<uint64_t>(fields[1]);
    auto reference = ParseNumber<int>(fields[2]);
    auto sent = ParseNumber<int64_t>(fields[3]);
    auto msgid = Unescape(fields[4]);
    auto recipient = Unescape(fields[5]);
    if (!sequence || !reference || !sent || !msgid || !recipient) return;
    Frame& frame = frames_[*sequence];
    frame = Frame();
    frame.msgid = *msgid;
    frame.recipient = *recipient;
    frame.reference = *reference;
    frame.sent_s = *sent;
    next_sequence_ = std::max(next_sequence_, *sequence + 1);
  } else if (fields[0] == "S" && fields.size() == 5) {
    auto sequence = ParseNumber<uint64_t>(fields[1]);
    auto status = ParseNumber<int>(fields[3]);
    auto time = Unescape(fields[4]);
    if (!sequence || !status || !time || fields[2].size() != 1) return;
    auto frame = frames_.find(*sequence);
    if (frame == frames_.end()) return;
    switch (fields[2][0]) {
      case 'D':
        frame->second.state = FrameState::kDelivered;
        break;
      case 'P':
        frame->second.state = FrameState::kPending;
        break;
      default:
        return;
    }
    frame->second.status = *status;
    frame->second.time = *time;
  } else if (fields[0] == "X" && fields.size() == 2) {
    if (auto msgid = Unescape(fields[1])) EraseRow(*msgid);
  } else if (fields[0] == "U" && fields.size() == 6) {
    auto sequence = ParseNumber<uint64_t>(fields[1]);
    auto outcome = OutcomeNamed(fields[2]);
    auto status = ParseNumber<int>(fields[3]);
    auto msgid = Unescape(fields[4]);
    auto time = Unescape(fields[5]);
    if (!sequence || !outcome || !status || !msgid || !time) return;
    // A U replaces any earlier unwritten update of the same row, so each msgid has at most one.
    DropUnwritten(*msgid);
    unwritten_sequence_[*msgid] = *sequence;
    unwritten_[*sequence] = RowDelivery{*msgid, *outcome, *status, *time};
    next_sequence_ = std::max(next_sequence_, *sequence + 1);
  } else if (fields[0] == "W" && fields.size() == 2) {
    auto sequence = ParseNumber<uint64_t>(fields[1]);
    if (!sequence) return;
    // The update is dropped only if this sequence is still held; a W for an update that was since
    // replaced finds nothing.
    if (auto it = unwritten_.find(*sequence); it != unwritten_.end())
      DropUnwritten(it->second.msgid);
  }
}

std::string DeliveryTracker::FrameRecord(uint64_t sequence, const Frame& frame) const {
  return "F " + std::to_string(sequence) + " " + std::to_string(frame.reference) + " " +
         std::to_string(frame.sent_s) + " " + Escape(frame.msgid) + " " + Escape(frame.recipient) +
         "\n";
}

std::string DeliveryTracker::SettledRecord(uint64_t sequence, const Frame& frame) const {
  // A failed frame is never kept: its row is done at once.
  const char letter = frame.state == FrameState::kDelivered ? 'D' : 'P';
  return "S " + std::to_string(sequence) + " " + letter + " " + std::to_string(frame.status) + " " +
         Escape(frame.time) + "\n";
}

std::string DeliveryTracker::UnwrittenRecord(uint64_t sequence, const RowDelivery& update) const {
  return "U " + std::to_string(sequence) + " " + std::string(DeliveryOutcomeName(update.outcome)) +
         " " + std::to_string(update.status) + " " + Escape(update.msgid) + " " +
         Escape(update.time) + "\n";
}

// Returns the U record so the caller can append it with its other records. The update takes a
// fresh sequence even when it replaces one, so the old one's W cannot drop it.
std::string DeliveryTracker::KeepUnwritten(RowDelivery update) {
  DropUnwritten(update.msgid);
  const uint64_t sequence = next_sequence_++;
  unwritten_sequence_[update.msgid] = sequence;
  std::string record = UnwrittenRecord(sequence, update);
  unwritten_.emplace(sequence, std::move(update));
  return record;
}

void DeliveryTracker::Track(const std::string& msgid, const std::string& recipient,
                            const std::vector<int>& references, int64_t now_s, std::string* error) {
  std::string records;
  for (int reference : references) {
    const uint64_t sequence = next_sequence_++;
    Frame frame;
    frame.msgid = msgid;
    frame.recipient = recipient;
    // References are kept as their low byte, as FindFrame compares them: 300 becomes 44.
    frame.reference = reference & 0xFF;
    frame.sent_s = now_s;
    records += FrameRecord(sequence, frame);
    frames_.emplace(sequence, std::move(frame));
  }
  // All frames of one send go into one append.
  Append(records, error);
}

std::map<uint64_t, DeliveryTracker::Frame>::const_iterator DeliveryTracker::FindFrame(
    const DeviceStatusReport& report) const {
  // Frames are ordered by sequence, so the oldest match wins. Delivered frames are skipped, so a
  // second report for the same reference goes to a later frame or to none.
  for (auto it = frames_.begin(); it != frames_.end(); ++it) {
    const Frame& frame = it->second;
    if (frame.reference != (report.reference & 0xFF)) continue;
    if (frame.state != FrameState::kWaiting && frame.state != FrameState::kPending) continue;
    if (SameRecipient(frame.recipient, report.recipient)) return it;
  }
  return frames_.end();
}

// A failed or pending report yields an update at once. A delivered one yields an update only when
// every other frame of the row is delivered already: in a row of three frames, the third delivered
// report gives the row's outcome.
std::optional<RowDelivery> DeliveryTracker::RowUpdate(uint64_t settled,
                                                      const DeviceStatusReport& report) const {
  const std::string& msgid = frames_.at(settled).msgid;
  const DeliveryOutcome outcome = OutcomeOfReportStatus(report.status);
  RowDelivery update{msgid, outcome, report.status, report.discharge_time};
  if (outcome != DeliveryOutcome::kDelivered) return update;
  for (const auto& [sequence, frame] : frames_) {
    if (sequence != settled && frame.msgid == msgid && frame.state != FrameState::kDelivered) {
      return std::nullopt;
    }
  }
  return update;
}

ReportMatch DeliveryTracker::Settle(const DeviceStatusReport& report, std::string* error) {
  auto found = FindFrame(report);
  if (found == frames_.end()) return {};
  const uint64_t sequence = found->first;
  const ReportMatch match{true, RowUpdate(sequence, report)};
  const std::string msgid = found->second.msgid;
  std::string records;
  // A failed outcome, or a delivered one for the whole row, ends the row: its frames go and an X
  // record is written. Otherwise the frame is marked pending, or delivered while its siblings
  // wait.
  if (match.update && match.update->outcome != DeliveryOutcome::kPending) {
    EraseRow(msgid);
    records = "X " + Escape(msgid) + "\n";
  } else {
    Frame& frame = frames_.at(sequence);
    frame.state = OutcomeOfReportStatus(report.status) == DeliveryOutcome::kDelivered
                      ? FrameState::kDelivered
                      : FrameState::kPending;
    frame.status = report.status;
    frame.time = report.discharge_time;
    records = SettledRecord(sequence, frame);
  }
  // One append: a crash keeps the settled frame and its update together.
  if (match.update) records += KeepUnwritten(*match.update);
  Append(records, error);
  return match;
}

std::vector<RowDelivery> DeliveryTracker::Expire(int64_t now_s, std::string* error) {
  // The last word the network said about any frame of each row, found in one
  // pass: a long list of expired rows must not cost a pass each.
  std::map<std::string, const Frame*> last_pending;
  // Sequence order leaves, for each row, its latest pending frame in the map.
  for (const auto& [sequence, frame] : frames_) {
    if (frame.state == FrameState::kPending) last_pending[frame.msgid] = &frame;
  }
  std::vector<RowDelivery> expired;
  std::set<std::string> seen;
  // When there are more than kMaxFrames frames, the oldest are pushed out whatever their age: with
  // kMaxFrames + 3 frames, the first three expire at once.
  const size_t overflow = frames_.size() > kMaxFrames ? frames_.size() - kMaxFrames : 0;
  size_t index = 0;
  for (const auto& [sequence, frame] : frames_) {
    const bool pushed_out = index++ < overflow;
    const bool unsettled =
        frame.state == FrameState::kWaiting || frame.state == FrameState::kPending;
    // Each row expires once, at its first unsettled frame that is old enough or pushed out;
    // erase_if then drops all of the row's frames, the delivered ones included.
    if (!unsettled || seen.count(frame.msgid) != 0) continue;
    if (!pushed_out && now_s - frame.sent_s < timeout_s_) continue;
    seen.insert(frame.msgid);
    // Status -1 and an empty time unless a frame of the row had a pending report; WriteOutcomes
    // puts the local time in an empty one.
    RowDelivery row{frame.msgid, DeliveryOutcome::kExpired, -1, ""};
    if (auto pending = last_pending.find(frame.msgid); pending != last_pending.end()) {
      row.status = pending->second->status;
      row.time = pending->second->time;
    }
    expired.push_back(std::move(row));
  }
  std::erase_if(frames_,
                [&seen](const auto& entry) { return seen.count(entry.second.msgid) != 0; });
  std::string records;
  for (const RowDelivery& row : expired) {
    // Each expired row's X and U records go into the same single append.
    records += "X " + Escape(row.msgid) + "\n" + KeepUnwritten(row);
  }
  Append(records, error);
  return expired;
}

// Oldest first, since unwritten_ is ordered by sequence.
std::vector<RowDelivery> DeliveryTracker::Unwritten() const {
  std::vector<RowDelivery> updates;
  for (const auto& [sequence, update] : unwritten_) updates.push_back(update);
  return updates;
}

void DeliveryTracker::MarkWritten(const RowDelivery& update, std::string* error) {
  auto found = unwritten_sequence_.find(update.msgid);
  // Nothing to do when the row has no unwritten update left.
  if (found == unwritten_sequence_.end()) return;
  const uint64_t sequence = found->second;
  const RowDelivery& kept = unwritten_.at(sequence);
  // A later report replaced it while it was written: that one is still due.
  if (kept.outcome != update.outcome || kept.status != update.status || kept.time != update.time) {
    return;
  }
  DropUnwritten(update.msgid);
  Append("W " + std::to_string(sequence) + "\n", error);
}

// Keeps unwritten_ and unwritten_sequence_ in step: an entry is removed from both or from neither.
void DeliveryTracker::DropUnwritten(const std::string& msgid) {
  auto found = unwritten_sequence_.find(msgid);
  if (found == unwritten_sequence_.end()) return;
  unwritten_.erase(found->second);
  unwritten_sequence_.erase(found);
}

void DeliveryTracker::EraseRow(const std::string& msgid) {
  std::erase_if(frames_, [&msgid](const auto& entry) { return entry.second.msgid == msgid; });
}

// Every appended line is counted. Once the count reaches kCompactRecords and is at least four
// times the live entries, the journal is rewritten from memory instead, and that rewrite holds the
// new records too: 10 frames and 2 updates need at least 48 records.
void DeliveryTracker::Append(const std::string& records, std::string* error) {
  if (records.empty()) return;
  journal_records_ += static_cast<size_t>(std::count(records.begin(), records.end(), '\n'));
  if (journal_records_ >= kCompactRecords &&
      journal_records_ >= 4 * (frames_.size() + unwritten_.size())) {
    Compact(error);
    return;
  }
  // The descriptor opens on first use and stays open; each append is followed by fdatasync, and
  // any failure closes it so that the next append opens it again.
  if (!journal_.valid()) journal_ = OpenPrivateFile(journal_path_, O_WRONLY | O_APPEND);
  if (!journal_.valid() || !WriteAll(journal_.get(), records) || fdatasync(journal_.get()) != 0) {
    *error = "cannot write " + journal_path_ + ": " + std::strerror(errno);
    journal_.reset();
  }
}

// Writes an F for each frame, an S after each settled one and a U for each unwritten update, all
// with their kept sequences, so that a replay rebuilds the same frames and updates.
void DeliveryTracker::Compact(std::string* error) {
  std::string contents;
  size_t records = 0;
  for (const auto& [sequence, frame] : frames_) {
    contents += FrameRecord(sequence, frame);
    ++records;
    if (frame.state != FrameState::kWaiting) {
      contents += SettledRecord(sequence, frame);
      ++records;
    }
  }
  for (const auto& [sequence, update] : unwritten_) {
    contents += UnwrittenRecord(sequence, update);
    ++records;
  }
  // The open descriptor would go on writing to the replaced file.
  journal_.reset();
  // On failure the old file stays and journal_records_ keeps its count, so the next Append tries
  // to compact again.
  if (!ReplaceFileAtomically(journal_path_, contents, 0600)) {
    *error = "cannot rewrite " + journal_path_ + ": " + std::strerror(errno);
    return;
  }
  // The count restarts from the number of records in the rewritten file.
  journal_records_ = records;
}

}  // namespace vexlo
