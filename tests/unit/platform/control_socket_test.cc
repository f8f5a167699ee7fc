// The bounds of the control channel's reads on virtual time: a peer that
// sends nothing, or no end of line, holds the gateway's window for at most
// the time given, and never makes it keep more than kMaxControlMessage.
#include "platform/control_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// The gateway's end and the peer's end of one connection.
struct Connection {
  Connection() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    gateway = FileDescriptor(ends[0]);
    peer = FileDescriptor(ends[1]);
  }
  // Writes what the socket takes now; the number of bytes.
  size_t Send(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t put = write(peer.get(), bytes.data() + written, bytes.size() - written);
      if (put <= 0) break;
      written += static_cast<size_t>(put);
    }
    return written;
  }

  FileDescriptor gateway;
  FileDescriptor peer;
};

TEST(ControlSocketTest, ALineIsReadWithoutItsEnd) {
  Connection connection;
  ASSERT_EQ(connection.Send("status\nmore"), 11u);
  VirtualClock clock;
  std::string line;
  EXPECT_TRUE(ReadControlLine(connection.gateway.get(), &clock, 1000, &line));
  EXPECT_EQ(line, "status");
}

TEST(ControlSocketTest, APeerThatSendsNoLineIsGivenUpInTime) {
  const struct {
    std::string sent;
    bool close_after;
    int error;
  } cases[] = {
      {"", false, ETIMEDOUT},
      {"sta", false, ETIMEDOUT},
      {"sta", true, EPIPE},
      {std::string(kMaxControlMessage + 1, 'x'), false, EMSGSIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.size());
    Connection connection;
    ASSERT_EQ(connection.Send(c.sent), c.sent.size());
    if (c.close_after) connection.peer.reset();
    VirtualClock clock;
    std::string line;
    errno = 0;
    EXPECT_FALSE(ReadControlLine(connection.gateway.get(), &clock, 1000, &line));
    EXPECT_EQ(errno, c.error);
    EXPECT_LE(clock.UptimeMs(), 1000u);
  }
}

}  // namespace
}  // namespace vexlo
