#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/ip_address.h"
#include "platform/name_lookup.h"

namespace vexlo {
namespace {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// OpenSSL writes to the socket with write(), which raises SIGPIPE on a
// connection that the peer has reset. While a guard lives, SIGPIPE is blocked
// in this thread, and one that the guarded calls raised is taken back before
// the old mask returns, so the process never sees it.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// The reason of the last OpenSSL failure in one line.
std::string LastSslErrorText(int ssl_error, int saved_errno) {
  unsigned long code = ERR_peek_last_error();
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
  }
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return "the server ended the TLS session";
  if (ssl_error == SSL_ERROR_SYSCALL) {
    return saved_errno != 0 ? std::strerror(saved_errno) : "the server closed the connection";
  }
  return "TLS error " + std::to_string(ssl_error);
}

// A failed call's errno as a status, whose text is the system's.
IoStatus ErrnoStatus(int error) { return IoStatus::Error(error, std::strerror(error)); }

}  // namespace

struct TcpSocket::Tls {
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
  std::unique_ptr<SSL, SslDeleter> ssl;
  // After SSL_ERROR_SYSCALL or SSL_ERROR_SSL the session must not be shut
  // down cleanly.
  bool broken = false;
};

TcpSocket::TcpSocket(Clock* clock) : clock_(clock) {}

TcpSocket::~TcpSocket() { Close(); }

IoStatus TcpSocket::Create() {
  Close();
  if (shut_down_.load()) return IoStatus::Cancelled("the connection has been shut down");
  fd_ = FileDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) {
    const int error = errno;
    return IoStatus::Error(error, std::string("no socket: ") + std::strerror(error));
  }
  return IoStatus::Ok();
}

IoStatus TcpSocket::Connect(const std::string& host, int port, uint32_t timeout_ms) {
  uint16_t port16 = static_cast<uint16_t>(port & 0xFFFF);
  std::string where = host + ":" + std::to_string(port16);
  if (!fd_.valid()) return IoStatus::Error(EBADF, "no socket to connect to " + where);
  const uint32_t deadline = clock_->UptimeMs() + timeout_ms;
  uint32_t address = 0;
  switch (ResolveIpv4(host, clock_, timeout_ms, &shut_down_, &address, nullptr)) {
    case LookupResult::kFound:
      break;
    case LookupResult::kNotFound:
      return IoStatus::UnresolvedHost("cannot resolve the host name " + host);
    case LookupResult::kTimedOut:
      return IoStatus::TimedOut("the name look-up of " + host + " took longer than " +
                                std::to_string(timeout_ms) + " ms");
    case LookupResult::kCancelled:
      return IoStatus::Cancelled("the connection has been shut down");
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port16);
  peer.sin_addr.s_addr = address;

  // Connecting without blocking bounds the wait, and lets ShutDown end it:
  // its wake-up ends the wait below, and a shutdown that came before the
  // connect() call is seen in shut_down_.
  int flags = fcntl(fd_.get(), F_GETFL);
  fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
  int result = connect(fd_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  int error = result == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    if (WaitUntil(POLLOUT, deadline)) {
      socklen_t length = sizeof(error);
      if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    } else {
      error = shut_down_.load() ? ECANCELED : ETIMEDOUT;
    }
  }
  if (error == 0 && shut_down_.load()) error = ECANCELED;
  if (error == ETIMEDOUT) {
    return IoStatus::TimedOut("cannot connect to " + where + ": no answer within " +
                              std::to_string(timeout_ms) + " ms");
  }
  if (error != 0) {
    return IoStatus::Error(error, "cannot connect to " + where + ": " + std::strerror(error));
  }
  fcntl(fd_.get(), F_SETFL, flags);
  return IoStatus::Ok();
}

int TcpSocket::WaitForSocket(short events, uint32_t timeout_ms) {
  pollfd waiting[2] = {{fd_.get(), events, 0}, {wake_.fd(), POLLIN, 0}};
  if (clock_->WaitForDescriptors(waiting, 2, timeout_ms) < 0) return -1;
  if (waiting[1].revents != 0) wake_.Clear();
  return waiting[0].revents;
}

bool TcpSocket::WaitUntil(short events, uint32_t deadline_ms) {
  while (!shut_down_.load()) {
    int ready = WaitForSocket(events, MsUntil(clock_, deadline_ms));
    if (ready != 0) return ready > 0;
    if (MsUntil(clock_, deadline_ms) == 0) return false;
  }
  return false;
}

IoStatus TcpSocket::TlsFailure(const std::string& what, int ssl_error) {
  int saved_errno = errno;
  tls_->broken = ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_SSL;
  std::string reason;
  long verify = SSL_get_verify_result(tls_->ssl.get());
  if (verify != X509_V_OK) {
    reason = std::string("the server's certificate was refused: ") +
             X509_verify_cert_error_string(verify);
  } else {
    reason = LastSslErrorText(ssl_error, saved_errno);
  }
  return IoStatus::Error(saved_errno != 0 ? saved_errno : EPROTO, what + ": " + reason);
}

IoStatus TcpSocket::StartTls(const std::string& host, uint32_t timeout_ms) {
  const std::string what = "TLS with " + host + " failed";
  if (!fd_.valid()) return IoStatus::Error(EBADF, what + ": no connection");
  const uint32_t deadline = clock_->UptimeMs() + timeout_ms;
  tls_timeout_ms_ = timeout_ms;
  tls_ = std::make_unique<Tls>();
  ERR_clear_error();
  tls_->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (tls_->ctx == nullptr) {
    tls_.reset();
    return IoStatus::Error(ENOMEM, what + ": " + LastSslErrorText(SSL_ERROR_SSL, 0));
  }
  SSL_CTX* ctx = tls_->ctx.get();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  bool ready = SSL_CTX_set_default_verify_paths(ctx) == 1 &&
               SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
  if (ready) tls_->ssl.reset(SSL_new(ctx));
  SSL* ssl = tls_->ssl.get();
  if (ssl != nullptr) {
    // The name is checked during the handshake. An IP address is compared
    // with the certificate's IP entries and is not sent as the server name.
    if (IsIpLiteral(host)) {
      ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
      ready =
          SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    // The socket keeps its descriptor: SSL_set_fd does not close it.
    ready = ready && SSL_set_fd(ssl, fd_.get()) == 1;
  }
  if (ssl == nullptr || !ready) {
    tls_.reset();
    return IoStatus::Error(EINVAL, what + ": " + LastSslErrorText(SSL_ERROR_SSL, 0));
  }

  // From here on the socket does not block: every wait is a poll bounded by
  // the time-out, and a reader never hangs on a partial TLS record.
  fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  SigpipeGuard guard;
  while (true) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_connect(ssl);
    if (result == 1) return IoStatus::Ok();
    int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) continue;
      tls_->broken = true;
      if (shut_down_.load()) {
        return IoStatus::Cancelled(what + ": the connection has been shut down");
      }
      return IoStatus::TimedOut(what + ": the server did not complete the handshake in time");
    }
    return TlsFailure(what, error);
  }
}

IoStatus TcpSocket::Send(std::string_view bytes) {
  if (!fd_.valid()) return ErrnoStatus(EBADF);
  size_t done = 0;
  if (tls_ == nullptr) {
    while (done < bytes.size()) {
      ssize_t sent = send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno);
      }
      done += static_cast<size_t>(sent);
    }
    return IoStatus::Ok();
  }
  SSL* ssl = tls_->ssl.get();
  SigpipeGuard guard;
  while (done < bytes.size()) {
    ERR_clear_error();
    errno = 0;
    size_t written = 0;
    int result = SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &written);
    if (result == 1) {
      done += written;
      continue;
    }
    int error = SSL_get_error(ssl, result);
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
        WaitUntil(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                  clock_->UptimeMs() + tls_timeout_ms_)) {
      continue;
    }
    int saved_errno = errno;
    tls_->broken = tls_->broken || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL;
    return ErrnoStatus(saved_errno != 0 ? saved_errno : EPROTO);
  }
  return IoStatus::Ok();
}

IoStatus TcpSocket::Receive(char* buffer, size_t length, size_t* received) {
  *received = 0;
  if (!fd_.valid()) return ErrnoStatus(EBADF);
  if (tls_ == nullptr) {
    while (true) {
      ssize_t got = recv(fd_.get(), buffer, length, 0);
      if (got >= 0) {
        *received = static_cast<size_t>(got);
        return IoStatus::Ok();
      }
      if (errno != EINTR) return ErrnoStatus(errno);
    }
  }
  ERR_clear_error();
  errno = 0;
  int result = SSL_read_ex(tls_->ssl.get(), buffer, length, received);
  if (result == 1) return IoStatus::Ok();
  *received = 0;
  int error = SSL_get_error(tls_->ssl.get(), result);
  if (error == SSL_ERROR_ZERO_RETURN) return IoStatus::Ok();
  int saved_errno = errno;
  tls_->broken = tls_->broken || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL;
  return ErrnoStatus(saved_errno != 0 ? saved_errno
                                      : (error == SSL_ERROR_WANT_READ ? EAGAIN : EPROTO));
}

IoStatus TcpSocket::WaitReadable(uint32_t timeout_ms, bool* readable) {
  *readable = false;
  if (!fd_.valid()) return ErrnoStatus(EBADF);
  const uint32_t deadline = clock_->UptimeMs() + timeout_ms;
  while (true) {
    if (tls_ != nullptr && SSL_pending(tls_->ssl.get()) > 0) {
      *readable = true;
      return IoStatus::Ok();
    }
    const int ready = WaitForSocket(POLLIN, MsUntil(clock_, deadline));
    if (ready < 0) return ErrnoStatus(errno);
    // Nothing came in time, or a shutdown woke the wait.
    if (ready == 0) return IoStatus::Ok();
    if (tls_ == nullptr) {
      *readable = true;
      return IoStatus::Ok();
    }
    // Bytes on the wire are not yet data: they may be a partial record or a
    // record without application data (a session ticket). A peek lets OpenSSL
    // take them in without blocking; only decrypted data, a close or an error
    // count as readable.
    ERR_clear_error();
    char byte;
    size_t got = 0;
    int result = SSL_peek_ex(tls_->ssl.get(), &byte, 1, &got);
    if (result == 1) {
      *readable = true;
    } else {
      int error = SSL_get_error(tls_->ssl.get(), result);
      *readable = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
    }
    if (*readable || MsUntil(clock_, deadline) == 0) return IoStatus::Ok();
  }
}

void TcpSocket::Close() {
  if (tls_ != nullptr && !tls_->broken && fd_.valid()) {
    // Sends the close notification without waiting for the server's.
    SigpipeGuard guard;
    ERR_clear_error();
    SSL_shutdown(tls_->ssl.get());
  }
  tls_.reset();
  fd_.reset();
}

void TcpSocket::ShutDown() {
  shut_down_.store(true);
  // Only wakes the owner's waits: a connection that stands is left to its
  // owner, since cutting it under a conversation would lose what the peer
  // still has to take in (a POP3 server resets a session whose QUIT it never
  // read, and forgets its deletions).
  wake_.Notify();
}

}  // namespace vexlo
