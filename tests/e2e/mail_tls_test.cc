// The whole gateway with its e-mail bridge: the built program polls a mailbox
// of the test Dovecot server over TLS (port 995, the test CA trusted through
// SSL_CERT_FILE), stores the mail as a row of its default SQLite database and
// sends it to the AT modem simulator on COM1. Real time; the bounds are loose.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "email/pop3_connection.h"
#include "gtest/gtest.h"
#include "tests/fixtures/dovecot_mailbox.h"
#include "tests/fixtures/gateway_program.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::GatewayProgram;
using testing::RunningApp;
using testing::TestDatabase;

constexpr char kNumber[] = "+1555010042";
constexpr char kText[] = "Meeting moved \r\nRoom 4 at three. ";

TEST(MailOverTlsTest, AMailBecomesASentSms) {
  testing::DovecotMailbox mailbox;
  ASSERT_EQ(testing::DovecotMailbox::FromEnvironment("E2E_POP3S", kPop3TlsPort, &mailbox), "");
  const char* ca = std::getenv("VEXLO_POP3S_CA_FILE");
  ASSERT_NE(ca, nullptr) << "the test Dovecot server is missing (run the tests with scripts/test)";
  mailbox.Clear();
  mailbox.Deliver(
      "From: \"Ann Smith\" <ann@example.org>\r\nSubject: Meeting moved SMS:+1-555-0100-42\r\n"
      "Message-ID: <e2e-1@example.org>\r\n\r\nRoom 4 at three.\r\n");

  GatewayProgram program;
  program.WriteConfig([&](GatewayConfig& c) {
    c.pop3_server = mailbox.host;
    c.pop3_port = static_cast<uint32_t>(mailbox.port);
    c.pop3_account = mailbox.user;
    c.pop3_password = mailbox.password;
    c.number_prefix = "SMS:";
    c.use_email_subject = 1;
    c.use_email_content = 1;
  });
  std::unique_ptr<TestDatabase> database = TestDatabase::DefaultOf(program.dir().path());
  RunningApp& app = program.Start({std::string("SSL_CERT_FILE=") + ca});

  // The first tick polls the mailbox and sends what it found.
  auto rows = [&] {
    return database->Rows("select phone, msgbody, status from smsout",
                          {"phone", "msgbody", "status"});
  };
  ASSERT_TRUE(program.WaitUntil(
      [&] { return program.SentCount(kNumber, kText) == 1 && mailbox.Count() == 0; }, seconds(90)))
      << app.output();
  ASSERT_TRUE(program.WaitUntil(
      [&] {
        const std::vector<std::vector<std::string>> now = rows();
        return now.size() == 1 && now[0][2] != "0";
      },
      seconds(30)));
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                        {kNumber, "Meeting moved \r\nRoom 4 at three.", "1"}}));

  EXPECT_EQ(program.Stop(), 0) << app.output();
  EXPECT_EQ(program.Sent().size(), 1u);
  EXPECT_EQ(mailbox.Count(), 0);
  const GatewayConfig saved = program.SavedConfig();
  EXPECT_EQ(saved.sent_count, 1u);
  EXPECT_EQ(saved.failed_count, 0u);
  EXPECT_EQ(saved.received_count, 0u);
  EXPECT_EQ(saved.unsent_count, 0u);
}

}  // namespace
}  // namespace vexlo
