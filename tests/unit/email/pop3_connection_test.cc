// The POP3 client against scripted servers that misbehave as real ones do
// not (a real Dovecot is in tests/integration/pop3_dovecot_test.cc), on
// virtual time.
#include "email/pop3_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "email/pop3_message.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using Commands = std::vector<std::string>;

// Counts the entries of /proc/self/fd. That total includes "." and ".." and the descriptor opendir
// holds, but only the difference between two calls is used, so these extras cancel.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A connection on a virtual clock of its own to a scripted server whose
// greeting, USER and PASS replies are scripted, for a table's rows.
struct LoginRig {
  // The server runs on the rig's own clock, so each table row starts from a fresh login. The three
  // "+OK" replies answer the greeting, USER and PASS in that order, leaving rows to script only
  // what comes after the login.
  LoginRig() {
    server.Attach(&clock);
    for (int i = 0; i < 3; ++i) server.Reply("+OK\r\n");
  }
  Pop3Status Connect() { return connection.Connect("127.0.0.1", "ann", "secret", server.port()); }

  VirtualClock clock;
  testing::ScriptedPop3Server server;
  // Declared after clock, so the clock exists when the connection takes its address.
  Pop3Connection connection{&clock};
};

class Pop3ConnectionTest : public ::testing::Test {
 protected:
  // Ties the scripted server to the fixture's virtual clock, which all the fixture's tests wait
  // on.
  Pop3ConnectionTest() { server_.Attach(&clock_); }

  // Greeting, USER and PASS accepted with `ok`.
  void ScriptLogin(const std::string& ok = "+OK") {
    // Replies are queued in the order the client reads them: greeting, then USER, then PASS.
    // Passing "+ok" scripts a login in lower case.
    server_.Reply(ok + " ready\r\n");
    server_.Reply(ok + "\r\n");
    server_.Reply(ok + " Logged in.\r\n");
  }
  // STAT (the one List issues) and LIST for the given sizes.
  void ScriptList(const std::vector<int>& sizes, const std::string& ok = "+OK") {
    // STAT's reply gives the count and the summed size, always with a capital "+OK". LIST, which
    // alone takes `ok`, lists "n size" from 1 and ends with ".". For example, sizes {20, 30} give
    // "+OK 2 50", then "1 20" and "2 30".
    int total = 0;
    std::string listing;
    for (size_t i = 0; i < sizes.size(); ++i) {
      total += sizes[i];
      listing += std::to_string(i + 1) + " " + std::to_string(sizes[i]) + "\r\n";
    }
    server_.Reply("+OK " + std::to_string(sizes.size()) + " " + std::to_string(total) + "\r\n");
    server_.Reply(ok + " " + std::to_string(sizes.size()) + " messages:\r\n" + listing + ".\r\n");
  }
  Pop3Status Connect() { return connection_.Connect("127.0.0.1", "ann", "secret", server_.port()); }
  // Virtual milliseconds that `call` took.
  template <typename Call>
  uint32_t Elapsed(Call call) {
    // Unsigned subtraction keeps the difference correct even if UptimeMs wraps around between the
    // two reads.
    uint32_t start = clock_.UptimeMs();
    call();
    return clock_.UptimeMs() - start;
  }

  VirtualClock clock_;
  testing::ScriptedPop3Server server_;
  Pop3Connection connection_{&clock_};
};

// Retrieve first sends STAT and LIST to learn the sizes, and ScriptList answers that STAT in
// capitals, so the command list holds two STATs. Every lower-case reply passes except the later
// explicit STAT's "+ok 1 11", which is refused with the reply kept.
TEST_F(Pop3ConnectionTest, LowerCaseStatusWordPassesEveryReplyButStats) {
  ScriptLogin("+ok");
  ScriptList({11}, "+ok");
  server_.Reply("+ok 11 octets\r\nSubject: hi\r\n.\r\n");
  server_.Reply("+ok deleted\r\n");
  server_.Reply("+ok 1 11\r\n");
  server_.Reply("+ok bye\r\n");

  ASSERT_TRUE(Connect().ok());
  Pop3Message message;
  EXPECT_TRUE(connection_.Retrieve(1, &message).ok());
  EXPECT_EQ(message.text(), "Subject: hi");
  EXPECT_TRUE(connection_.Delete(1).ok());
  int count = 0;
  int size = 0;
  const Pop3Status stat = connection_.Statistics(&count, &size);
  EXPECT_TRUE(stat.refused());
  EXPECT_EQ(stat.reply(), "+ok 1 11");
  EXPECT_TRUE(connection_.Disconnect().ok());
  EXPECT_EQ(server_.commands(), (Commands{"USER ann", "PASS secret", "STAT", "LIST", "RETR 1",
                                          "DELE 1", "STAT", "QUIT"}));
}

// A STAT reply counts only when "+OK" in capitals is followed by two numbers separated by spaces
// or tabs. Anything else yields kPop3ErrorNotOk carrying the raw reply, and on success the count
// is also stored as number_of_mails.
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
    LoginRig rig;
    testing::ScriptedPop3Server& server = rig.server;
    Pop3Connection& connection = rig.connection;
    // Answers the STAT sent by Statistics; the "+OK" after it answers the QUIT that Disconnect
    // sends.
    server.Reply(std::string(c.reply) + "\r\n");
    server.Reply("+OK\r\n");
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()).ok());
    int count = 0;
    int size = 0;
    const Pop3Status status = connection.Statistics(&count, &size);
    EXPECT_EQ(status.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(connection.number_of_mails(), c.count);
    } else {
      EXPECT_EQ(status.error(), kPop3ErrorNotOk);
      EXPECT_EQ(status.reply(), std::string(c.reply));
    }
    connection.Disconnect();
  }
}

// LIST announces 10 bytes, but the reply holds over 200000. The client reads on to the terminating
// "." line rather than stopping at the listed size. The message text leaves out the status line
// and the final CRLF and dot.
TEST_F(Pop3ConnectionTest, RetrReplyLargerThanTheListedSizeArrivesWhole) {
  std::string mail = "Subject: big\r\n\r\n";
  while (mail.size() < 200000) mail += "0123456789abcdefghijklmnopqrstuvwxyz0123456789\r\n";
  mail += "end";
  ScriptLogin();
  ScriptList({10});
  server_.Reply("+OK 10 octets\r\n" + mail + "\r\n.\r\n");
  server_.Reply("+OK\r\n");

  ASSERT_TRUE(Connect().ok());
  Pop3Message message;
  const Pop3Status status = connection_.Retrieve(1, &message);
  ASSERT_TRUE(status.ok()) << status.text();
  EXPECT_EQ(message.text(), mail);
}

TEST_F(Pop3ConnectionTest, NegativeReplyToListOrRetrEndsAtItsStatusLine) {
  // A negative reply is one line: the session stays in step, and the next
  // command is answered as usual.
  for (const char* failing : {"LIST", "RETR"}) {
    SCOPED_TRACE(failing);
    LoginRig rig;
    VirtualClock& clock = rig.clock;
    testing::ScriptedPop3Server& server = rig.server;
    Pop3Connection& connection = rig.connection;
    // Answers STAT. In the RETR case LIST also succeeds, so the "-ERR" lands on RETR; in the LIST
    // case it lands on LIST itself.
    server.Reply("+OK 1 20\r\n");
    if (std::string(failing) == "RETR") server.Reply("+OK 1 messages:\r\n1 20\r\n.\r\n");
    server.Reply("-ERR no such thing\r\n");
    server.Reply("+OK bye\r\n");
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()).ok());
    Pop3Message message;
    uint32_t start = clock.UptimeMs();
    const Pop3Status status = connection.Retrieve(1, &message);
    EXPECT_LT(clock.UptimeMs() - start, 2000u);  // Not by the time-out.
    EXPECT_TRUE(status.refused());
    EXPECT_EQ(status.error(), kPop3ErrorNotOk);
    EXPECT_EQ(status.reply(), "-ERR no such thing");
    // The one-line refusal is consumed whole, so the session stays usable and the QUIT that
    // follows is read normally.
    EXPECT_FALSE(connection.out_of_step());
    EXPECT_FALSE(message.has_text());
    EXPECT_TRUE(connection.Disconnect().ok());
  }
}

// The server sends a status line and part of the body, then closes. Retrieve fails at once with
// ECONNRESET, the status keeps the raw bytes that were read, the message gets no text, and the
// session is marked out of step.
TEST_F(Pop3ConnectionTest, ServerClosingInTheMiddleOfAReplyFailsAndLeavesThePartialText) {
  ScriptLogin();
  ScriptList({300});
  server_.ReplyAndClose("+OK 300 octets\r\nSubject: cut");

  ASSERT_TRUE(Connect().ok());
  Pop3Message message;
  Pop3Status status;
  uint32_t elapsed = Elapsed([&] { status = connection_.Retrieve(1, &message); });
  EXPECT_LT(elapsed, 2000u);  // At once, not by the time-out.
  EXPECT_EQ(status.error(), ECONNRESET);
  EXPECT_EQ(status.reply(), "+OK 300 octets\r\nSubject: cut");
  EXPECT_FALSE(message.has_text());
  EXPECT_TRUE(connection_.out_of_step());
}

TEST_F(Pop3ConnectionTest, SilentServerIsGivenUpAfterTheIdleTimeout) {
  // The loop runs once for the default time-out and once for 30000 ms. For each, the client must
  // give up after more than `timeout` and no more than 250 ms past it.
  for (uint32_t timeout : {kPop3DefaultTimeoutMs, 30000u}) {
    SCOPED_TRACE(timeout);
    VirtualClock clock;
    testing::ScriptedPop3Server server;
    // This connection's server is not attached to a clock, so the sleep hook below steps it. It
    // answers the login, and STAT gets nothing because no reply is scripted for it.
    Pop3Connection connection(&clock);
    // Should the client not give up, the hook ends the wait for it, so a
    // failing test ends too.
    uint32_t guard_at = clock.UptimeMs() + 600000;
    // Each virtual sleep lets the server take one step. Abort fires only if the clock runs 600000
    // ms past the start, far beyond either time-out.
    clock.SetSleepHook([&](uint32_t) {
      server.Step();
      if (clock.UptimeMs() > guard_at) connection.Abort();
    });
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    server.Reply("+OK\r\n");
    connection.SetTimeout(timeout);
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()).ok());
    int count = 0;
    int size = 0;
    uint32_t start = clock.UptimeMs();
    const Pop3Status status = connection.Statistics(&count, &size);
    uint32_t elapsed = clock.UptimeMs() - start;
    EXPECT_GT(elapsed, timeout);
    EXPECT_LE(elapsed, timeout + 250);
    EXPECT_EQ(status.error(), kPop3ErrorTimedOut);
    EXPECT_EQ(status.text(), "no complete reply to STAT in time");
  }
}

// A "-ERR" to PASS makes Connect send QUIT and read its reply before closing. The status is a
// refusal rather than a connection failure, and it keeps the server's line as the reason.
TEST_F(Pop3ConnectionTest, FailedLoginEndsTheSessionWithQuitAndKeepsTheReason) {
  server_.Reply("+OK ready\r\n");
  server_.Reply("+OK\r\n");
  server_.Reply("-ERR [AUTH] Authentication failed.\r\n");
  server_.Reply("+OK Logging out.\r\n");

  const Pop3Status status = Connect();
  EXPECT_FALSE(connection_.connected());
  EXPECT_EQ(server_.commands(), (Commands{"USER ann", "PASS secret", "QUIT"}));
  EXPECT_TRUE(status.refused());
  EXPECT_FALSE(status.no_connection());  // The activity log gets no connection error.
  EXPECT_EQ(status.reply(), "-ERR [AUTH] Authentication failed.");
  EXPECT_EQ(status.error(), kPop3ErrorNotOk);
}

// A 1000-byte account and a 300-byte password go out in full. A body holding a NUL byte and the
// bytes 0xFF and 0x01 arrives byte for byte.
TEST_F(Pop3ConnectionTest, LongCommandsAndBinaryMailPassWhole) {
  const std::string user(1000, 'u');
  const std::string password(300, 'p');
  const std::string mail = std::string("Subject: bytes\r\n\r\nbefore") + '\0' + "after\r\n\xff\x01";
  ScriptLogin();
  ScriptList({static_cast<int>(mail.size())});
  server_.Reply("+OK\r\n" + mail + "\r\n.\r\n");
  server_.Reply("+OK\r\n");

  ASSERT_TRUE(connection_.Connect("127.0.0.1", user, password, server_.port()).ok());
  Pop3Message message;
  ASSERT_TRUE(connection_.Retrieve(1, &message).ok());
  EXPECT_EQ(message.text(), mail);
  EXPECT_TRUE(connection_.Disconnect().ok());
  ASSERT_GE(server_.commands().size(), 2u);
  EXPECT_EQ(server_.commands()[0], "USER " + user);
  EXPECT_EQ(server_.commands()[1], "PASS " + password);
}

// Each case puts CR or LF into the account or the password, which in POP3's line protocol would
// start another command such as "DELE 1". Connect refuses with EINVAL before connecting, so the
// server records no commands at all.
TEST_F(Pop3ConnectionTest, LineBreakInTheAccountOrPasswordIsRefusedBeforeConnecting) {
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"ann\r\nDELE 1", "secret"}, {"ann", "secret\nDELE 1"}, {"ann\r", "secret"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + std::string("|") + c.password);
    const Pop3Status status = connection_.Connect("127.0.0.1", c.user, c.password, server_.port());
    EXPECT_TRUE(status.no_connection());
    EXPECT_EQ(status.error(), EINVAL);
    EXPECT_EQ(status.text(), "the account or the password holds a line break");
  }
  EXPECT_TRUE(server_.commands().empty());
}

TEST_F(Pop3ConnectionTest, MessageNumberOutsideTheSizeListFailsWithoutRetr) {
  ScriptLogin();
  ScriptList({20, 30});
  server_.Reply("+OK\r\nSubject: two\r\n.\r\n");
  server_.Reply("+OK\r\n");

  ASSERT_TRUE(Connect().ok());
  Pop3Message message;
  uint32_t size = 0;
  // Zero, negative, past the two listed, and far past: each fails with EINVAL in both calls and
  // sends nothing. Only RETR 2 goes out, and STAT and LIST run once, so the size list is fetched
  // once and reused.
  for (int n : {0, -1, 3, 1000000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(connection_.GetMessageSize(n, &size).error(), EINVAL);
    EXPECT_EQ(connection_.Retrieve(n, &message).error(), EINVAL);
  }
  EXPECT_TRUE(connection_.GetMessageSize(2, &size).ok());
  EXPECT_EQ(size, 30u);
  EXPECT_TRUE(connection_.Retrieve(2, &message).ok());
  EXPECT_EQ(message.text(), "Subject: two");
  EXPECT_TRUE(connection_.Disconnect().ok());
  EXPECT_EQ(server_.commands(),
            (Commands{"USER ann", "PASS secret", "STAT", "LIST", "RETR 2", "QUIT"}));
}

// Disconnect fails with ENOTCONN and sends nothing, both before any login and after a completed
// disconnect. Only one QUIT appears in the commands.
TEST_F(Pop3ConnectionTest, DisconnectWithoutSessionSendsNothingAndFails) {
  EXPECT_EQ(connection_.Disconnect().error(), ENOTCONN);
  ScriptLogin();
  server_.Reply("+OK bye\r\n");
  ASSERT_TRUE(Connect().ok());
  EXPECT_TRUE(connection_.Disconnect().ok());
  EXPECT_EQ(connection_.Disconnect().error(), ENOTCONN);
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
    // sin_port stays 0, so bind takes any free port, which getsockname then reports. Closing the
    // socket at the end of the block leaves nothing on that port.
    ASSERT_EQ(bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    refused_port = ntohs(address.sin_port);
  }
  // Counted before and after both failing connects: a descriptor left open by either would raise
  // the count.
  int before = OpenDescriptors();
  const Pop3Status refused = connection_.Connect("127.0.0.1", "ann", "secret", refused_port);
  EXPECT_TRUE(refused.no_connection());
  EXPECT_EQ(refused.error(), ECONNREFUSED);
  EXPECT_EQ(refused.text(),
            "cannot connect to 127.0.0.1:" + std::to_string(refused_port) + ": Connection refused");
  // Names under .invalid are reserved so that they never resolve, so this reaches the resolver
  // failure without any network.
  const Pop3Status unresolved = connection_.Connect("no-such-host.invalid", "ann", "secret", 110);
  EXPECT_TRUE(unresolved.no_connection());
  EXPECT_EQ(unresolved.error(), kPop3ErrorUnresolvedHost);
  EXPECT_EQ(unresolved.text(), "cannot resolve the host name no-such-host.invalid");
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(server_.commands().empty());
}

// After a reply that timed out, was cut off or was no POP3 reply, the client
// cannot tell which reply answers which command: it sends nothing but QUIT,
// and reads everything up to the server's close so that QUIT is read.
TEST_F(Pop3ConnectionTest, SessionOutOfStepSendsOnlyQuitAndWaitsForTheClose) {
  // Each case spoils the reply to RETR 1 in a different way. Afterwards DELE fails, STAT fails
  // with ENOTCONN, session_error names the reason, and after RETR the server sees nothing but
  // QUIT.
  struct Case {
    const char* name;
    std::function<void(testing::ScriptedPop3Server&)> reply_to_retr;
    std::string reason;
    bool server_reads_quit = true;  // An endless reply never lets it.
  };
  // In the last case the surplus "+OK" is found waiting before DELE 1 is sent, so DELE never
  // reaches the server. In the endless case the server never gets to read QUIT.
  const Case cases[] = {
      {"late", [](auto& s) { s.ReplyAfter(2500, "+OK\r\nSubject: late\r\n.\r\n"); },
       "no complete reply to RETR 1 in time"},
      {"no status line", [](auto& s) { s.Reply("Subject: where is the status\r\n.\r\n"); },
       "the reply to RETR 1 is not a POP3 status line"},
      {"a status line without end",
       [](auto& s) { s.ReplyEndlessly("+OK", std::string(1000, 'x')); },
       "the reply to RETR 1 is not a POP3 status line", false},
      {"two replies for one command",
       [](auto& s) { s.Reply("+OK\r\nSubject: one\r\n.\r\n+OK\r\n"); },
       "the server sent data that no command asked for before DELE 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRig rig;
    testing::ScriptedPop3Server& server = rig.server;
    Pop3Connection& connection = rig.connection;
    // Answers the STAT and LIST that Retrieve sends before RETR.
    server.Reply("+OK 1 30\r\n");
    server.Reply("+OK\r\n1 30\r\n.\r\n");
    c.reply_to_retr(server);
    // Closing after the QUIT reply gives Disconnect the close it reads up to.
    server.ReplyAndClose("+OK bye\r\n");
    ASSERT_TRUE(connection.Connect("127.0.0.1", "ann", "secret", server.port()).ok());
    Pop3Message message;
    connection.Retrieve(1, &message);
    EXPECT_FALSE(connection.Delete(1).ok());
    int count = 0;
    int size = 0;
    EXPECT_EQ(connection.Statistics(&count, &size).error(), ENOTCONN);
    EXPECT_TRUE(connection.out_of_step());
    EXPECT_EQ(connection.session_error(), c.reason);
    connection.Disconnect();
    Commands expected{"USER ann", "PASS secret", "STAT", "LIST", "RETR 1"};
    if (c.server_reads_quit) expected.push_back("QUIT");
    EXPECT_EQ(server.commands(), expected);
  }
}

// Every reply must end within the time-out from its command: a server that
// sends a byte now and then, never falling silent for the time-out, is
// given up all the same.
TEST_F(Pop3ConnectionTest, TricklingReplyIsGivenUpAtItsDeadline) {
  ScriptLogin();
  ScriptList({40});
  // The reply reaches the client a piece at a time, so the connection never falls silent for the
  // full time-out.
  server_.Trickle("+OK\r\nSubject: slow\r\n\r\nbody\r\n.\r\n", 1500);
  ASSERT_TRUE(Connect().ok());
  uint32_t size = 0;
  ASSERT_TRUE(connection_.GetMessageSize(1, &size).ok());  // STAT and LIST first.
  Pop3Message message;
  uint32_t start = clock_.UptimeMs();
  const Pop3Status status = connection_.Retrieve(1, &message);
  uint32_t elapsed = clock_.UptimeMs() - start;
  // Timed from RETR alone, because GetMessageSize already ran STAT and LIST. The client stops
  // after the default time-out and within 250 ms of it, even though data kept arriving.
  EXPECT_GT(elapsed, kPop3DefaultTimeoutMs);
  EXPECT_LE(elapsed, kPop3DefaultTimeoutMs + 250);
  EXPECT_EQ(connection_.session_error(), "no complete reply to RETR 1 in time");
  EXPECT_EQ(status.error(), kPop3ErrorTimedOut);
}

// The session's limit bounds every wait of it; QUIT is given a short grace.
TEST_F(Pop3ConnectionTest, SessionLimitEndsASlowLogin) {
  // Each reply waits 1500 ms. The greeting fits within the 2500 ms session limit, but the limit
  // runs out while the client waits for USER's reply. PASS is never sent, and QUIT gets only
  // kPop3QuitGraceMs more.
  server_.ReplyAfter(1500, "+OK ready\r\n");
  server_.ReplyAfter(1500, "+OK\r\n");
  server_.ReplyAfter(1500, "+OK\r\n");
  server_.ReplyAfter(1500, "+OK bye\r\n");
  connection_.LimitSession(2500);
  Pop3Status status;
  uint32_t elapsed = Elapsed([&] { status = Connect(); });
  EXPECT_EQ(status.text(), "the session's time ran out during the reply to USER");
  EXPECT_EQ(connection_.session_error(), "the session's time ran out during the reply to USER");
  EXPECT_LE(elapsed, 2500 + kPop3QuitGraceMs + 250);
  EXPECT_EQ(server_.commands(), (Commands{"USER ann", "QUIT"}));
}

// A mail larger than a reply may hold: its start, with TOP, or where the
// server refuses TOP, with RETR, keeping the start and discarding the rest.
TEST_F(Pop3ConnectionTest, LargeMailIsTakenAsItsStart) {
  // The mail is three times kPop3MaxReplyBytes. Message 3 comes back as its head through TOP 3
  // 100. For message 2 the "-ERR" makes the client fall back to RETR and keep the first
  // kPop3MaxReplyBytes. Message 1 goes straight to RETR once TOP has been refused, and whole() is
  // false every time.
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < 3 * kPop3MaxReplyBytes) big += std::string(70, 'y') + "\r\n";
  const int size = static_cast<int>(big.size());
  const std::string top_lines = "Subject: big\r\n\r\n" + std::string(70, 'y');
  ScriptLogin();
  ScriptList({size, size, size});
  server_.Reply("+OK\r\n" + top_lines + "\r\n.\r\n");  // TOP 3
  server_.Reply("-ERR TOP is not here\r\n");             // TOP 2
  server_.Reply("+OK\r\n" + big + "\r\n.\r\n");          // RETR 2
  server_.Reply("+OK\r\n" + big + "\r\n.\r\n");          // RETR 1, no second TOP
  server_.Reply("+OK bye\r\n");
  ASSERT_TRUE(Connect().ok());
  Pop3Message message;
  ASSERT_TRUE(connection_.Retrieve(3, &message).ok());
  EXPECT_EQ(message.text(), top_lines);
  EXPECT_FALSE(message.whole());
  for (int n : {2, 1}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(connection_.Retrieve(n, &message).ok());
    EXPECT_EQ(message.text(), big.substr(0, kPop3MaxReplyBytes));
    EXPECT_FALSE(message.whole());
  }
  EXPECT_TRUE(connection_.Disconnect().ok());
  EXPECT_EQ(server_.commands(),
            (Commands{"USER ann", "PASS secret", "STAT", "LIST", "TOP 3 100", "TOP 2 100",
                      "RETR 2", "RETR 1", "QUIT"}));
}

// The exit aborts the connection from the window thread while the worker
// waits for a server that never answers: the wait ends within the abort's
// grace instead of the 20 s time-out, and the connection stays closed.
TEST(Pop3ConnectionAbortTest, AbortFromAnotherThreadEndsTheWait) {
  // The listener never sends a greeting, so Connect would wait up to the 20 s time-out. An Abort
  // from another thread at 300 ms must end it within 5 s, and a later Connect fails at once with
  // ECANCELED because the abort stays in force.
  testing::SilentListener listener;

  // Runs on the real clock, because the abort comes from a real thread sleeping in real time.
  Pop3Connection connection(RealClock());
  connection.SetTimeout(20000);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection.Abort();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Connect("127.0.0.1", "ann", "secret", listener.port()).ok());
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const Pop3Status again = connection.Connect("127.0.0.1", "ann", "secret", listener.port());
  EXPECT_TRUE(again.no_connection());
  EXPECT_EQ(again.error(), ECANCELED);
}

// The same in a session that stands: the server took the login and falls
// silent at STAT, whose reply may take a minute. The wait, asleep in poll()
// on the real clock, is woken by the abort and ends within its grace.
TEST(Pop3ConnectionAbortTest, AbortFromAnotherThreadEndsAReplyWaitOfAStandingSession) {
  testing::ScriptedPop3Server server;
  for (int i = 0; i < 3; ++i) server.Reply("+OK\r\n");
  std::atomic<bool> serving{true};
  // The server steps on its own thread every 5 ms of real time. Three "+OK" answer the login, and
  // nothing answers STAT.
  std::thread server_thread([&] {
    while (serving.load()) {
      server.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  Pop3Connection connection(RealClock());
  connection.SetTimeout(60000);
  const Pop3Status login = connection.Connect("127.0.0.1", "ann", "secret", server.port());
  EXPECT_TRUE(login.ok()) << login.text();
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  int count = 0;
  int size = 0;
  // Statistics runs only if the login succeeded, so a failed login is reported without waiting on
  // STAT as well.
  const Pop3Status stat = login.ok() ? connection.Statistics(&count, &size) : login;
  const auto took = std::chrono::steady_clock::now() - start;
  aborter.join();
  // Both threads are joined before any check. A std::thread still joinable when it is destroyed
  // calls std::terminate.
  connection.Disconnect();
  serving.store(false);
  server_thread.join();

  // An aborted reply wait reports the same error code and text as a time-out.
  EXPECT_EQ(stat.error(), kPop3ErrorTimedOut);
  EXPECT_EQ(stat.text(), "no complete reply to STAT in time");
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vexlo
