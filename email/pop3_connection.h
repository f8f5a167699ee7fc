// A small blocking POP3 client: USER/PASS login, STAT, LIST, TOP, RETR, DELE
// and QUIT over one TCP connection. Port 995 speaks TLS from the first byte
// (the server's certificate and name are verified); every other port speaks
// plain POP3.
//
// Whatever the server sends, a session holds bounded time and memory: the
// connect is bounded by the time-out; every reply must end within the
// time-out from its command (a large mail's a little longer) and may not fall
// silent for longer; a session may be given an overall limit; and a reply
// holds at most kPop3MaxReplyBytes, a larger mail being taken as its start.
// A reply that breaks these rules, or that is no POP3 reply at all, puts the
// session out of step: the client can no longer tell which reply answers
// which command, so it sends nothing but QUIT from then on.
#ifndef VEXLO_EMAIL_POP3_CONNECTION_H_
#define VEXLO_EMAIL_POP3_CONNECTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "email/pop3_status.h"
#include "platform/tcp_socket.h"

namespace vexlo {

class Clock;
class Pop3Message;

// The registered POP3-over-TLS port; it alone speaks TLS.
inline constexpr int kPop3TlsPort = 995;
inline constexpr uint32_t kPop3DefaultTimeoutMs = 2000;
// The most silence that a reply is waited for once the connection is being
// aborted.
inline constexpr uint32_t kPop3AbortGraceMs = 500;
// The most bytes of a mail that the client holds. A mail listed as larger is
// taken with TOP (its header and first kPop3TopLines body lines), or where
// the server refuses TOP with RETR, keeping the start and discarding the
// rest as it arrives.
inline constexpr size_t kPop3MaxReplyBytes = 256 * 1024;
inline constexpr int kPop3TopLines = 100;
// A status line longer than this is no status line.
inline constexpr size_t kPop3MaxStatusLineBytes = 4096;
// The most message sizes that one LIST keeps (entries 1 to this).
inline constexpr size_t kPop3MaxListedMails = 100000;
// A RETR reply's deadline grows by one millisecond for this many listed
// bytes (about 512 kbit/s): a large mail on a slow line is not cut short.
inline constexpr uint32_t kPop3SlowestBytesPerMs = 64;
// QUIT is waited for this long beyond the session limit, so that the
// deletions of a session that ran out of time still become final.
inline constexpr uint32_t kPop3QuitGraceMs = 5000;

// Not thread safe, except Abort: one thread at a time uses a connection. The
// object can run any number of sessions one after another.
class Pop3Connection {
 public:
  // `clock` must outlive the connection; every wait goes through it.
  explicit Pop3Connection(Clock* clock);
  // Ends an open session with QUIT.
  ~Pop3Connection();
  Pop3Connection(const Pop3Connection&) = delete;
  Pop3Connection& operator=(const Pop3Connection&) = delete;

  // Opens the TCP connection (`port` modulo 65536; TLS on 995) within the
  // time-out (name look-up, connect and TLS handshake together), reads the
  // greeting and logs in with USER and PASS. An account or a password with a
  // line break in it fails at once, without a connection. The session counts
  // as open as soon as the TCP connection (and on 995 the TLS session)
  // stands; a later failure ends it through Disconnect, which sends QUIT,
  // and is the result. A failure before that is no_connection().
  Pop3Status Connect(const std::string& server, const std::string& user,
                     const std::string& password, int port);
  // Sends QUIT and reads its reply when a session is open, and closes the
  // socket in any case. Fails (and sends nothing) when no session is open. In
  // a session out of step everything up to the server's close is read and
  // discarded, so that the server reads QUIT (and makes the session's
  // deletions final) before the socket closes; that close is success.
  Pop3Status Disconnect();
  // STAT: the message count and the mailbox size in octets.
  Pop3Status Statistics(int* count, int* size);
  // LIST, after a STAT of its own (once per session).
  Pop3Status List();
  // The listed size of message n (from 1), running List first once per
  // session. Fails (EINVAL) when n is below 1 or beyond the size list.
  Pop3Status GetMessageSize(int n, uint32_t* size);
  // Message n into `message` (replacing its text); fails without a command
  // when the size of n is not known. A mail listed as larger than
  // kPop3MaxReplyBytes is taken as its start (message->whole() is false).
  Pop3Status Retrieve(int n, Pop3Message* message);
  // DELE n, running List first once per session. Takes effect at QUIT.
  Pop3Status Delete(int n);
  // The time-out: how long the connect may take, how long a reply may take
  // from its command and how long it may fall silent, in milliseconds.
  void SetTimeout(uint32_t ms) { timeout_ms_ = ms; }
  uint32_t timeout_ms() const { return timeout_ms_; }
  // Every wait of the next session (from Connect on) ends within `ms` from
  // now; QUIT may take kPop3QuitGraceMs longer. A reply cut short by the
  // limit puts the session out of step. Disconnect lifts the limit.
  void LimitSession(uint32_t ms);
  // The session's limit has passed.
  bool SessionExpired();

  // Thread safe, for the exit, from another thread: a connect under way ends
  // at once and every later Connect fails; in a session that stands, every
  // reply, the one waited for now too, is waited for at most
  // kPop3AbortGraceMs from then on (or from its command). A server that
  // answers finishes the session's last commands (its QUIT makes the
  // deletions final); one that does not is given up within the grace. There
  // is no way back.
  void Abort();

  bool connected() const { return connected_; }
  // The session can no longer pair replies with commands: nothing but QUIT
  // is sent until Disconnect.
  bool out_of_step() const { return out_of_step_; }
  // Why the session went out of step, in one line; empty while it has not.
  const std::string& session_error() const { return session_error_; }
  // Count of the last STAT reply; kept after Disconnect.
  int number_of_mails() const { return number_of_mails_; }
  // Sizes of the last LIST reply in reply order (entry k is message k+1; at
  // most kPop3MaxListedMails); kept after Disconnect.
  const std::vector<uint32_t>& message_sizes() const { return message_sizes_; }

 private:
  // The limits of one reply: it must end by `deadline` (uptime), and fall
  // silent no longer than the time-out.
  struct ReplyWait {
    std::string what;  // "RETR 3", for the messages.
    uint32_t start = 0;
    uint32_t deadline = 0;
    uint32_t last_byte = 0;

    bool is_quit() const { return what == "QUIT"; }
  };
  // How a multi-line body is kept: at most `keep` bytes of its text, at most
  // `max_bytes` read before the session counts as out of step.
  struct BodyLimits {
    size_t keep = 0;
    uint64_t max_bytes = 0;
  };
  // Sends `command` (`label` names it in messages: never the password)
  // unless the session is out of step or the server sent something that no
  // command asked for. `extra_ms` grows the reply's deadline.
  Pop3Status SendCommand(const std::string& command, std::string_view label, ReplyWait* wait,
                         uint32_t extra_ms = 0);
  // The limits of a reply to `label` from now. QUIT's reach kPop3QuitGraceMs
  // beyond the session's limit.
  ReplyWait WaitFromNow(std::string label, uint32_t extra_ms);
  // Reads more bytes into inbox_, waiting within the reply's limits. Fails
  // (out of step) on a time-out, a close or an error.
  Pop3Status ReceiveMore(ReplyWait* wait);
  // The status line of a reply: ok ("+OK" in any case), refused ("-ERR") or
  // failed (out of step).
  Pop3Status ReadStatus(ReplyWait* wait, std::string* line);
  // Reads the body of a multi-line reply up to its closing dot line, handing
  // every byte of it (that line included) to `take` as it arrives. Out of
  // step when more than `max_bytes` come without the end.
  Pop3Status ScanBody(ReplyWait* wait, uint64_t max_bytes,
                      const std::function<void(std::string_view)>& take);
  // The body of a multi-line reply up to its closing dot line: its text
  // without that line and the CR LF before it, kept as `limits` allow
  // (`*whole` false when cut).
  Pop3Status ReadBody(ReplyWait* wait, const BodyLimits& limits, std::string* text, bool* whole);
  // The body of LIST, read into message_sizes_ line by line.
  Pop3Status ReadListBody(ReplyWait* wait);
  Pop3Status ReadCommandResponse(ReplyWait* wait);
  // A single-line command and its reply.
  Pop3Status Command(const std::string& command, std::string_view label);
  Pop3Status ReadStatResponse(ReplyWait* wait, int* count, int* size);
  // RETR or TOP of message n, whose listed size is `size`.
  Pop3Status ReadMail(const std::string& command, std::string_view label, uint32_t size,
                      uint32_t extra_ms, Pop3Message* message);
  // Marks the session out of step for `reason` (the first reason stays) and
  // fails with it; `reply` is the reply at fault.
  Pop3Status OutOfStep(const std::string& reason, int error, std::string reply = {});
  void ResetSession();

  Clock* const clock_;
  TcpSocket socket_;
  std::atomic<bool> aborting_{false};
  std::atomic<uint32_t> abort_at_{0};
  int number_of_mails_ = 0;
  bool list_retrieved_ = false;
  // List has issued its own STAT in this session.
  bool stat_retrieved_ = false;
  // The server answered TOP with -ERR in this session.
  bool top_refused_ = false;
  std::vector<uint32_t> message_sizes_;
  bool connected_ = false;
  bool out_of_step_ = false;
  std::string session_error_;
  std::optional<uint32_t> session_deadline_;
  // Bytes received and not yet read as part of a reply.
  std::string inbox_;
  uint32_t timeout_ms_ = kPop3DefaultTimeoutMs;
};

}  // namespace vexlo

#endif  // VEXLO_EMAIL_POP3_CONNECTION_H_
