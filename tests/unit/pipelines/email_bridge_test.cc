// The text rules of the e-mail bridge: what phone number and text a mail
// becomes, by the bridge's settings. No server.
#include "pipelines/email_bridge.h"

#include <string>

#include "email/pop3_message.h"
#include "gtest/gtest.h"

namespace vexlo {
namespace {

// A mail as the client retrieves it: header lines, a blank line, the body
// (its last line end is not part of it).
Pop3Message Mail(const std::string& headers, const std::string& body) {
  Pop3Message mail;
  mail.set_text(headers + "\r\n" + body);
  return mail;
}

BridgeSettings Settings(const std::string& prefix, const std::string& default_number, bool address,
                        bool subject, bool content) {
  BridgeSettings settings;
  settings.number_prefix = prefix;
  settings.default_number = default_number;
  settings.use_email_address = address;
  settings.use_email_subject = subject;
  settings.use_email_content = content;
  return settings;
}

TEST(ComposeMailSmsTest, NumberAndTextByTheRules) {
  const std::string from = "From: \"Ann Smith\" <ann@example.org>\r\n";
  struct Case {
    const char* name;
    Pop3Message mail;
    BridgeSettings settings;
    std::string phone;
    std::string text;
  };
  const Case cases[] = {
      {"the worked example",
       Mail(from + "Subject: Meeting SMS:+4-2-12 x\r\n", "Room 4\r\nBring notes"),
       Settings("SMS:", "555", true, true, true), "+4212",
       "\"Ann Smith\" <ann@example.org>\r\nMeeting \r\nRoom 4\r\nBring notes"},
      {"prefix not in the subject", Mail(from + "Subject: Meeting\r\n", "x"),
       Settings("SMS:", "555", false, true, false), "555", "Meeting\r\n"},
      {"empty prefix: the number starts the subject", Mail("Subject: +44-12 call\r\n", ""),
       Settings("", "555", false, true, false), "+4412", "+44-12 call\r\n"},
      {"empty prefix, a subject that starts with a letter", Mail("Subject: call 44\r\n", ""),
       Settings("", "555", false, false, true), "", ""},
      {"no subject field", Mail(from, "body"), Settings("SMS:", "555", false, true, true), "555",
       "\r\nbody"},
      {"prefix at the start keeps the whole subject", Mail("Subject: SMS:123 call me\r\n", ""),
       Settings("SMS:", "555", false, true, false), "123", "SMS:123 call me\r\n"},
      {"a later '+' ends the number", Mail("Subject: to SMS:+1-2-3+4\r\n", ""),
       Settings("SMS:", "", false, false, false), "+123", ""},
      {"a blank after the prefix: an empty number", Mail("Subject: SMS: 123\r\n", ""),
       Settings("SMS:", "555", false, false, false), "", ""},
      {"quotes", Mail("From: O'Neil\r\nSubject: It's\r\n", "don't"),
       Settings("SMS:", "5'5'5", true, true, true), "555", "O\"Neil\r\nIt\"s\r\ndon\"t"},
      {"two line breaks become one, three two", Mail("Subject: s\r\n", "a\r\n\r\nb\r\n\r\n\r\nc"),
       Settings("SMS:", "1", false, false, true), "1", "a\r\nb\r\n\r\nc"},
      {"a lone CR is a line break, a lone LF stays", Mail("Subject: s\r\n", "a\rb\nc"),
       Settings("SMS:", "1", false, false, true), "1", "a\r\nb\nc"},
      {"a marker in the mail is a line break too", Mail("Subject: s\r\n", "a*#b"),
       Settings("SMS:", "1", false, false, true), "1", "a\r\nb"},
      {"all text options off", Mail(from + "Subject: s\r\n", "body"),
       Settings("SMS:", "1", false, false, false), "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailSms sms = ComposeMailSms(c.mail, c.settings);
    EXPECT_EQ(sms.phone, c.phone);
    EXPECT_EQ(sms.text, c.text);
  }
}

TEST(ComposeMailSmsTest, LongTextIsCutAt230BytesOnACharacterBoundary) {
  const BridgeSettings settings = Settings("SMS:", "1", false, false, true);
  // 229 bytes and then a two-byte character: the character does not fit.
  const std::string body = std::string(229, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(ComposeMailSms(Mail("Subject: s\r\n", body), settings).text, std::string(229, 'a'));
  const std::string exact = std::string(230, 'b') + "c";
  EXPECT_EQ(ComposeMailSms(Mail("Subject: s\r\n", exact), settings).text, std::string(230, 'b'));
}

}  // namespace
}  // namespace vexlo
