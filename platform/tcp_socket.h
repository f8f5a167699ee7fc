// One IPv4 TCP connection, plain or TLS, whose waits poll it through the
// clock: the socket under the POP3 client. TLS goes through OpenSSL, which no
// other code of the gateway sees.
#ifndef VEXLO_PLATFORM_TCP_SOCKET_H_
#define VEXLO_PLATFORM_TCP_SOCKET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_util.h"
#include "platform/io_status.h"
#include "platform/wake_event.h"

namespace vexlo {

class Clock;

// Not thread safe, except ShutDown: one thread at a time uses a socket.
class TcpSocket {
 public:
  // `clock` must outlive the socket; every wait goes through it.
  explicit TcpSocket(Clock* clock);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Opens an IPv4 stream socket, closing any earlier one. Fails (cancelled)
  // after ShutDown.
  IoStatus Create();
  // Connects the created socket to `host` (see ResolveIpv4 in
  // platform/name_lookup.h) on port `port` modulo 65536. The name look-up
  // and the TCP handshake together end within `timeout_ms` (a server behind a
  // firewall that drops packets would otherwise hold the caller for the
  // kernel's two minutes of SYN retries); ShutDown ends them at once. A name
  // that cannot be resolved fails with kSocketErrorInvalidArgument, a
  // time-out with ETIMEDOUT, a shutdown with ECANCELED.
  IoStatus Connect(const std::string& host, int port, uint32_t timeout_ms);
  // Speaks TLS (1.2 or later) from here on. The server's certificate must
  // chain to the system's trust store (OpenSSL's default paths, so
  // SSL_CERT_FILE and SSL_CERT_DIR apply) and name `host` (a DNS name, or an
  // IP address given in dotted form). The whole handshake ends within
  // `timeout_ms`, however the server paces its bytes; a send later waits at
  // most that long for room.
  IoStatus StartTls(const std::string& host, uint32_t timeout_ms);
  // Sends all bytes (a short send is continued). Never raises SIGPIPE.
  IoStatus Send(std::string_view bytes);
  // Reads at most `length` bytes: *received is their count, 0 when the peer
  // closed the connection.
  IoStatus Receive(char* buffer, size_t length, size_t* received);
  // Waits at most `timeout_ms` (0: only looks) until data, a close or an
  // error is waiting (Receive then reports it), and sets *readable. A
  // ShutDown meanwhile ends the wait early, not readable, so that the caller
  // looks at its limits again. Fails when the socket cannot be polled.
  IoStatus WaitReadable(uint32_t timeout_ms, bool* readable);
  // Closes the connection (after a TLS close notification where the session
  // is still sound). Does nothing when there is no socket.
  void Close();

  // Thread safe: from another thread, ends a connect under way (its name
  // look-up, and the TLS handshake after it) at once, wakes a WaitReadable
  // under way, and makes every later Create fail: the gateway calls this at
  // exit. A connection that already stands is left to its owner, who ends
  // its conversation (see Pop3Connection::Abort). There is no way back.
  void ShutDown();

  bool valid() const { return fd_.valid(); }
  bool tls() const { return tls_ != nullptr; }

 private:
  struct Tls;

  // Waits for the descriptor to become ready for `events` (poll bits) until
  // the uptime `deadline_ms`, through the clock. False on a time-out, an
  // error or a shutdown.
  bool WaitUntil(short events, uint32_t deadline_ms);
  // Waits at most `timeout_ms` for the socket's `events` or a ShutDown: the
  // socket's revents, 0 when it is not ready, -1 (errno set) when it cannot
  // be polled. A wake-up by ShutDown is read away.
  int WaitForSocket(short events, uint32_t timeout_ms);
  IoStatus TlsFailure(const std::string& what, int ssl_error);

  Clock* const clock_;
  FileDescriptor fd_;
  // ShutDown notifies it to wake the owner's waits; each wait that it ends
  // clears it again.
  const WakeEvent wake_;
  std::atomic<bool> shut_down_{false};
  std::unique_ptr<Tls> tls_;
  uint32_t tls_timeout_ms_ = 0;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_TCP_SOCKET_H_
