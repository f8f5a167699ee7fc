// A small blocking POP3 client: USER/PASS login, STAT, LIST, RETR, DELE and
// QUIT over one TCP connection. Port 995 speaks TLS from the first byte (the
// server's certificate and name are verified); every other port speaks plain
// POP3. Replies are read by polling without blocking, so every reply is
// bounded by an idle time-out, and the receive buffer grows on demand.
#ifndef VEXLO_EMAIL_POP3_CONNECTION_H_
#define VEXLO_EMAIL_POP3_CONNECTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_socket.h"

namespace vexlo {

class Clock;
class Pop3Message;

// Last-error values of the client (diagnostic only; the numbers the client
// has always reported). Other failures leave the socket call's errno.
inline constexpr int kPop3ErrorUnresolvedHost = kSocketErrorInvalidArgument;  // 10022
inline constexpr int kPop3ErrorTimedOut = 10060;
inline constexpr int kPop3ErrorNotOk = 10043;  // A reply without "+OK".

// The registered POP3-over-TLS port; it alone speaks TLS.
inline constexpr int kPop3TlsPort = 995;
inline constexpr uint32_t kPop3DefaultTimeoutMs = 2000;
// The most silence that a reply is waited for once the connection is being
// aborted.
inline constexpr uint32_t kPop3AbortGraceMs = 500;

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

  // Opens the TCP connection (`port` modulo 65536; TLS on 995), reads the
  // greeting and logs in with USER and PASS. An account or a password with a
  // line break in it fails at once, without a connection. The session counts as open as
  // soon as the TCP connection (and on 995 the TLS session) stands; a later
  // failure ends it through Disconnect, which sends QUIT.
  bool Connect(const std::string& server, const std::string& user, const std::string& password,
               int port);
  // Sends QUIT and reads its reply when a session is open, and closes the
  // socket in any case. False (and nothing sent) when no session is open.
  bool Disconnect();
  // STAT: the message count and the mailbox size in octets.
  bool Statistics(int* count, int* size);
  // LIST, after a STAT of its own (once per session), which sizes its buffer.
  bool List();
  // The listed size of message n (from 1), running List first once per
  // session. Fails when n is below 1 or beyond the size list.
  bool GetMessageSize(int n, uint32_t* size);
  // RETR n into `message` (replacing its text); fails without sending RETR
  // when the size of n is not known.
  bool Retrieve(int n, Pop3Message* message);
  // DELE n, running List first once per session. Takes effect at QUIT.
  bool Delete(int n);
  // Idle time-out of every reply, in milliseconds.
  void SetTimeout(uint32_t ms) { timeout_ms_ = ms; }
  uint32_t timeout_ms() const { return timeout_ms_; }

  // Thread safe, for the exit, from another thread: a connect under way ends
  // at once and every later Connect fails; in a session that stands, every
  // reply is waited for at most kPop3AbortGraceMs of silence from then on.
  // A server that answers finishes the session's last commands (its QUIT
  // makes the deletions final); one that does not is given up within the
  // grace. There is no way back.
  void Abort() {
    aborting_.store(true);
    socket_.ShutDown();
  }

  bool connected() const { return connected_; }
  // Count of the last STAT reply; kept after Disconnect.
  int number_of_mails() const { return number_of_mails_; }
  // Sizes of the last LIST reply in reply order (entry k is message k+1);
  // kept after Disconnect.
  const std::vector<uint32_t>& message_sizes() const { return message_sizes_; }
  // The text of the last reply that failed its status test or was cut off by
  // a time-out, a close or an error. Diagnostic only; may hold any byte.
  const std::string& last_command_response() const { return last_command_response_; }
  // kPop3Error... or the errno of the failing socket call.
  int last_error() const { return last_error_; }
  // One line that explains why the connection itself failed (a name that
  // does not resolve, a refused connect, a certificate that failed
  // verification), for the activity log. Empty when Connect got as far as
  // the POP3 dialogue.
  const std::string& connection_error() const { return connection_error_; }

 private:
  // The common receive loop: reads into *text (capacity `initial_capacity`,
  // grown by `growth_step` whenever it fills) until it ends with
  // `terminator`, which is cut off, with an idle time-out of timeout_ms_
  // restarted by every byte received. Then the text must begin with "+OK" in
  // any letter case.
  bool ReadResponse(std::string* text, size_t initial_capacity, std::string_view terminator,
                    size_t growth_step);
  bool ReadCommandResponse();
  bool ReadStatResponse(int* count, int* size);
  bool ReadListResponse(int count);
  bool ReadReturnResponse(Pop3Message* message, uint32_t size);
  bool SendCommand(const std::string& command);
  // Keeps a reply's text as the last command response and fails with `error`.
  bool FailReply(const std::string& text, int error);

  Clock* const clock_;
  TcpSocket socket_;
  std::atomic<bool> aborting_{false};
  int number_of_mails_ = 0;
  bool list_retrieved_ = false;
  // List has issued its own STAT in this session.
  bool stat_retrieved_ = false;
  std::vector<uint32_t> message_sizes_;
  bool connected_ = false;
  std::string last_command_response_;
  uint32_t timeout_ms_ = kPop3DefaultTimeoutMs;
  int last_error_ = 0;
  std::string connection_error_;
};

}  // namespace vexlo

#endif  // VEXLO_EMAIL_POP3_CONNECTION_H_
