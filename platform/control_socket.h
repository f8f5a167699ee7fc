// The gateway's control channel: a Unix stream socket in the program
// directory that only the gateway's own user and root can use. One request
// line per connection, one reply, then the connection ends. The socket is
// bound and connected by its name relative to the current directory (the
// program directory), since an absolute path may exceed the 108 bytes of a
// socket address.
#ifndef VEXLO_PLATFORM_CONTROL_SOCKET_H_
#define VEXLO_PLATFORM_CONTROL_SOCKET_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_util.h"

namespace vexlo {

class Clock;

inline constexpr char kControlSocketName[] = "vexlo-sms-server.control";
// The longest request or reply.
inline constexpr size_t kMaxControlMessage = 64 * 1024;

class ControlListener {
 public:
  ControlListener() = default;
  // Removes the socket it made.
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  // Binds kControlSocketName in the current directory, mode 0600. A socket
  // left there by a gateway that ended without removing it is replaced: the
  // caller holds the program directory's lock, so no gateway uses it. False
  // with errno set otherwise (a file of another kind stands there).
  bool Listen();
  // A waiting peer of this process's user or of root, or an invalid
  // descriptor when none waits. Any other peer is closed unanswered.
  FileDescriptor AcceptPeer();
  // Readable while a peer waits; for poll() only. -1 before Listen.
  int fd() const { return socket_.get(); }

 private:
  FileDescriptor socket_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Reads one line (without its LF) from `fd`, waiting on `clock` up to
// `timeout_ms` in all. False on a time-out, an end before the LF, an error,
// or a line longer than kMaxControlMessage.
bool ReadControlLine(int fd, Clock* clock, uint32_t timeout_ms, std::string* line);

// Writes all of `text`, waiting on `clock` up to `timeout_ms` in all.
bool WriteControlText(int fd, Clock* clock, uint32_t timeout_ms, const std::string& text);

// The client's side: sends `request` (one line) to the gateway of the current
// directory and reads its reply to the end, up to `timeout_ms` in all. False
// with errno set: ENOENT or ECONNREFUSED when no gateway listens, EACCES when
// the socket is not this user's, ETIMEDOUT, EMSGSIZE for a reply that is too
// long.
bool ControlExchange(const std::string& request, Clock* clock, uint32_t timeout_ms,
                     std::string* reply);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_CONTROL_SOCKET_H_
