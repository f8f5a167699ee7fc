#include "email/pop3_connection.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "email/pop3_message.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// How long the receive loop sleeps while nothing is waiting.
constexpr uint32_t kReceivePollMs = 250;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kListEnd = "\r\n.\r\n";

// First buffers and their growth steps.
constexpr size_t kCommandBuffer = 1000;
constexpr size_t kStatBuffer = 100;
constexpr size_t kShortReplyGrowth = 4096;
constexpr size_t kListLineBytes = 14;
constexpr size_t kListExtraBytes = 100;
constexpr size_t kRetrieveExtraBytes = 100;
constexpr size_t kRetrieveGrowth = 32000;
// The server's own numbers size the first buffers; the buffer grows on
// demand anyway, so a listed size of gigabytes reserves no more than this.
constexpr uint64_t kMaxFirstBuffer = 16 * 1024 * 1024;

size_t FirstBuffer(uint64_t wanted) {
  return static_cast<size_t>(wanted < kMaxFirstBuffer ? wanted : kMaxFirstBuffer);
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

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

bool StartsWithOkIgnoringCase(const std::string& text) {
  return text.size() >= 3 && text[0] == '+' && (text[1] == 'O' || text[1] == 'o') &&
         (text[2] == 'K' || text[2] == 'k');
}

}  // namespace

Pop3Connection::Pop3Connection(Clock* clock) : clock_(clock), socket_(clock) {}

Pop3Connection::~Pop3Connection() {
  if (connected_) Disconnect();
}

bool Pop3Connection::FailReply(const std::string& text, int error) {
  last_command_response_ = text;
  last_error_ = error;
  return false;
}

bool Pop3Connection::SendCommand(const std::string& command) {
  if (socket_.Send(command)) return true;
  last_error_ = socket_.last_error();
  return false;
}

bool Pop3Connection::ReadResponse(std::string* text, size_t initial_capacity,
                                  std::string_view terminator, size_t growth_step) {
  // The buffer holds `capacity` bytes of which `received` are filled; one
  // byte stays free, as for a terminating NUL, so a full buffer is one that
  // took all the room it was offered.
  std::string& buffer = *text;
  size_t capacity = initial_capacity < 2 ? 2 : initial_capacity;
  size_t received = 0;
  buffer.assign(capacity, '\0');
  uint32_t idle_since = clock_->UptimeMs();
  while (true) {
    const uint32_t limit_ms =
        aborting_.load() ? std::min(timeout_ms_, kPop3AbortGraceMs) : timeout_ms_;
    if (clock_->UptimeMs() - idle_since > limit_ms) {
      buffer.resize(received);
      return FailReply(buffer, kPop3ErrorTimedOut);
    }
    bool readable = false;
    if (!socket_.IsReadable(&readable)) {
      buffer.resize(received);
      return FailReply(buffer, socket_.last_error());
    }
    if (!readable) {
      clock_->SleepMs(kReceivePollMs);
      continue;
    }
    size_t room = capacity > received + 1 ? capacity - received - 1 : 0;
    ssize_t got = socket_.Receive(buffer.data() + received, room);
    if (got <= 0) {
      buffer.resize(received);
      return FailReply(buffer, got == 0 ? ECONNRESET : socket_.last_error());
    }
    received += static_cast<size_t>(got);
    idle_since = clock_->UptimeMs();
    if (static_cast<size_t>(got) == room) {
      capacity += growth_step;
      buffer.resize(capacity);
    }
    if (received >= terminator.size() &&
        std::string_view(buffer.data() + received - terminator.size(), terminator.size()) ==
            terminator) {
      break;
    }
  }
  buffer.resize(received - terminator.size());
  if (!StartsWithOkIgnoringCase(buffer)) return FailReply(buffer, kPop3ErrorNotOk);
  return true;
}

bool Pop3Connection::ReadCommandResponse() {
  std::string text;
  return ReadResponse(&text, kCommandBuffer, kLineEnd, kShortReplyGrowth);
}

bool Pop3Connection::ReadStatResponse(int* count, int* size) {
  std::string text;
  if (!ReadResponse(&text, kStatBuffer, kLineEnd, kShortReplyGrowth)) return false;
  // Unlike every other reply, STAT's status word must be in capitals.
  if (text.compare(0, 3, "+OK") != 0) return FailReply(text, kPop3ErrorNotOk);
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

bool Pop3Connection::ReadListResponse(int count) {
  uint64_t lines = count > 0 ? static_cast<uint64_t>(count) : 0;
  std::string text;
  if (!ReadResponse(&text, FirstBuffer(lines * kListLineBytes + kListExtraBytes), kListEnd,
                    kShortReplyGrowth)) {
    return false;
  }
  // After the status line, every blank or tab is followed by a size; the
  // message numbers in front of them are not read.
  message_sizes_.clear();
  size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return true;
  for (size_t i = line_end + 1; i < text.size() && text[i] != '.'; ++i) {
    if (IsBlankOrTab(text[i])) {
      message_sizes_.push_back(static_cast<uint32_t>(ParseLeadingDecimal(text, i + 1)));
    }
  }
  return true;
}

bool Pop3Connection::ReadReturnResponse(Pop3Message* message, uint32_t size) {
  std::string text;
  if (!ReadResponse(&text, FirstBuffer(uint64_t{size} + kRetrieveExtraBytes), kListEnd,
                    kRetrieveGrowth)) {
    return false;
  }
  size_t line_end = text.find('\n');
  text.erase(0, line_end == std::string::npos ? text.size() : line_end + 1);
  message->set_text(std::move(text));
  return true;
}

bool Pop3Connection::Connect(const std::string& server, const std::string& user,
                             const std::string& password, int port) {
  connection_error_.clear();
  // A line break would end the command early and smuggle in another one.
  if (user.find_first_of("\r\n") != std::string::npos ||
      password.find_first_of("\r\n") != std::string::npos) {
    last_error_ = EINVAL;
    connection_error_ = "the account or the password holds a line break";
    return false;
  }
  bool tls = (port & 0xFFFF) == kPop3TlsPort;
  if (!socket_.Create()) {
    last_error_ = socket_.last_error();
    connection_error_ = socket_.error_text();
    return false;
  }
  if (!socket_.Connect(server, port) || (tls && !socket_.StartTls(server, timeout_ms_))) {
    last_error_ = socket_.last_error();
    connection_error_ = socket_.error_text();
    socket_.Close();
    return false;
  }
  connected_ = true;
  // The commands are built to their full length: nothing limits a user name
  // or a password to a buffer.
  bool logged_in = ReadCommandResponse() && SendCommand("USER " + user + "\r\n") &&
                   ReadCommandResponse() && SendCommand("PASS " + password + "\r\n") &&
                   ReadCommandResponse();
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
    socket_.Send("QUIT\r\n");  // A failed send still waits for a reply.
    result = ReadCommandResponse();
    connected_ = false;
    list_retrieved_ = false;
    stat_retrieved_ = false;
  }
  socket_.Close();
  return result;
}

bool Pop3Connection::Statistics(int* count, int* size) {
  if (!SendCommand("STAT\r\n")) return false;
  return ReadStatResponse(count, size);
}

bool Pop3Connection::List() {
  if (!stat_retrieved_) {
    int count = 0;
    int size = 0;
    if (!Statistics(&count, &size)) return false;
    stat_retrieved_ = true;
  }
  if (!SendCommand("LIST\r\n")) return false;
  list_retrieved_ = ReadListResponse(number_of_mails_);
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
  if (!SendCommand("RETR " + std::to_string(n) + "\r\n")) return false;
  return ReadReturnResponse(message, size);
}

bool Pop3Connection::Delete(int n) {
  if (!list_retrieved_ && !List()) return false;
  if (!SendCommand("DELE " + std::to_string(n) + "\r\n")) return false;
  return ReadCommandResponse();
}

}  // namespace vexlo
