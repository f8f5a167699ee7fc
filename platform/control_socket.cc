#include "platform/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock.h"

namespace vexlo {
namespace {

// How often the waits below look at the socket again.
constexpr uint32_t kPollStepMs = 10;

sockaddr_un ControlAddress() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kControlSocketName, sizeof(kControlSocketName));
  return address;
}

// Waits on `clock` until `fd` is ready for `events` or `deadline_ms` passed.
bool WaitReady(int fd, short events, Clock* clock, uint32_t deadline_ms) {
  for (;;) {
    pollfd request{fd, events, 0};
    const int ready = poll(&request, 1, 0);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    const uint32_t left = MsUntil(clock, deadline_ms);
    if (left == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    clock->SleepMs(left < kPollStepMs ? left : kPollStepMs);
  }
}

// Reads until `stop_at_line_end` finds a LF, or to the end; bounded in size
// and time.
bool ReadUntil(int fd, Clock* clock, uint32_t timeout_ms, bool stop_at_line_end,
               std::string* text) {
  const uint32_t deadline_ms = clock->UptimeMs() + timeout_ms;
  text->clear();
  char buffer[4096];
  for (;;) {
    if (!WaitReady(fd, POLLIN, clock, deadline_ms)) return false;
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (got == 0) {
      if (!stop_at_line_end) return true;
      errno = EPIPE;
      return false;
    }
    text->append(buffer, static_cast<size_t>(got));
    if (stop_at_line_end) {
      const size_t end = text->find('\n');
      if (end != std::string::npos) {
        text->erase(end);
        return true;
      }
    }
    if (text->size() > kMaxControlMessage) {
      errno = EMSGSIZE;
      return false;
    }
  }
}

}  // namespace

ControlListener::~ControlListener() {
  if (!socket_.valid()) return;
  // Only the socket this listener made: a later gateway's stays.
  struct stat st {};
  if (lstat(kControlSocketName, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    unlink(kControlSocketName);
  }
}

bool ControlListener::Listen() {
  struct stat st {};
  if (lstat(kControlSocketName, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return false;
    }
    unlink(kControlSocketName);
  }
  FileDescriptor listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listening.valid()) return false;
  const sockaddr_un address = ControlAddress();
  if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  // The umask made it the user's alone already; the mode is not left to it.
  if (chmod(kControlSocketName, 0600) != 0 || lstat(kControlSocketName, &st) != 0 ||
      listen(listening.get(), 8) != 0) {
    const int error = errno;
    unlink(kControlSocketName);
    errno = error;
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  socket_ = std::move(listening);
  return true;
}

FileDescriptor ControlListener::AcceptPeer() {
  while (socket_.valid()) {
    FileDescriptor peer(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer.valid()) return FileDescriptor();
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
        (credentials.uid == geteuid() || credentials.uid == 0)) {
      return peer;
    }
    // Another user reached it after all (a mode changed by hand): not
    // answered; the next waiting peer is looked at.
  }
  return FileDescriptor();
}

bool ReadControlLine(int fd, Clock* clock, uint32_t timeout_ms, std::string* line) {
  return ReadUntil(fd, clock, timeout_ms, true, line);
}

bool WriteControlText(int fd, Clock* clock, uint32_t timeout_ms, const std::string& text) {
  const uint32_t deadline_ms = clock->UptimeMs() + timeout_ms;
  size_t written = 0;
  while (written < text.size()) {
    if (!WaitReady(fd, POLLOUT, clock, deadline_ms)) return false;
    const ssize_t put = send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    written += static_cast<size_t>(put);
  }
  return true;
}

bool ControlExchange(const std::string& request, Clock* clock, uint32_t timeout_ms,
                     std::string* reply) {
  const uint32_t deadline_ms = clock->UptimeMs() + timeout_ms;
  FileDescriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.valid()) return false;
  const sockaddr_un address = ControlAddress();
  // A local connect does not wait: it is taken into the backlog, or fails
  // (EAGAIN while the backlog is full).
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
      0) {
    return false;
  }
  if (!WriteControlText(connection.get(), clock, MsUntil(clock, deadline_ms), request + "\n")) {
    return false;
  }
  shutdown(connection.get(), SHUT_WR);
  return ReadUntil(connection.get(), clock, MsUntil(clock, deadline_ms), false, reply);
}

}  // namespace vexlo
