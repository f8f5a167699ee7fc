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

Pop3Status Pop3Connection::OutOfStep(const std::string& reason, int error, std::string reply) {
  if (!out_of_step_) {
    out_of_step_ = true;
    session_error_ = reason;
  }
  return Pop3Status::Failed(error, reason, std::move(reply));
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

Pop3Status Pop3Connection::SendCommand(const std::string& command, std::string_view label,
                                       ReplyWait* wait, uint32_t extra_ms) {
  if (out_of_step_) {
    return Pop3Status::Failed(ENOTCONN, "the session is out of step: nothing but QUIT is sent");
  }
  // Bytes that no command asked for: a late reply, or a server that says
  // more than it was asked. Whatever comes next could not be paired.
  const std::string before = " before " + std::string(label);
  if (inbox_.empty()) {
    bool readable = false;
    if (socket_.WaitReadable(0, &readable).ok() && readable) {
      char probe[512];
      size_t got = 0;
      const IoStatus received = socket_.Receive(probe, sizeof(probe), &got);
      if (!received.ok()) {
        return OutOfStep("receive error" + before + ": " + received.text(), received.error());
      }
      if (got == 0) return OutOfStep("the server closed the connection" + before, ECONNRESET);
      inbox_.assign(probe, got);
    }
  }
  if (!inbox_.empty()) {
    return OutOfStep("the server sent data that no command asked for" + before, kPop3ErrorNotOk,
                     inbox_);
  }
  const IoStatus sent = socket_.Send(command);
  if (!sent.ok()) {
    return OutOfStep("cannot send " + std::string(label) + ": " + sent.text(), sent.error());
  }
  *wait = WaitFromNow(std::string(label), extra_ms);
  return Pop3Status::Ok();
}

Pop3Status Pop3Connection::ReceiveMore(ReplyWait* wait) {
  while (true) {
    const uint32_t now = clock_->UptimeMs();
    uint32_t deadline = wait->deadline;
    uint32_t idle_limit = timeout_ms_;
    if (aborting_.load()) {
      deadline = Earlier(deadline, Later(wait->start, abort_at_.load()) + kPop3AbortGraceMs);
      idle_limit = std::min(idle_limit, kPop3AbortGraceMs);
    }
    // The reply is given up once it has fallen silent for too long or its
    // deadline has passed, whichever comes first.
    const uint32_t limit = Earlier(deadline, wait->last_byte + idle_limit);
    if (Passed(now, limit)) {
      if (session_deadline_.has_value() && Passed(now, *session_deadline_) && !wait->is_quit()) {
        return OutOfStep("the session's time ran out during the reply to " + wait->what,
                         kPop3ErrorTimedOut, inbox_);
      }
      return OutOfStep("no complete reply to " + wait->what + " in time", kPop3ErrorTimedOut,
                       inbox_);
    }
    // Until just past the limit. An Abort wakes the wait early, and the
    // limits, shortened by it, are worked out again.
    bool readable = false;
    const IoStatus polled = socket_.WaitReadable(limit - now + 1, &readable);
    if (!polled.ok()) {
      return OutOfStep("cannot poll the connection: " + polled.text(), polled.error(), inbox_);
    }
    if (!readable) continue;
    char chunk[kReceiveChunk];
    size_t got = 0;
    const IoStatus received = socket_.Receive(chunk, sizeof(chunk), &got);
    if (!received.ok()) {
      return OutOfStep("receive error during the reply to " + wait->what + ": " + received.text(),
                       received.error(), inbox_);
    }
    if (got == 0) {
      return OutOfStep("the server closed the connection during the reply to " + wait->what,
                       ECONNRESET, inbox_);
    }
    inbox_.append(chunk, got);
    wait->last_byte = clock_->UptimeMs();
    return Pop3Status::Ok();
  }
}

Pop3Status Pop3Connection::ReadStatus(ReplyWait* wait, std::string* line) {
  size_t end;
  while ((end = inbox_.find("\r\n")) == std::string::npos) {
    if (inbox_.size() > kPop3MaxStatusLineBytes) break;
    Pop3Status received = ReceiveMore(wait);
    if (!received.ok()) return received;
  }
  if (end == std::string::npos || end > kPop3MaxStatusLineBytes) {
    return OutOfStep("the reply to " + wait->what + " is not a POP3 status line", kPop3ErrorNotOk,
                     inbox_.substr(0, kPop3MaxStatusLineBytes));
  }
  line->assign(inbox_, 0, end);
  inbox_.erase(0, end + 2);
  if (StartsWithIgnoringCase(*line, "+OK")) return Pop3Status::Ok();
  if (StartsWithIgnoringCase(*line, "-ERR")) {
    return Pop3Status::Refused("a negative reply to " + wait->what, *line);
  }
  return OutOfStep("the reply to " + wait->what + " is not a POP3 status line", kPop3ErrorNotOk,
                   *line);
}

Pop3Status Pop3Connection::ScanBody(ReplyWait* wait, uint64_t max_bytes,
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
    if (matched == static_cast<int>(kBodyEnd.size())) return Pop3Status::Ok();
    if (total > max_bytes) {
      return OutOfStep(
          "the reply to " + wait->what + " goes on beyond " + std::to_string(max_bytes) + " bytes",
          kPop3ErrorNotOk);
    }
    Pop3Status received = ReceiveMore(wait);
    if (!received.ok()) return received;
  }
}

Pop3Status Pop3Connection::ReadBody(ReplyWait* wait, const BodyLimits& limits, std::string* text,
                                    bool* whole) {
  // The closing ".\r\n" (or "\r\n.\r\n") is read into the text and cut off at
  // the end, so the text may hold that many bytes more than it keeps.
  const size_t room = limits.keep + kBodyEnd.size();
  text->clear();
  uint64_t total = 0;
  const Pop3Status ended = ScanBody(wait, limits.max_bytes, [&](std::string_view bytes) {
    total += bytes.size();
    if (text->size() < room) text->append(bytes.substr(0, room - text->size()));
  });
  if (!ended.ok()) return ended.WithReply(*text + inbox_);
  *whole = total <= room;
  if (*whole) {
    // Without the dot line and the CR LF before it (an empty body has none).
    text->resize(total >= kBodyEnd.size() ? total - kBodyEnd.size() : 0);
  } else {
    text->resize(limits.keep);
  }
  return Pop3Status::Ok();
}

Pop3Status Pop3Connection::ReadListBody(ReplyWait* wait) {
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

Pop3Status Pop3Connection::ReadCommandResponse(ReplyWait* wait) {
  std::string line;
  return ReadStatus(wait, &line);
}

Pop3Status Pop3Connection::Command(const std::string& command, std::string_view label) {
  ReplyWait wait;
  Pop3Status status = SendCommand(command, label, &wait);
  return status.ok() ? ReadCommandResponse(&wait) : status;
}

Pop3Status Pop3Connection::ReadStatResponse(ReplyWait* wait, int* count, int* size) {
  std::string text;
  Pop3Status status = ReadStatus(wait, &text);
  if (!status.ok()) return status;
  // Unlike every other reply, STAT's status word must be in capitals.
  if (text.compare(0, 3, "+OK") != 0) return Pop3Status::Refused("a negative reply to STAT", text);
  int separators = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsBlankOrTab(text[i])) continue;
    ++separators;
    if (separators == 1) {
      *count = ParseLeadingDecimal(text, i + 1);
      number_of_mails_ = *count;
    } else {
      *size = ParseLeadingDecimal(text, i + 1);
      return Pop3Status::Ok();
    }
  }
  return Pop3Status::Failed(kPop3ErrorNotOk, "the reply to STAT lacks the count or the size", text);
}

Pop3Status Pop3Connection::ReadMail(const std::string& command, std::string_view label,
                                    uint32_t size, uint32_t extra_ms, Pop3Message* message) {
  ReplyWait wait;
  Pop3Status status = SendCommand(command, label, &wait, extra_ms);
  if (!status.ok()) return status;
  std::string line;
  status = ReadStatus(&wait, &line);
  if (!status.ok()) return status;
  // A reply somewhat larger than the listed size is no fault (servers count
  // line ends their own way); one that goes on far beyond it never ends.
  BodyLimits limits{kPop3MaxReplyBytes, uint64_t{size} + kPop3MaxReplyBytes + kBodyEnd.size()};
  std::string text;
  bool whole = false;
  status = ReadBody(&wait, limits, &text, &whole);
  if (!status.ok()) return status.WithReply(line + "\r\n" + status.reply());
  message->set_text(std::move(text), whole && label.starts_with("RETR"));
  return Pop3Status::Ok();
}

Pop3Status Pop3Connection::Connect(const std::string& server, const std::string& user,
                                   const std::string& password, int port) {
  out_of_step_ = false;
  session_error_.clear();
  inbox_.clear();
  auto no_connection = [this](int error, std::string text) {
    session_deadline_.reset();
    return Pop3Status::NoConnection(error, std::move(text));
  };
  // A line break would end the command early and smuggle in another one.
  if (user.find_first_of("\r\n") != std::string::npos ||
      password.find_first_of("\r\n") != std::string::npos) {
    return no_connection(EINVAL, "the account or the password holds a line break");
  }
  bool tls = (port & 0xFFFF) == kPop3TlsPort;
  IoStatus opened = socket_.Create();
  if (!opened.ok()) return no_connection(opened.error(), opened.text());
  // The look-up, the connect and the TLS handshake share the time-out.
  const uint32_t deadline = WaitFromNow("", 0).deadline;
  opened = socket_.Connect(server, port, MsUntil(clock_, deadline));
  if (opened.ok() && tls) opened = socket_.StartTls(server, MsUntil(clock_, deadline));
  if (!opened.ok()) {
    socket_.Close();
    return no_connection(opened.error(), opened.text());
  }
  connected_ = true;
  // The commands are built to their full length: nothing limits a user name
  // or a password to a buffer.
  ReplyWait greeting = WaitFromNow("the greeting", 0);
  Pop3Status status = ReadCommandResponse(&greeting);
  if (status.ok()) status = Command("USER " + user + "\r\n", "USER");
  if (status.ok()) status = Command("PASS " + password + "\r\n", "PASS");
  // The QUIT of the clean-up; the login's failure is the result.
  if (!status.ok()) Disconnect();
  return status;
}

Pop3Status Pop3Connection::Disconnect() {
  Pop3Status result = Pop3Status::Failed(ENOTCONN, "no session is open");
  if (connected_) {
    ReplyWait wait;
    result = SendCommand("QUIT\r\n", "QUIT", &wait);
    if (result.ok()) {
      result = ReadCommandResponse(&wait);
    } else {
      // The server may still be sending an old reply; it reads QUIT after
      // it. Closing the socket with unread bytes would reset the connection
      // and could take QUIT, and with it the session's deletions, away: read
      // everything until the server closes, within QUIT's time. The session
      // stays out of step for its first reason.
      socket_.Send("QUIT\r\n");
      wait = WaitFromNow("QUIT", 0);
      Pop3Status read;
      while ((read = ReceiveMore(&wait)).ok()) inbox_.clear();
      // The server's close is the end that QUIT asks for.
      result = read.error() == ECONNRESET ? Pop3Status::Ok() : read;
    }
  }
  ResetSession();
  socket_.Close();
  return result;
}

Pop3Status Pop3Connection::Statistics(int* count, int* size) {
  ReplyWait wait;
  Pop3Status status = SendCommand("STAT\r\n", "STAT", &wait);
  return status.ok() ? ReadStatResponse(&wait, count, size) : status;
}

Pop3Status Pop3Connection::List() {
  if (!stat_retrieved_) {
    int count = 0;
    int size = 0;
    Pop3Status status = Statistics(&count, &size);
    if (!status.ok()) return status;
    stat_retrieved_ = true;
  }
  ReplyWait wait;
  std::string line;
  Pop3Status status = SendCommand("LIST\r\n", "LIST", &wait);
  if (status.ok()) status = ReadStatus(&wait, &line);
  if (status.ok()) status = ReadListBody(&wait);
  list_retrieved_ = status.ok();
  return status;
}

Pop3Status Pop3Connection::GetMessageSize(int n, uint32_t* size) {
  if (!list_retrieved_) {
    Pop3Status status = List();
    if (!status.ok()) return status;
  }
  if (n < 1 || static_cast<size_t>(n) > message_sizes_.size()) {
    return Pop3Status::Failed(EINVAL, "message " + std::to_string(n) + " is not in the size list");
  }
  *size = message_sizes_[static_cast<size_t>(n) - 1];
  return Pop3Status::Ok();
}

Pop3Status Pop3Connection::Retrieve(int n, Pop3Message* message) {
  uint32_t size = 0;
  Pop3Status status = GetMessageSize(n, &size);
  if (!status.ok()) return status;
  const std::string number = std::to_string(n);
  if (size > kPop3MaxReplyBytes && !top_refused_) {
    const std::string top = "TOP " + number + " " + std::to_string(kPop3TopLines);
    status = ReadMail(top + "\r\n", "TOP " + number, size, 0, message);
    if (!status.refused()) return status;
    top_refused_ = true;
  }
  return ReadMail("RETR " + number + "\r\n", "RETR " + number, size, size / kPop3SlowestBytesPerMs,
                  message);
}

Pop3Status Pop3Connection::Delete(int n) {
  if (!list_retrieved_) {
    Pop3Status status = List();
    if (!status.ok()) return status;
  }
  const std::string number = std::to_string(n);
  return Command("DELE " + number + "\r\n", "DELE " + number);
}

}  // namespace vexlo
