// POP3 over TLS on port 995 against a real Dovecot server (started by
// scripts/test-services) whose certificates come from a test CA that only this
// program trusts, through SSL_CERT_FILE; on the real clock.
#include <cstdlib>
#include <string>

#include "email/pop3_connection.h"
#include "email/pop3_message.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/dovecot_mailbox.h"

namespace vexlo {
namespace {

class Pop3TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing =
        testing::DovecotMailbox::FromEnvironment("POP3S", kPop3TlsPort, &mailbox_);
    ASSERT_EQ(missing, "");
    const char* ca_file = std::getenv("VEXLO_POP3S_CA_FILE");
    ASSERT_NE(ca_file, nullptr);
    // Set before any connection is made, so the server's certificate is checked against the test
    // CA; the overwrite flag 1 replaces any inherited value.
    setenv("SSL_CERT_FILE", ca_file, 1);
    // Each test starts from an empty mailbox, so the counts it checks come only from its own
    // deliveries.
    mailbox_.Clear();
  }
  // Connect to `host` on port 995 with the mailbox's login.
  Pop3Status ConnectTo(const std::string& host) {
    // The host is passed in on its own, so a test can reach the server under another name while
    // keeping the mailbox's login.
    return connection_.Connect(host, mailbox_.user, mailbox_.password, kPop3TlsPort);
  }

  testing::DovecotMailbox mailbox_;
  Pop3Connection connection_{RealClock()};
};

TEST_F(Pop3TlsTest, LogsInRetrievesAndDeletesOverTls) {
  const std::string mail = "From: ann@example.org\r\nSubject: over TLS\r\n\r\n" +
                           std::string(100000, 'x') + "\r\nend\r\n";
  mailbox_.Deliver(mail);

  const Pop3Status login = ConnectTo(mailbox_.host);
  ASSERT_TRUE(login.ok()) << login.text() << login.reply();
  int count = 0;
  int size = 0;
  ASSERT_TRUE(connection_.Statistics(&count, &size).ok());
  EXPECT_EQ(count, 1);
  Pop3Message message;
  const Pop3Status retrieved = connection_.Retrieve(1, &message);
  ASSERT_TRUE(retrieved.ok()) << retrieved.text();
  // The retrieved text stops before the CR LF that precedes the closing dot line, so the mail is
  // compared without its last two bytes.
  EXPECT_TRUE(message.text() == mail.substr(0, mail.size() - 2));
  EXPECT_EQ(message.GetSubject(), "over TLS");
  ASSERT_TRUE(connection_.Delete(1).ok());
  EXPECT_TRUE(connection_.Disconnect().ok());
  // The delete takes effect only at the QUIT sent by Disconnect, so the count is checked after it.
  EXPECT_EQ(mailbox_.Count(), 0);
}

TEST_F(Pop3TlsTest, RefusedCertificatesFailConnectWithTheReasonInOneLine) {
  const char* wrong_name = std::getenv("VEXLO_POP3S_WRONG_NAME_HOST");
  const char* untrusted = std::getenv("VEXLO_POP3S_UNTRUSTED_HOST");
  ASSERT_NE(wrong_name, nullptr);
  ASSERT_NE(untrusted, nullptr);
  struct Case {
    const char* name;
    std::string host;
    const char* reason;
  };
  // Each host name reaches a server whose certificate fails verification in its own way; `reason`
  // is a fragment of that verification message.
  const Case cases[] = {
      {"certificate for another host name", wrong_name, "IP address mismatch"},
      {"certificate of an untrusted authority", untrusted, "unable to get local issuer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mailbox_.Deliver("Subject: unread\r\n\r\nbody\r\n");
    Pop3Connection connection(RealClock());
    const Pop3Status login =
        connection.Connect(c.host, mailbox_.user, mailbox_.password, kPop3TlsPort);
    EXPECT_FALSE(connection.connected());
    // Before the login: the login never reached the server.
    EXPECT_TRUE(login.no_connection());
    const std::string& reason = login.text();
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.host), std::string::npos) << reason;
    // The reason must fit on one line and must not include a server reply, since none was read.
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_EQ(login.reply(), "");
  }
}

}  // namespace
}  // namespace vexlo
