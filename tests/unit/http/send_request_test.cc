/*
 * Tests ParseSendRequest and CountSmsParts on request bodies and message texts. ParseSendRequest
 * turns a JSON body into recipients and text, or names the field at fault with a message.
 * CountSmsParts gives the number of SMS parts a text needs in the GSM 7-bit alphabet or in UCS-2,
 * and -1 for invalid UTF-8. The limits checked are 3 to 20 digits per recipient, at most 100
 * recipients, and at most 32 parts.
 */
#include "http/send_request.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

// Builds a text of known length. For example, Repeat("a", 3) gives "aaa".
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int index = 0; index < times; ++index) out += piece;
  return out;
}

// A recipient may have a single leading plus and 3 to 20 digits. Repeated recipients are dropped,
// keeping the position where each first appeared.
TEST(SendRequestTest, AcceptsOneOrSeveralRecipientsAndDropsDuplicatesInOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> recipients;
    std::string text;
  };
  const Case cases[] = {
      {"one string", R"({"to": "+15551234567", "text": "Hi"})", {"+15551234567"}, "Hi"},
      {"no plus, 3 digits", R"({"text": "x", "to": "112"})", {"112"}, "x"},
      {"20 digits",
       R"({"to": "+12345678901234567890", "text": "x"})",
       {"+12345678901234567890"},
       "x"},
      {"array, duplicates",
       R"({"to": ["+4915", "0711", "+4915", "0711", "999"], "text": "a"})",
       {"+4915", "0711", "999"},
       "a"},
      {"escaped UTF-8 text",
       R"({"to": "123", "text": "\u00e9\ud83d\ude00"})",
       {"123"},
       "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRequest request;
    RequestError error;
    ASSERT_TRUE(ParseSendRequest(c.body, &request, &error)) << error.message;
    EXPECT_EQ(request.recipients, c.recipients);
    EXPECT_EQ(request.text, c.text);
  }
}

TEST(SendRequestTest, RefusesWithTheFieldAtFault) {
  // Builds a JSON array of 101 distinct four-digit numbers, 1000 to 1100, one more than allowed.
  std::string hundred_and_one = "[";
  for (int index = 0; index < 101; ++index) {
    hundred_and_one += (index ? ",\"" : "\"") + std::to_string(1000 + index) + "\"";
  }
  hundred_and_one += "]";
  struct Case {
    std::string body;
    std::string field;
    std::string in_message;  // Part of the message that says what is wrong.
  };
  // An unpaired surrogate escape is refused as bad JSON. Invalid raw bytes are refused as bad
  // UTF-8. Some messages quote the recipient and its 1-based position.
  const Case cases[] = {
      {"", "body", "JSON"},
      {"{\"to\": \"123\", \"text\": \"x\"", "body", "JSON"},
      {"[1]", "body", "object"},
      {"\"text\"", "body", "object"},
      {"{\"to\": \"123\", \"text\": \"\xC3\x28\"}", "body", "UTF-8"},
      {R"({"to": "123", "text": "\ud800"})", "body", "JSON"},
      {R"({"to": "123", "txt": "x"})", "txt", "unknown"},
      {R"({"to": "123", "text": "x", "priority": 1})", "priority", "unknown"},
      {R"({"text": "x"})", "to", "missing"},
      {R"({"to": "", "text": "x"})", "to", "not a phone number"},
      {R"({"to": "12", "text": "x"})", "to", "not a phone number"},
      {R"({"to": "+123456789012345678901", "text": "x"})", "to", "not a phone number"},
      {R"({"to": "+1 555 123", "text": "x"})", "to", "\"+1 555 123\" is not"},
      {R"({"to": "++123", "text": "x"})", "to", "not a phone number"},
      {R"({"to": "123+", "text": "x"})", "to", "not a phone number"},
      {R"({"to": 15551234567, "text": "x"})", "to", "must be"},
      {R"({"to": [], "text": "x"})", "to", "no recipient"},
      {R"({"to": ["123", "456", "45a6"], "text": "x"})", "to", "recipient 3, \"45a6\""},
      {R"({"to": ["123", 456], "text": "x"})", "to", "recipient 2 is not a string"},
      {"{\"to\": " + hundred_and_one + ", \"text\": \"x\"}", "to", "more than 100"},
      {R"({"to": "123"})", "text", "missing"},
      {R"({"to": "123", "text": ""})", "text", "empty"},
      {R"({"to": "123", "text": 5})", "text", "string"},
      {R"({"to": "123", "text": null})", "text", "string"},
      {"{\"to\": \"123\", \"text\": \"" + Repeat("a", 32 * 153 + 1) + "\"}", "text",
       "33 SMS parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    SendRequest request;
    RequestError error;
    ASSERT_FALSE(ParseSendRequest(c.body, &request, &error));
    EXPECT_EQ(error.field, c.field);
    EXPECT_NE(error.message.find(c.in_message), std::string::npos) << error.message;
  }
}

// The exact upper limits are accepted: 100 recipients, and 4896 septets filling 32 parts of 153.
TEST(SendRequestTest, AcceptsAHundredRecipientsAndThirtyTwoParts) {
  std::string to = "[";
  for (int index = 0; index < 100; ++index) {
    to += (index ? ",\"" : "\"") + std::to_string(1000 + index) + "\"";
  }
  to += "]";
  SendRequest request;
  RequestError error;
  ASSERT_TRUE(ParseSendRequest("{\"to\": " + to + ", \"text\": \"" + Repeat("a", 32 * 153) + "\"}",
                               &request, &error))
      << error.message;
  EXPECT_EQ(request.recipients.size(), 100u);
}

TEST(SendRequestTest, CountsPartsInGsmOrUcs2) {
  const std::string euro = "\xE2\x82\xAC";       // Extension table: two septets.
  const std::string e_acute = "\xC3\xA9";        // é: default alphabet.
  const std::string cyrillic = "\xD0\x96";       // Ж: UCS-2.
  const std::string emoji = "\xF0\x9F\x98\x80";  // Beyond the BMP: two units.
  struct Case {
    const char* name;
    std::string text;
    int parts;
  };
  // GSM gives 160 septets in one part, or 153 per part when split (306 = 2 × 153). UCS-2 gives 70
  // units, or 67 per part (134 = 2 × 67). A euro or bracket costs two septets, and an emoji two
  // units.
  const Case cases[] = {
      {"empty", "", 0},
      {"160 GSM", Repeat("a", 160), 1},
      {"161 GSM", Repeat("a", 161), 2},
      {"306 GSM", Repeat("a", 306), 2},
      {"307 GSM", Repeat("a", 307), 3},
      {"GSM accents stay 7-bit", Repeat(e_acute, 160), 1},
      {"Greek capitals stay 7-bit", Repeat("\xCE\x94", 160), 1},
      {"80 euros fill one part", Repeat(euro, 80), 1},
      {"81 euros take two", Repeat(euro, 81), 2},
      // 152 septets and a euro: the escape pair moves whole to part two.
      {"pair not split", Repeat("a", 152) + euro + Repeat("a", 152), 3},
      {"each bracket counts 2", Repeat("{", 80), 1},
      {"a backtick is not GSM", Repeat("a", 69) + "`", 1},
      {"70 UCS-2", Repeat(cyrillic, 70), 1},
      {"71 UCS-2", Repeat(cyrillic, 71), 2},
      {"134 UCS-2", Repeat(cyrillic, 134), 2},
      {"135 UCS-2", Repeat(cyrillic, 135), 3},
      {"35 emoji fill one part", Repeat(emoji, 35), 1},
      {"36 emoji take two", Repeat(emoji, 36), 2},
      // 66 units and an emoji: the surrogate pair moves whole to part two.
      {"surrogates not split", Repeat(cyrillic, 66) + emoji + Repeat(cyrillic, 66), 3},
      {"one Cyrillic letter turns all to UCS-2", Repeat("a", 70) + cyrillic, 2},
      {"lone continuation byte", "a\x80", -1},
      {"overlong slash", "\xC0\xAF", -1},
      {"encoded surrogate", "\xED\xA0\x80", -1},
      {"truncated sequence", "\xE2\x82", -1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountSmsParts(c.text), c.parts);
  }
}

}  // namespace
}  // namespace vexlo
