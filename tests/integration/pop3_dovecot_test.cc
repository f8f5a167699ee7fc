// The POP3 client against a real Dovecot server on 127.0.0.1 (plain POP3,
// started by scripts/test-services), on the real clock.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "email/pop3_connection.h"
#include "email/pop3_message.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/dovecot_mailbox.h"

namespace vexlo {
namespace {

// A mail of about `bytes` bytes in CR LF lines, none of which begins with a
// dot, so that the server sends it unchanged.
std::string MakeMail(const std::string& subject, size_t bytes) {
  std::string mail = "From: \"Ann Smith\" <ann@example.org>\r\nSubject: " + subject +
                     "\r\nMessage-ID: <" + subject + "@example.org>\r\n\r\n";
  for (int line = 0; mail.size() < bytes; ++line) {
    mail += "line " + std::to_string(line) + " of the body, with some text to fill it up\r\n";
  }
  return mail + "the end\r\n";
}

class Pop3DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = testing::DovecotMailbox::FromEnvironment("POP3", 110, &mailbox_);
    ASSERT_EQ(missing, "");
    mailbox_.Clear();
  }
  Pop3Status Connect(Pop3Connection* connection) {
    return connection->Connect(mailbox_.host, mailbox_.user, mailbox_.password, mailbox_.port);
  }

  testing::DovecotMailbox mailbox_;
  Pop3Connection connection_{RealClock()};
};

TEST_F(Pop3DovecotTest, LogsInAndReadsStatAndList) {
  const std::string first = MakeMail("first", 300);
  const std::string second = MakeMail("second", 5000);
  mailbox_.Deliver(first);
  mailbox_.Deliver(second);

  const Pop3Status login = Connect(&connection_);
  ASSERT_TRUE(login.ok()) << login.text() << login.reply();
  int count = 0;
  int size = 0;
  const Pop3Status stat = connection_.Statistics(&count, &size);
  ASSERT_TRUE(stat.ok()) << stat.text() << stat.reply();
  EXPECT_EQ(count, 2);
  EXPECT_EQ(size, static_cast<int>(first.size() + second.size()));
  ASSERT_TRUE(connection_.List().ok());
  ASSERT_EQ(connection_.message_sizes().size(), 2u);
  // Dovecot lists the mails in the order it found them; both sizes are there.
  uint32_t a = connection_.message_sizes()[0];
  uint32_t b = connection_.message_sizes()[1];
  EXPECT_EQ(a + b, first.size() + second.size());
  EXPECT_TRUE(a == first.size() || a == second.size());
  EXPECT_TRUE(connection_.Disconnect().ok());
}

// A mail larger than a reply may hold comes as its start (TOP): its header
// and first lines, byte-exact.
TEST_F(Pop3DovecotTest, RetrievesSmallMailsWholeAndLargeOnesAsTheirStartByteExact) {
  for (size_t bytes : {size_t{200}, size_t{200 * 1024}, size_t{2 * 1024 * 1024}}) {
    SCOPED_TRACE(bytes);
    mailbox_.Clear();
    const std::string mail = MakeMail("size-" + std::to_string(bytes), bytes);
    mailbox_.Deliver(mail);
    Pop3Connection connection(RealClock());
    const Pop3Status login = Connect(&connection);
    ASSERT_TRUE(login.ok()) << login.text() << login.reply();
    Pop3Message message;
    const Pop3Status retrieved = connection.Retrieve(1, &message);
    ASSERT_TRUE(retrieved.ok()) << retrieved.text();
    if (bytes < kPop3MaxReplyBytes) {
      // The text ends without the CR LF before the closing dot line.
      EXPECT_TRUE(message.whole());
      EXPECT_EQ(message.text().size(), mail.size() - 2);
      EXPECT_TRUE(message.text() == mail.substr(0, mail.size() - 2));
    } else {
      EXPECT_FALSE(message.whole());
      EXPECT_GT(message.text().size(), 1000u);
      EXPECT_LE(message.text().size(), kPop3MaxReplyBytes);
      EXPECT_TRUE(mail.starts_with(message.text()));
    }
    EXPECT_EQ(message.GetSubject(), "size-" + std::to_string(bytes));
    EXPECT_EQ(message.GetFrom(), "\"Ann Smith\" <ann@example.org>");
    EXPECT_TRUE(connection.Disconnect().ok());
  }
}

TEST_F(Pop3DovecotTest, DeleteTakesEffectAtQuit) {
  mailbox_.Deliver(MakeMail("keep", 100));
  mailbox_.Deliver(MakeMail("drop", 100));

  ASSERT_TRUE(Connect(&connection_).ok());
  Pop3Message message;
  ASSERT_TRUE(connection_.Retrieve(2, &message).ok());
  const std::string dropped = message.GetSubject();
  ASSERT_TRUE(connection_.Delete(2).ok());
  EXPECT_EQ(mailbox_.Count(), 2);  // Not before QUIT.
  ASSERT_TRUE(connection_.Disconnect().ok());
  EXPECT_EQ(mailbox_.Count(), 1);

  Pop3Connection again(RealClock());
  ASSERT_TRUE(Connect(&again).ok());
  int count = 0;
  int size = 0;
  ASSERT_TRUE(again.Statistics(&count, &size).ok());
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(again.Retrieve(1, &message).ok());
  EXPECT_NE(message.GetSubject(), dropped);
  EXPECT_TRUE(again.Disconnect().ok());
}

TEST_F(Pop3DovecotTest, WrongPasswordFailsConnectAndSendsQuit) {
  const char* log_path = std::getenv("VEXLO_POP3_LOG");
  ASSERT_NE(log_path, nullptr);
  auto read_log = [&] {
    std::ifstream log(log_path);
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  };
  const size_t log_before = read_log().size();
  const Pop3Status login =
      connection_.Connect(mailbox_.host, mailbox_.user, "wrong", mailbox_.port);
  EXPECT_FALSE(connection_.connected());
  EXPECT_TRUE(login.refused());
  EXPECT_EQ(login.error(), kPop3ErrorNotOk);
  EXPECT_NE(login.reply().find("-ERR"), std::string::npos);
  // Dovecot tells a client that logged out after a failed login from one that
  // just dropped the connection. Its log is written by another process.
  bool logged_out = false;
  for (int wait = 0; wait < 50 && !logged_out; ++wait) {
    std::string log = read_log();
    logged_out = log.size() > log_before && log.find("Aborted login by logging out (auth failed",
                                                     log_before) != std::string::npos;
    if (!logged_out) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(logged_out) << "no QUIT after the failed login in " << log_path;
}

}  // namespace
}  // namespace vexlo
