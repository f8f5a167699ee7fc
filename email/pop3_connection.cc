#include "email/pop3_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "email/pop3_message.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// How long the receive loop sleeps while nothing is waiting.
constexpr uint32_t kReceivePollMs = 250;
// The most bytes taken from the socket at once.
constexpr size_t kReceiveChunk = 16384;
// The most bytes of one LIST line that are looked at ("4294967295 4294967295"
// is 21).
constexpr size_t kMaxListLineBytes = 64;

// The end of a multi-line reply: a line holding a single dot. The CR LF of
// the status line counts, so an empty body is just ".\r\n".
constexpr std::string_view kBodyEnd = "\r\n.\r\n";
constexpr int kBodyEndPrefix[] = {0, 0, 0, 1, 2};  // Its prefix function.
constexpr int kBodyStartMatch = 2;

// The matched length of kBodyEnd after `c`, given `matched` before it.
int AdvanceBodyEnd(int matched, char c) {
  while (matched > 0 && kBodyEnd[static_cast<size_t>(matched)] != c) {
    matched = kBodyEndPrefix[matched - 1];
  }
  if (kBodyEnd[static_cast<size_t>(matched)] == c) ++matched;
  return matched;
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// `now` is at or past `deadline` on the wrapping uptime counter.
bool Passed(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }
// The earlier of two uptimes close to each other.
uint32_t Earlier(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0 ? a : b; }
uint32_t Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0 ? b : a; }

// The number at `position` as the C library's atoi reads it (white space
// skipped, an optional sign, the digits up to the first other character),
// but held within 32 bits instead of overflowing.
int ParseLeadingDecimal(std::string_view text, size_t position) {
  while (position < text.size() &&
         (IsBlankOrTab(text[position]) || text[position] == '\r' || text[position] == '\n' ||
          text[position] == '\v' || text[position] == '\f')) {
    ++position;
  }
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int>::max()) + 1;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    value = value * 10 + (text[position] - '0');
    if (value > kLimit) value = kLimit;
    ++position;
  }
  if (negative) return static_cast<int>(-value);
  return static_cast<int>(value < kLimit ? value : kLimit - 1);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Pop3Connection::Pop3Connection(Clock* clock) : clock_(clock), socket_(clock) {}

Pop3Connection::~Pop3Connection() {
  if (connected_) Disconnect();
}

void Pop3Connection::Abort() {
  abort_at_.store(clock_->UptimeMs());
  aborting_.store(true);
  socket_.ShutDown();
}

void Pop3Connection::LimitSession(uint32_t ms) { session_deadline_ = clock_->UptimeMs() + ms; }

bool Pop3Connection::SessionExpired() {
  return session_deadline_.has_value() && Passed(clock_->UptimeMs(), *session_deadline_);
}

bool Pop3Connection::OutOfStep(const std::string& reason, int error) {
  if (!out_of_step_) {
    out_of_step_ = true;
    session_error_ = reason;
  }
  last_error_ = error;
  return false;
}

void Pop3Connection::ResetSession() {
  connected_ = false;
  list_retrieved_ = false;
  stat_retrieved_ = false;
  top_refused_ = false;
  inbox_.clear();
  session_deadline_.reset();
}

Pop3Connection::ReplyWait Pop3Connection::WaitFromNow(std::string label, uint32_t extra_ms) {
  ReplyWait wait;
  wait.what = std::move(label);
  wait.start = clock_->UptimeMs();
  wait.last_byte = wait.start;
  uint64_t allowed = uint64_t{timeout_ms_} + extra_ms;
  // Far beyond any session limit, and still comparable on the wrapping counter.
  constexpr uint64_t kMostMs = std::numeric_limits<int32_t>::max() / 2;
  wait.deadline = wait.start + static_cast<uint32_t>(std::min(allowed, kMostMs));
  if (session_deadline_.has_value()) {
    uint32_t limit = *session_deadline_;
    if (wait.is_quit()) limit = Later(limit, wait.start) + kPop3QuitGraceMs;
    wait.deadline = Earlier(wait.deadline, limit);
  }
  return wait;
}

bool Pop3Connection::SendCommand(const std::string& command, std::string_view label,
                                 ReplyWait* wait, uint32_t extra_ms) {
  if (out_of_step_) {
    last_error_ = ENOTCONN;
    return false;
  }
  // Bytes that no command asked for: a late reply, or a server that says
  // more than it was asked. Whatever comes next could not be paired.
  const std::string before = " before " + std::string(label);
  if (inbox_.empty()) {
    bool readable = false;
    if (socket_.IsReadable(&readable) && readable) {
      char probe[512];
      ssize_t got = socket_.Receive(probe, sizeof(probe));
      if (got > 0) inbox_.assign(probe, static_cast<size_t>(got));
      if (got == 0) return OutOfStep("the server closed the connection" + before, ECONNRESET);
      if (got < 0) {
        return OutOfStep("receive error" + before + ": " + std::strerror(socket_.last_error()),
                         socket_.last_error());
      }
    }
  }
  if (!inbox_.empty()) {
    last_command_response_ = inbox_;
    return OutOfStep("the server sent data that no command asked for" + before, kPop3ErrorNotOk);
  }
  if (!socket_.Send(command)) {
    int error = socket_.last_error();
    return OutOfStep("cannot send " + std::string(label) + ": " + std::strerror(error), error);
  }
  *wait = WaitFromNow(std::string(label), extra_ms);
  return true;
}

bool Pop3Connection::ReceiveMore(ReplyWait* wait) {
  while (true) {
    const uint32_t now = clock_->UptimeMs();
    uint32_t deadline = wait->deadline;
    uint32_t idle_limit = timeout_ms_;
    if (aborting_.load()) {
      deadline = Earlier(deadline, Later(wait->start, abort_at_.load()) + kPop3AbortGraceMs);
      idle_limit = std::min(idle_limit, kPop3AbortGraceMs);
    }
    if (now - wait->last_byte > idle_limit || Passed(now, deadline)) {
      last_command_response_ = inbox_;
      if (session_deadline_.has_value() && Passed(now, *session_deadline_) && !wait->is_quit()) {
        return OutOfStep("the session's time ran out during the reply to " + wait->what,
                         kPop3ErrorTimedOut);
      }
      return OutOfStep("no complete reply to " + wait->what + " in time", kPop3ErrorTimedOut);
    }
    bool readable = false;
    if (!socket_.IsReadable(&readable)) {
      last_command_response_ = inbox_;
      int error = socket_.last_error();
      return OutOfStep("cannot poll the connection: " + std::string(std::strerror(error)), error);
    }
    if (!readable) {
      clock_->SleepMs(kReceivePollMs);
      continue;
    }
    char chunk[kReceiveChunk];
    ssize_t got = socket_.Receive(chunk, sizeof(chunk));
    if (got <= 0) {
      last_command_response_ = inbox_;
      if (got == 0) {
        return OutOfStep("the server closed the connection during the reply to " + wait->what,
                         ECONNRESET);
      }
      int error = socket_.last_error();
      return OutOfStep(
          "receive error during the reply to " + wait->what + ": " + std::strerror(error), error);
    }
    inbox_.append(chunk, static_cast<size_t>(got));
    wait->last_byte = clock_->UptimeMs();
    return true;
  }
}

Pop3Connection::Status Pop3Connection::ReadStatus(ReplyWait* wait, std::string* line) {
  size_t end;
  while ((end = inbox_.find("\r\n")) == std::string::npos) {
    if (inbox_.size() > kPop3MaxStatusLineBytes) break;
    if (!ReceiveMore(wait)) return Status::kFailed;
  }
  if (end == std::string::npos || end > kPop3MaxStatusLineBytes) {
    last_command_response_ = inbox_.substr(0, kPop3MaxStatusLineBytes);
    OutOfStep("the reply to " + wait->what + " is not a POP3 status line", kPop3ErrorNotOk);
    return Status::kFailed;
  }
  line->assign(inbox_, 0, end);
  inbox_.erase(0, end + 2);
  if (StartsWithIgnoringCase(*line, "+OK")) return Status::kPositive;
  last_command_response_ = *line;
  if (StartsWithIgnoringCase(*line, "-ERR")) {
    last_error_ = kPop3ErrorNotOk;
    return Status::kNegative;
  }
  OutOfStep("the reply to " + wait->what + " is not a POP3 status line", kPop3ErrorNotOk);
  return Status::kFailed;
}

bool Pop3Connection::ScanBody(ReplyWait* wait, uint64_t max_bytes,
                              const std::function<void(std::string_view)>& take) {
  uint64_t total = 0;
  int matched = kBodyStartMatch;
  while (true) {
    size_t used = 0;
    while (used < inbox_.size() && matched < static_cast<int>(kBodyEnd.size())) {
      matched = AdvanceBodyEnd(matched, inbox_[used++]);
    }
    take(std::string_view(inbox_).substr(0, used));
    inbox_.erase(0, used);
    total += used;
    if (matched == static_cast<int>(kBodyEnd.size())) return true;
    if (total > max_bytes) {
      return OutOfStep(
          "the reply to " + wait->what + " goes on beyond " + std::to_string(max_bytes) + " bytes",
          kPop3ErrorNotOk);
    }
    if (!ReceiveMore(wait)) return false;
  }
}

bool Pop3Connection::ReadBody(ReplyWait* wait, const BodyLimits& limits, std::string* text,
                              bool* whole) {
  // The closing ".\r\n" (or "\r\n.\r\n") is read into the text and cut off at
  // the end, so the text may hold that many bytes more than it keeps.
  const size_t room = limits.keep + kBodyEnd.size();
  text->clear();
  uint64_t total = 0;
  const bool ended = ScanBody(wait, limits.max_bytes, [&](std::string_view bytes) {
    total += bytes.size();
    if (text->size() < room) text->append(bytes.substr(0, room - text->size()));
  });
  if (!ended) {
    last_command_response_ = *text + inbox_;
    return false;
  }
  *whole = total <= room;
  if (*whole) {
    // Without the dot line and the CR LF before it (an empty body has none).
    text->resize(total >= kBodyEnd.size() ? total - kBodyEnd.size() : 0);
  } else {
    text->resize(limits.keep);
  }
  return true;
}

bool Pop3Connection::ReadListBody(ReplyWait* wait) {
  // Every blank or tab of a line is followed by a size (the message numbers
  // in front are not read), until the first '.': the spirit of the sizes'
  // long-standing reading, one line at a time.
  message_sizes_.clear();
  bool dot_seen = false;
  std::string line;
  auto take_line = [&] {
    for (size_t i = 0; i < line.size() && !dot_seen; ++i) {
      if (line[i] == '.') {
        dot_seen = true;
      } else if (IsBlankOrTab(line[i]) && message_sizes_.size() < kPop3MaxListedMails) {
        message_sizes_.push_back(static_cast<uint32_t>(ParseLeadingDecimal(line, i + 1)));
      }
    }
    line.clear();
  };
  // Only the time limits LIST: what it keeps is bounded by the size list's.
  return ScanBody(wait, std::numeric_limits<uint64_t>::max(), [&](std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        take_line();
      } else if (c != '\r' && line.size() < kMaxListLineBytes) {
        line.push_back(c);
      }
    }
  });
}

bool Pop3Connection::ReadCommandResponse(ReplyWait* wait) {
  std::string line;
  return ReadStatus(wait, &line) == Status::kPositive;
}

bool Pop3Connection::Command(const std::string& command, std::string_view label) {
  ReplyWait wait;
  return SendCommand(command, label, &wait) && ReadCommandResponse(&wait);
}

bool Pop3Connection::ReadStatResponse(ReplyWait* wait, int* count, int* size) {
  std::string text;
  if (ReadStatus(wait, &text) != Status::kPositive) return false;
  // Unlike every other reply, STAT's status word must be in capitals.
  if (text.compare(0, 3, "+OK") != 0) {
    last_command_response_ = text;
    last_error_ = kPop3ErrorNotOk;
    return false;
  }
  int separators = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsBlankOrTab(text[i])) continue;
    ++separators;
    if (separators == 1) {
      *count = ParseLeadingDecimal(text, i + 1);
      number_of_mails_ = *count;
    } else {
      *size = ParseLeadingDecimal(text, i + 1);
      return true;
    }
  }
  return false;
}

bool Pop3Connection::ReadMail(const std::string& command, std::string_view label, uint32_t size,
                              uint32_t extra_ms, Pop3Message* message, bool* refused) {
  *refused = false;
  ReplyWait wait;
  if (!SendCommand(command, label, &wait, extra_ms)) return false;
  std::string line;
  Status status = ReadStatus(&wait, &line);
  if (status != Status::kPositive) {
    *refused = status == Status::kNegative;
    return false;
  }
  // A reply somewhat larger than the listed size is no fault (servers count
  // line ends their own way); one that goes on far beyond it never ends.
  BodyLimits limits{kPop3MaxReplyBytes, uint64_t{size} + kPop3MaxReplyBytes + kBodyEnd.size()};
  std::string text;
  bool whole = false;
  if (!ReadBody(&wait, limits, &text, &whole)) {
    last_command_response_ = line + "\r\n" + last_command_response_;
    return false;
  }
  message->set_text(std::move(text), whole && label.starts_with("RETR"));
  return true;
}

bool Pop3Connection::Connect(const std::string& server, const std::string& user,
                             const std::string& password, int port) {
  connection_error_.clear();
  out_of_step_ = false;
  session_error_.clear();
  inbox_.clear();
  auto fail_early = [this](int error, std::string text) {
    last_error_ = error;
    connection_error_ = std::move(text);
    session_deadline_.reset();
    return false;
  };
  // A line break would end the command early and smuggle in another one.
  if (user.find_first_of("\r\n") != std::string::npos ||
      password.find_first_of("\r\n") != std::string::npos) {
    return fail_early(EINVAL, "the account or the password holds a line break");
  }
  bool tls = (port & 0xFFFF) == kPop3TlsPort;
  if (!socket_.Create()) return fail_early(socket_.last_error(), socket_.error_text());
  // The look-up, the connect and the TLS handshake share the time-out.
  const uint32_t deadline = WaitFromNow("", 0).deadline;
  if (!socket_.Connect(server, port, MsUntil(clock_, deadline)) ||
      (tls && !socket_.StartTls(server, MsUntil(clock_, deadline)))) {
    socket_.Close();
    return fail_early(socket_.last_error(), socket_.error_text());
  }
  connected_ = true;
  // The commands are built to their full length: nothing limits a user name
  // or a password to a buffer.
  ReplyWait greeting = WaitFromNow("the greeting", 0);
  bool logged_in = ReadCommandResponse(&greeting) && Command("USER " + user + "\r\n", "USER") &&
                   Command("PASS " + password + "\r\n", "PASS");
  if (!logged_in) {
    // The QUIT of the clean-up keeps the reason of the failure readable.
    int error = last_error_;
    std::string response = last_command_response_;
    Disconnect();
    last_error_ = error;
    last_command_response_ = std::move(response);
    return false;
  }
  return true;
}

bool Pop3Connection::Disconnect() {
  bool result = false;
  if (connected_) {
    ReplyWait wait;
    if (SendCommand("QUIT\r\n", "QUIT", &wait)) {
      result = ReadCommandResponse(&wait);
    } else {
      // The server may still be sending an old reply; it reads QUIT after
      // it. Closing the socket with unread bytes would reset the connection
      // and could take QUIT, and with it the session's deletions, away: read
      // everything until the server closes, within QUIT's time.
      socket_.Send("QUIT\r\n");
      wait = WaitFromNow("QUIT", 0);
      // The session stays out of step for its first reason; the reply
      // diagnostics keep the failure that put it there.
      std::string kept_response = last_command_response_;
      int kept_error = last_error_;
      while (ReceiveMore(&wait)) inbox_.clear();
      result = last_error_ == ECONNRESET;
      last_command_response_ = std::move(kept_response);
      last_error_ = kept_error;
    }
  }
  ResetSession();
  socket_.Close();
  return result;
}

bool Pop3Connection::Statistics(int* count, int* size) {
  ReplyWait wait;
  return SendCommand("STAT\r\n", "STAT", &wait) && ReadStatResponse(&wait, count, size);
}

bool Pop3Connection::List() {
  if (!stat_retrieved_) {
    int count = 0;
    int size = 0;
    if (!Statistics(&count, &size)) return false;
    stat_retrieved_ = true;
  }
  ReplyWait wait;
  std::string line;
  list_retrieved_ = SendCommand("LIST\r\n", "LIST", &wait) &&
                    ReadStatus(&wait, &line) == Status::kPositive && ReadListBody(&wait);
  return list_retrieved_;
}

bool Pop3Connection::GetMessageSize(int n, uint32_t* size) {
  if (!list_retrieved_ && !List()) return false;
  if (n < 1 || static_cast<size_t>(n) > message_sizes_.size()) {
    last_error_ = EINVAL;
    return false;
  }
  *size = message_sizes_[static_cast<size_t>(n) - 1];
  return true;
}

bool Pop3Connection::Retrieve(int n, Pop3Message* message) {
  uint32_t size = 0;
  if (!GetMessageSize(n, &size)) return false;
  const std::string number = std::to_string(n);
  bool refused = false;
  if (size > kPop3MaxReplyBytes && !top_refused_) {
    const std::string top = "TOP " + number + " " + std::to_string(kPop3TopLines);
    if (ReadMail(top + "\r\n", "TOP " + number, size, 0, message, &refused)) return true;
    if (!refused) return false;
    top_refused_ = true;
  }
  return ReadMail("RETR " + number + "\r\n", "RETR " + number, size, size / kPop3SlowestBytesPerMs,
                  message, &refused);
}

bool Pop3Connection::Delete(int n) {
  if (!list_retrieved_ && !List()) return false;
  const std::string number = std::to_string(n);
  return Command("DELE " + number + "\r\n", "DELE " + number);
}

}  // namespace vexlo
