// One IPv4 TCP connection, plain or TLS, read by polling with zero wait: the
// socket under the POP3 client. TLS goes through OpenSSL, which no other code
// of the gateway sees.
#ifndef VEXLO_PLATFORM_TCP_SOCKET_H_
#define VEXLO_PLATFORM_TCP_SOCKET_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_util.h"

namespace vexlo {

class Clock;

// The last-error value of a host name that cannot be resolved (the number
// that the POP3 client has always reported for it; diagnostic only).
inline constexpr int kSocketErrorInvalidArgument = 10022;

// Not thread safe, except ShutDown: one thread at a time uses a socket.
class TcpSocket {
 public:
  // `clock` must outlive the socket; the TLS waits go through it.
  explicit TcpSocket(Clock* clock);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Opens an IPv4 stream socket, closing any earlier one. Fails after
  // ShutDown.
  bool Create();
  // Connects the created socket to `host` (see ResolveIpv4 in
  // platform/name_lookup.h) on port `port` modulo 65536. The name look-up
  // and the TCP handshake together end within `timeout_ms` (a server behind a
  // firewall that drops packets would otherwise hold the caller for the
  // kernel's two minutes of SYN retries); ShutDown ends them at once. A name
  // that cannot be resolved fails with kSocketErrorInvalidArgument, a
  // time-out with ETIMEDOUT.
  bool Connect(const std::string& host, int port, uint32_t timeout_ms);
  // Speaks TLS (1.2 or later) from here on. The server's certificate must
  // chain to the system's trust store (OpenSSL's default paths, so
  // SSL_CERT_FILE and SSL_CERT_DIR apply) and name `host` (a DNS name, or an
  // IP address given in dotted form). The whole handshake ends within
  // `timeout_ms`, however the server paces its bytes; a send later waits at
  // most that long for room. On failure error_text() holds the reason.
  bool StartTls(const std::string& host, uint32_t timeout_ms);
  // Sends all bytes (a short send is continued). Never raises SIGPIPE.
  bool Send(std::string_view bytes);
  // Reads at most `length` bytes: their count, 0 when the peer closed the
  // connection, negative on an error.
  ssize_t Receive(char* buffer, size_t length);
  // Without waiting: sets *readable when data, a close or an error is waiting
  // (Receive then reports it). Fails when the socket cannot be polled.
  bool IsReadable(bool* readable);
  // Closes the connection (after a TLS close notification where the session
  // is still sound). Does nothing when there is no socket.
  void Close();

  // Thread safe: from another thread, ends a connect under way (its name
  // look-up, and the TLS handshake after it) at once and makes every later Create fail: the
  // gateway calls this at exit. A connection that already stands is left to
  // its owner, who ends its conversation (see Pop3Connection::Abort). There
  // is no way back.
  void ShutDown();

  bool valid() const { return fd_.valid(); }
  bool tls() const { return tls_ != nullptr; }
  // errno of the last failed call, or kSocketErrorInvalidArgument.
  int last_error() const { return last_error_; }
  // One line that explains the last failure of Connect or StartTls.
  const std::string& error_text() const { return error_text_; }

 private:
  struct Tls;

  // Waits for the descriptor to become ready for `events` (poll bits) until
  // the uptime `deadline_ms`, through the clock. False on a time-out, an
  // error or a shutdown.
  bool WaitUntil(short events, uint32_t deadline_ms);
  void Fail(int error, const std::string& text);
  void FailTls(const std::string& what, int ssl_error);

  Clock* const clock_;
  // Guards fd_ against ShutDown while Create or Close replace it; the owning
  // thread reads it without the lock.
  std::mutex mutex_;
  FileDescriptor fd_;
  std::atomic<bool> shut_down_{false};
  // The connect succeeded and the socket was not closed since.
  std::atomic<bool> connected_{false};
  std::unique_ptr<Tls> tls_;
  uint32_t tls_timeout_ms_ = 0;
  int last_error_ = 0;
  std::string error_text_;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_TCP_SOCKET_H_
