// The TCP socket under the POP3 client: address resolution, the port, and
// the shutdown from another thread.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/name_lookup.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// Connects `socket` to `listener` and returns the server's end; invalid when
// either failed.
FileDescriptor ConnectAndAccept(TcpSocket* socket, const testing::SilentListener& listener) {
  if (!socket->Create().ok() || !socket->Connect("127.0.0.1", listener.port(), 2000).ok()) {
    return FileDescriptor();
  }
  return FileDescriptor(accept(listener.fd(), nullptr, nullptr));
}

TEST(ResolveIpv4Test, ParsesDottedAddressesAndLooksUpEverythingElse) {
  struct Case {
    const char* host;
    bool resolves;
    bool by_name;
    uint32_t address;  // Host byte order.
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, 0x7F000001},
      {"10.1.2.3", true, false, 0x0A010203},
      // inet_addr gives INADDR_NONE for the broadcast address, so it is not
      // taken as a dotted address; the look-up then finds it all the same.
      {"255.255.255.255", true, true, 0xFFFFFFFF},
      {"localhost", true, true, 0x7F000001},
      {"no-such-host.invalid", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    uint32_t address = 0;
    bool by_name = false;
    EXPECT_EQ(ResolveIpv4(c.host, RealClock(), 10000, nullptr, &address, &by_name),
              c.resolves ? LookupResult::kFound : LookupResult::kNotFound);
    EXPECT_EQ(by_name, c.by_name);
    if (c.resolves) {
      EXPECT_EQ(ntohl(address), c.address);
    }
  }
}

TEST(TcpSocketTest, NameThatCannotBeResolvedFailsWithInvalidArgument) {
  TcpSocket socket(RealClock());
  ASSERT_TRUE(socket.Create().ok());
  const IoStatus status = socket.Connect("no-such-host.invalid", 110, 10000);
  EXPECT_EQ(status.error(), kSocketErrorInvalidArgument);
  EXPECT_EQ(status.text(), "cannot resolve the host name no-such-host.invalid");
}

TEST(TcpSocketTest, PortIsTakenModulo65536) {
  testing::SilentListener listener;
  TcpSocket socket(RealClock());
  for (int port : {listener.port() + 65536, listener.port() + 3 * 65536}) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(socket.Create().ok());
    const IoStatus status = socket.Connect("127.0.0.1", port, 2000);
    EXPECT_TRUE(status.ok()) << status.text();
  }
}

// A server whose accept queue is full drops the SYN, as a firewall does that
// drops packets: the kernel would retry for minutes. On the real clock, with
// loose bounds.
TEST(TcpSocketTest, ConnectToAServerThatNeverAnswersEndsWithinTheTimeout) {
  FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener.get(), 0), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Connections that are never accepted fill the queue.
  std::vector<FileDescriptor> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), length);
  }
  usleep(200000);

  TcpSocket socket(RealClock());
  ASSERT_TRUE(socket.Create().ok());
  const auto start = std::chrono::steady_clock::now();
  const IoStatus status = socket.Connect("127.0.0.1", ntohs(address.sin_port), 1000);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(status.timed_out()) << status.text();
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A server that sends a byte of a TLS record now and then would stretch each
// wait of the handshake for ever: the handshake as a whole ends within the
// time-out, before any certificate was seen.
TEST(TcpSocketTest, TlsHandshakeOfATricklingServerEndsWithinTheTimeout) {
  VirtualClock clock;
  testing::ScriptedPop3Server server;
  server.Attach(&clock);
  // A handshake record that announces 16 KiB, one byte every 300 ms.
  server.Trickle("\x16\x03\x03\x40\x00" + std::string(16384, 'A'), 300);
  TcpSocket socket(&clock);
  ASSERT_TRUE(socket.Create().ok());
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.port(), 2000).ok());
  const uint32_t start = clock.UptimeMs();
  const IoStatus status = socket.StartTls("127.0.0.1", 2000);
  const uint32_t took = clock.UptimeMs() - start;
  EXPECT_GE(took, 2000u);
  EXPECT_LE(took, 2100u);
  EXPECT_TRUE(status.timed_out()) << status.text();
  EXPECT_EQ(status.text(),
            "TLS with 127.0.0.1 failed: the server did not complete the handshake in time");
  EXPECT_GT(server.bytes_sent(), 5u);
}

// A look-up that the caller gives up ends at once, and frees what it holds
// when the library's thread is done with it (LeakSanitizer watches).
TEST(ResolveIpv4Test, CancelledLookUpEndsAtOnce) {
  std::atomic<bool> cancel{true};
  uint32_t address = 0;
  EXPECT_EQ(ResolveIpv4("localhost", RealClock(), 10000, &cancel, &address, nullptr),
            LookupResult::kCancelled);
}

TEST(TcpSocketTest, ShutDownEndsAConnectAndRefusesNewSockets) {
  testing::SilentListener listener;
  TcpSocket socket(RealClock());
  ASSERT_TRUE(socket.Create().ok());
  socket.ShutDown();
  EXPECT_TRUE(socket.Connect("127.0.0.1", listener.port(), 2000).cancelled());
  EXPECT_TRUE(socket.Create().cancelled());
}

// A connection that stands keeps working for its owner's last words.
TEST(TcpSocketTest, ShutDownLeavesAStandingConnectionToItsOwner) {
  testing::SilentListener listener;
  TcpSocket socket(RealClock());
  FileDescriptor server = ConnectAndAccept(&socket, listener);
  ASSERT_TRUE(server.valid());
  socket.ShutDown();
  ASSERT_TRUE(socket.Send("QUIT\r\n").ok());
  char bytes[16] = {};
  EXPECT_EQ(recv(server.get(), bytes, sizeof(bytes), 0), 6);
  EXPECT_STREQ(bytes, "QUIT\r\n");
  ASSERT_TRUE(WriteAll(server.get(), "+OK\r\n"));
  // The shutdown's wake-up ends the first wait early, at most.
  bool readable = false;
  for (int i = 0; i < 2 && !readable; ++i) {
    ASSERT_TRUE(socket.WaitReadable(5000, &readable).ok());
  }
  ASSERT_TRUE(readable);
  char reply[8] = {};
  size_t received = 0;
  ASSERT_TRUE(socket.Receive(reply, sizeof(reply), &received).ok());
  EXPECT_EQ(received, 5u);
  EXPECT_TRUE(socket.Create().cancelled());
}

// A wait for data sleeps until data comes, the time is up, or another thread
// shuts the socket down; the wake-up is taken once, so that the waits after
// it sleep again. On the real clock, with loose bounds.
TEST(TcpSocketTest, WaitReadableEndsOnDataOnTheTimeOrOnAShutDown) {
  testing::SilentListener listener;
  TcpSocket socket(RealClock());
  FileDescriptor server = ConnectAndAccept(&socket, listener);
  ASSERT_TRUE(server.valid());
  auto waited = [&socket](uint32_t timeout_ms, bool* readable) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(socket.WaitReadable(timeout_ms, readable).ok());
    return std::chrono::steady_clock::now() - start;
  };
  bool readable = true;
  EXPECT_GE(waited(200, &readable), std::chrono::milliseconds(190));
  EXPECT_FALSE(readable);

  std::thread stopper([&socket] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    socket.ShutDown();
  });
  EXPECT_LT(waited(60000, &readable), std::chrono::seconds(10));
  stopper.join();
  EXPECT_FALSE(readable);
  EXPECT_GE(waited(200, &readable), std::chrono::milliseconds(190));
  EXPECT_FALSE(readable);

  ASSERT_TRUE(WriteAll(server.get(), "+OK\r\n"));
  EXPECT_LT(waited(60000, &readable), std::chrono::seconds(10));
  EXPECT_TRUE(readable);
}

}  // namespace
}  // namespace vexlo
