// The mail parser: header fields, the body and Base64, as the e-mail bridge
// reads them.
#include "email/pop3_message.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

using Reader = std::function<std::string(const Pop3Message&)>;

// Subject and Body adapt the message getters to the Reader signature, so each row of a case table
// can name the field it reads.
std::string Subject(const Pop3Message& m) { return m.GetSubject(); }
std::string Body(const Pop3Message& m) { return m.GetBody(); }
// Item binds a field name and a zero-based occurrence index into a Reader. The lambda captures the
// const char* itself, so the text must outlive the Reader; here the names are string literals.
Reader Item(const char* name, int index) {
  return [name, index](const Pop3Message& m) { return m.GetHeaderItem(name, index); };
}

// Each case parses one raw mail and compares one read. Field names match in any case, but only at
// the start of a line with the colon right after the name. Folded lines and tabs become single
// spaces. Only the part before the first blank line is searched.
TEST(Pop3MessageTest, ReadsFieldsAndBodiesAsTheBridgeSeesThem) {
  struct Case {
    const char* name;
    std::string mail;
    Reader read;
    std::string expected;
  };
  // Traced example for the multi-line case: the body "SGVs\r\nbG8gdGhlcmU=" decodes only its first
  // run, "SGVs", which gives "Hel". The second line is never reached. Likewise "SGUAbGxv" decodes
  // to "He", a zero byte, then "llo", and the text ends at the zero byte.
  const Case cases[] = {
      {"field name in lower case", "subject: Hello\r\n\r\nbody", Subject, "Hello"},
      {"field name in capitals", "SUBJECT: Hello\r\n\r\nbody", Subject, "Hello"},
      {"name asked in another case", "Subject: Hello\r\n\r\n", Item("sUbJeCt", 0), "Hello"},
      {"first of two fields", "Subject: first\r\nSubject: second\r\n\r\n", Subject, "first"},
      {"second of two fields", "Subject: first\r\nSubject: second\r\n\r\n", Item("Subject", 1),
       "second"},
      {"no third field", "Subject: first\r\nSubject: second\r\n\r\n", Item("Subject", 2), ""},
      {"the first line matches too", "From: a@example.org\r\nTo: b\r\n\r\n",
       [](const Pop3Message& m) { return m.GetFrom(); }, "a@example.org"},
      {"whole sender value", "To: b\r\nFrom: \"Ann Smith\" <ann@example.org>\r\n\r\n",
       [](const Pop3Message& m) { return m.GetFrom(); }, "\"Ann Smith\" <ann@example.org>"},
      {"name must start a line", "X-Subject: no\r\n\r\n", Subject, ""},
      {"blank before the colon", "Subject : no\r\n\r\n", Subject, ""},
      {"folded subject", "Subject: Meeting\r\n at noon \r\nFrom: a\r\n\r\n", Subject,
       "Meeting at noon"},
      {"folded with a tab", "Subject: Meeting\r\n\tat noon\r\n\r\n", Subject, "Meeting at noon"},
      {"tab inside the value", "Subject:\tA\tB\r\n\r\n", Subject, "A B"},
      {"only the header is searched", "From: a\r\n\r\nSubject: in the body\r\n", Subject, ""},
      {"encoded word at position 0", "Subject: =?utf-8?B?SGVsbG8=?=\r\n\r\n", Subject, "Hello"},
      {"text before the encoded word is dropped", "Subject: Re: =?gb2312?B?xOO6ww==?=\r\n\r\n",
       Subject, "\xc4\xe3\xba\xc3"},
      {"only the first encoded word", "Subject: =?utf-8?B?SGk=?= =?utf-8?B?SG8=?=\r\n\r\n", Subject,
       "Hi"},
      {"?B? at position 0 not decoded", "Subject: ?B?SGVsbG8=?=\r\n\r\n", Subject, "?B?SGVsbG8=?="},
      {"?b? not decoded", "Subject: =?utf-8?b?SGVsbG8=?=\r\n\r\n", Subject, "=?utf-8?b?SGVsbG8=?="},
      {"?Q? not decoded", "Subject: =?utf-8?Q?Hello?=\r\n\r\n", Subject, "=?utf-8?Q?Hello?="},
      {"no blank line: no body", "Subject: x\r\nContent-Transfer-Encoding: base64", Body, ""},
      {"no blank line: all header", "Subject: x\r\nFrom: y",
       [](const Pop3Message& m) { return m.GetHeader(); }, "Subject: x\r\nFrom: y"},
      {"raw body after the first blank line", "Subject: x\r\n\r\nline 1\r\n\r\nline 2",
       [](const Pop3Message& m) { return m.GetRawBody(); }, "line 1\r\n\r\nline 2"},
      {"plain body", "Subject: x\r\n\r\nHello\r\nthere", Body, "Hello\r\nthere"},
      {"base64 body decoded", "Content-Transfer-Encoding: base64\r\n\r\nSGVsbG8=\r\n", Body,
       "Hello"},
      {"BASE64 in capitals not decoded", "Content-Transfer-Encoding: BASE64\r\n\r\nSGVsbG8=", Body,
       "SGVsbG8="},
      {"multi-line base64 decoded up to its first line",
       "Content-Transfer-Encoding: base64\r\n\r\nSGVs\r\nbG8gdGhlcmU=\r\n", Body, "Hel"},
      {"a decoded zero byte ends the text", "Content-Transfer-Encoding: base64\r\n\r\nSGUAbGxv\r\n",
       Body, "He"},
  };
  // SCOPED_TRACE adds the case name to any failure message. A fresh Pop3Message per case means no
  // parse state carries over from the previous mail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3Message message;
    message.set_text(c.mail);
    EXPECT_EQ(c.read(message), c.expected);
  }
}

// The header charset is the text between "=?" and the next "?" of an upper-case B encoded word,
// cut at a "*" language suffix. The body charset is the charset parameter of Content-Type, found
// after other parameters and across a folded line, with blanks around "=" and quotes allowed.
TEST(Pop3MessageTest, NamesTheCharsetsOfTheEncodedWordAndTheBody) {
  struct Case {
    const char* name;
    std::string mail;
    Reader read;
    std::string expected;
  };
  // The field name and the index are fixed, so each case only varies the mail.
  const Reader subject_charset = [](const Pop3Message& m) {
    return m.GetHeaderCharset("Subject", 0);
  };
  const Reader body_charset = [](const Pop3Message& m) { return m.GetBodyCharset(); };
  const Case cases[] = {
      {"the encoded word's", "Subject: Re: =?ISO-8859-1?B?R3L832U=?=\r\n\r\n", subject_charset,
       "ISO-8859-1"},
      {"a language after the charset", "Subject: =?utf-8*de?B?eA==?=\r\n\r\n", subject_charset,
       "utf-8"},
      {"no encoded word", "Subject: plain\r\n\r\n", subject_charset, ""},
      {"a Q word is not decoded, so it names none", "Subject: =?utf-8?Q?x?=\r\n\r\n",
       subject_charset, ""},
      {"the body's", "Content-Type: text/plain; charset=windows-1252\r\n\r\n", body_charset,
       "windows-1252"},
      {"quoted, in any case, after other parameters",
       "content-type: text/plain; format=flowed;\r\n CHARSET = \"utf-8\"\r\n\r\n", body_charset,
       "utf-8"},
      {"a charset word that is no parameter", "Content-Type: text/x-charset=no\r\n\r\n",
       body_charset, ""},
      {"no content type", "Subject: s\r\n\r\n", body_charset, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3Message message;
    message.set_text(c.mail);
    EXPECT_EQ(c.read(message), c.expected);
  }
}

// A default-constructed message has no text, and each getter tested here returns an empty string
// rather than failing.
TEST(Pop3MessageTest, MessageWithoutTextReadsAsEmpty) {
  Pop3Message message;
  EXPECT_FALSE(message.has_text());
  EXPECT_EQ(message.GetSubject(), "");
  EXPECT_EQ(message.GetHeader(), "");
  EXPECT_EQ(message.GetBody(), "");
}

// Decoding skips leading white space and stops at the next white space. Padding or a short last
// group yields fewer bytes. Worked case: "S*Vs" reads as 18, 0, 21 and 44, because "*" counts as
// 0. The bytes are then 18<<2 = 72 ('H'), 21>>2 = 5, and (21&3)<<6 | 44 = 108 ('l').
TEST(Base64DecodeTest, DecodesTheFirstRunOfNonWhiteSpace) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"leading white space skipped", " \t\r\nSGVsbG8=", "Hello"},
      {"rest after a blank ignored", "SGk= SG8=", "Hi"},
      {"two characters of padding", "SGk=", "Hi"},
      {"one character of padding", "SGVsbG8=", "Hello"},
      {"third character '=' gives one byte", "SA==", "H"},
      {"short last group", "SGVsbG8", "Hello"},
      {"outside the alphabet counts as 0", "S*Vs", "H\x05l"},
      {"binary bytes pass", "/+7/", "\xff\xee\xff"},
      {"empty", "", ""},
  };
  // Base64Decode is a free function, so these cases need no message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64Decode(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vexlo
