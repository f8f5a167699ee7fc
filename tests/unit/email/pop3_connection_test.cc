// The POP3 client against scripted servers that misbehave as real ones do
// not (a real Dovecot is in tests/integration/pop3_dovecot_test.cc), on
// virtual time.
#include "email/pop3_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "email/pop3_message.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/silent_listener.h"

namespace vexlo {
namespace {

using Commands = std::vector<std::string>;

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

class Pop3ConnectionTest : public ::testing::Test {
 protected:
  Pop3ConnectionTest() { server_.Attach(&clock_); }

  // Greeting, USER and PASS accepted with `ok`.
  void ScriptLogin(const std::string& ok = "+OK") {
    server_.Reply(ok + " ready\r\n");
    server_.Reply(ok + "\r\n");
    server_.Reply(ok + " Logged in.\r\n");
  }
  // STAT (the one List issues) and LIST for the given sizes.
  void ScriptList(const std::vector<int>& sizes, const std::string& ok = "+OK") {
    int total = 0;
    std::string listing;
    for (size_t i = 0; i < sizes.size(); ++i) {
      total += sizes[i];
      listing += std::to_string(i + 1) + " " + std::to_string(sizes[i]) + "\r\n";
    }
    server_.Reply("+OK " + std::to_string(sizes.size()) + " " + std::to_string(total) + "\r\n");
    server_.Reply(ok + " " + std::to_string(sizes.size()) + " messages:\r\n" + listing + ".\r\n");
  }
  bool Connect() { return connection_.Connect("127.0.0.1", "ann", "secret", server_.port()); }
  // Virtual milliseconds that `call` took.
  template <typename Call>
  uint32_t Elapsed(Call call) {
    uint32_t start = clock_.UptimeMs();
    call();
    return clock_.UptimeMs() - start;
  }

  VirtualClock clock_;
  testing::ScriptedPop3Server server_;
  Pop3Connection connection_{&clock_};
};

TEST_F(Pop3ConnectionTest, LowerCaseStatusWordPassesEveryReplyButStats) {
  ScriptLogin("+ok");
  ScriptList({11}, "+ok");
  server_.Reply("+ok 11 octets\r\nSubject: hi\r\n.\r\n");
  server_.Reply("+ok deleted\r\n");
  server_.Reply("+ok 1 11\r\n");
  server_.Reply("+ok bye\r\n");

  ASSERT_TRUE(Connect());
  Pop3Message message;
  EXPECT_TRUE(connection_.Retrieve(1, &message));
  EXPECT_EQ(message.text(), "Subject: hi");
  EXPECT_TRUE(connection_.Delete(1));
  int count = 0;
  int size = 0;
  EXPECT_FALSE(connection_.Statistics(&count, &size));
  EXPECT_TRUE(connection_.Disconnect());
  EXPECT_EQ(server_.commands(), (Commands{"USER ann", "PASS secret", "STAT", "LIST", "RETR 1",
                                          "DELE 1", "STAT", "QUIT"}));
}

TEST_F(Pop3ConnectionTest, StatNeedsTwoNumbersAfterAnOkInCapitals) {
  struct Case {
    const char* reply;
    bool ok;
    int count;
    int size;
  };
  const Case cases[] = {
      {"+OK 3 4211", true, 3, 4211}, {"+OK\t3\t4211", true, 3, 4211}, {"+OK 3", false, 0, 0},
      {"+OK", false, 0, 0},          {"+ok 3 4211", false, 0, 0},     {"-ERR 3 4211", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    VirtualClock clock;
    testing::ScriptedPop3Server server;
    server.Attach(&clock);
    Pop3Connection connection(&clock);
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    server.Reply(std::string(c.reply) + "\r\n");
    server.Reply("+OK\r\n");
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()));
    int count = 0;
    int size = 0;
    EXPECT_EQ(connection.Statistics(&count, &size), c.ok);
    if (c.ok) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(connection.number_of_mails(), c.count);
    }
    connection.Disconnect();
  }
}

TEST_F(Pop3ConnectionTest, RetrReplyLargerThanTheListedSizeArrivesWhole) {
  std::string mail = "Subject: big\r\n\r\n";
  while (mail.size() < 200000) mail += "0123456789abcdefghijklmnopqrstuvwxyz0123456789\r\n";
  mail += "end";
  ScriptLogin();
  ScriptList({10});
  server_.Reply("+OK 10 octets\r\n" + mail + "\r\n.\r\n");
  server_.Reply("+OK\r\n");

  ASSERT_TRUE(Connect());
  Pop3Message message;
  ASSERT_TRUE(connection_.Retrieve(1, &message)) << connection_.last_error();
  EXPECT_EQ(message.text(), mail);
}

TEST_F(Pop3ConnectionTest, NegativeReplyToListOrRetrFailsAfterTheIdleTimeout) {
  // A negative reply is one line: the reader waits for the end of a listing
  // that never comes.
  for (const char* failing : {"LIST", "RETR"}) {
    SCOPED_TRACE(failing);
    VirtualClock clock;
    testing::ScriptedPop3Server server;
    server.Attach(&clock);
    Pop3Connection connection(&clock);
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    server.Reply("+OK 1 20\r\n");
    if (std::string(failing) == "LIST") {
      server.Reply("-ERR no listing\r\n");
    } else {
      server.Reply("+OK 1 messages:\r\n1 20\r\n.\r\n");
      server.Reply("-ERR no listing\r\n");
    }
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()));
    Pop3Message message;
    uint32_t start = clock.UptimeMs();
    EXPECT_FALSE(connection.Retrieve(1, &message));
    uint32_t elapsed = clock.UptimeMs() - start;
    // Each reply, the negative one included, reached the client after one
    // 250 ms turn of the server; the idle time-out counts from the last.
    uint32_t earlier = std::string(failing) == "LIST" ? 500 : 750;
    EXPECT_GT(elapsed, earlier + 2000);
    EXPECT_LE(elapsed, earlier + 2250);
    EXPECT_EQ(connection.last_error(), kPop3ErrorTimedOut);
    EXPECT_EQ(connection.last_command_response(), "-ERR no listing\r\n");
    EXPECT_FALSE(message.has_text());
  }
}

TEST_F(Pop3ConnectionTest, ServerClosingInTheMiddleOfAReplyFailsAndLeavesThePartialText) {
  ScriptLogin();
  ScriptList({300});
  server_.ReplyAndClose("+OK 300 octets\r\nSubject: cut");

  ASSERT_TRUE(Connect());
  Pop3Message message;
  uint32_t elapsed = Elapsed([&] { EXPECT_FALSE(connection_.Retrieve(1, &message)); });
  EXPECT_LT(elapsed, 2000u);  // At once, not by the time-out.
  EXPECT_EQ(connection_.last_command_response(), "+OK 300 octets\r\nSubject: cut");
  EXPECT_FALSE(message.has_text());
}

TEST_F(Pop3ConnectionTest, SilentServerIsGivenUpAfterTheIdleTimeout) {
  for (uint32_t timeout : {kPop3DefaultTimeoutMs, 30000u}) {
    SCOPED_TRACE(timeout);
    VirtualClock clock;
    testing::ScriptedPop3Server server;
    Pop3Connection connection(&clock);
    // Should the client not give up, the hook ends the wait for it, so a
    // failing test ends too.
    uint32_t guard_at = clock.UptimeMs() + 600000;
    clock.SetSleepHook([&](uint32_t) {
      server.Step();
      if (clock.UptimeMs() > guard_at) connection.Abort();
    });
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    connection.SetTimeout(timeout);
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()));
    int count = 0;
    int size = 0;
    uint32_t start = clock.UptimeMs();
    EXPECT_FALSE(connection.Statistics(&count, &size));
    uint32_t elapsed = clock.UptimeMs() - start;
    EXPECT_GT(elapsed, timeout);
    EXPECT_LE(elapsed, timeout + 250);
    EXPECT_EQ(connection.last_error(), kPop3ErrorTimedOut);
  }
}

TEST_F(Pop3ConnectionTest, FailedLoginEndsTheSessionWithQuitAndKeepsTheReason) {
  server_.Reply("+OK ready\r\n");
  server_.Reply("+OK\r\n");
  server_.Reply("-ERR [AUTH] Authentication failed.\r\n");
  server_.Reply("+OK Logging out.\r\n");

  EXPECT_FALSE(Connect());
  EXPECT_FALSE(connection_.connected());
  EXPECT_EQ(server_.commands(), (Commands{"USER ann", "PASS secret", "QUIT"}));
  EXPECT_EQ(connection_.last_command_response(), "-ERR [AUTH] Authentication failed.");
  EXPECT_EQ(connection_.last_error(), kPop3ErrorNotOk);
}

TEST_F(Pop3ConnectionTest, LongCommandsAndBinaryMailPassWhole) {
  const std::string user(1000, 'u');
  const std::string password(300, 'p');
  const std::string mail = std::string("Subject: bytes\r\n\r\nbefore") + '\0' + "after\r\n\xff\x01";
  ScriptLogin();
  ScriptList({static_cast<int>(mail.size())});
  server_.Reply("+OK\r\n" + mail + "\r\n.\r\n");
  server_.Reply("+OK\r\n");

  ASSERT_TRUE(connection_.Connect("127.0.0.1", user, password, server_.port()));
  Pop3Message message;
  ASSERT_TRUE(connection_.Retrieve(1, &message));
  EXPECT_EQ(message.text(), mail);
  EXPECT_TRUE(connection_.Disconnect());
  ASSERT_GE(server_.commands().size(), 2u);
  EXPECT_EQ(server_.commands()[0], "USER " + user);
  EXPECT_EQ(server_.commands()[1], "PASS " + password);
}

TEST_F(Pop3ConnectionTest, LineBreakInTheAccountOrPasswordIsRefusedBeforeConnecting) {
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"ann\r\nDELE 1", "secret"}, {"ann", "secret\nDELE 1"}, {"ann\r", "secret"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + std::string("|") + c.password);
    EXPECT_FALSE(connection_.Connect("127.0.0.1", c.user, c.password, server_.port()));
    EXPECT_EQ(connection_.last_error(), EINVAL);
    EXPECT_FALSE(connection_.connection_error().empty());
  }
  EXPECT_TRUE(server_.commands().empty());
}

TEST_F(Pop3ConnectionTest, MessageNumberOutsideTheSizeListFailsWithoutRetr) {
  ScriptLogin();
  ScriptList({20, 30});
  server_.Reply("+OK\r\nSubject: two\r\n.\r\n");
  server_.Reply("+OK\r\n");

  ASSERT_TRUE(Connect());
  Pop3Message message;
  uint32_t size = 0;
  for (int n : {0, -1, 3, 1000000}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(connection_.GetMessageSize(n, &size));
    EXPECT_FALSE(connection_.Retrieve(n, &message));
  }
  EXPECT_TRUE(connection_.GetMessageSize(2, &size));
  EXPECT_EQ(size, 30u);
  EXPECT_TRUE(connection_.Retrieve(2, &message));
  EXPECT_EQ(message.text(), "Subject: two");
  EXPECT_TRUE(connection_.Disconnect());
  EXPECT_EQ(server_.commands(),
            (Commands{"USER ann", "PASS secret", "STAT", "LIST", "RETR 2", "QUIT"}));
}

TEST_F(Pop3ConnectionTest, DisconnectWithoutSessionSendsNothingAndFails) {
  EXPECT_FALSE(connection_.Disconnect());
  ScriptLogin();
  server_.Reply("+OK bye\r\n");
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(connection_.Disconnect());
  EXPECT_FALSE(connection_.Disconnect());
  EXPECT_EQ(server_.commands(), (Commands{"USER ann", "PASS secret", "QUIT"}));
}

TEST_F(Pop3ConnectionTest, FailedConnectLeavesNoOpenDescriptor) {
  // A port that nobody listens on: bound once, then closed.
  int refused_port = 0;
  {
    FileDescriptor probe(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    refused_port = ntohs(address.sin_port);
  }
  int before = OpenDescriptors();
  EXPECT_FALSE(connection_.Connect("127.0.0.1", "ann", "secret", refused_port));
  EXPECT_FALSE(connection_.connection_error().empty());
  EXPECT_FALSE(connection_.Connect("no-such-host.invalid", "ann", "secret", 110));
  EXPECT_EQ(connection_.last_error(), kPop3ErrorUnresolvedHost);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(server_.commands().empty());
}

// The exit aborts the connection from the window thread while the worker
// waits for a server that never answers: the wait ends within the abort's
// grace instead of the 20 s time-out, and the connection stays closed.
TEST(Pop3ConnectionAbortTest, AbortFromAnotherThreadEndsTheWait) {
  testing::SilentListener listener;

  Pop3Connection connection(RealClock());
  connection.SetTimeout(20000);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection.Abort();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Connect("127.0.0.1", "ann", "secret", listener.port()));
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(connection.Connect("127.0.0.1", "ann", "secret", listener.port()));
}

}  // namespace
}  // namespace vexlo
