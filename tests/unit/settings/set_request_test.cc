#include "settings/set_request.h"

#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

// Each case must encode to one line free of CR and LF, be recognised as a set request, and decode
// to exactly the pairs it came from, byte for byte, even with raw '%', '=', tabs, line ends,
// multi-byte UTF-8 or bytes that are no valid UTF-8.
TEST(SetRequestTest, EveryValueComesBackByteForByte) {
  const SettingValues cases[] = {
      {{"pin", "1234"}},
      {{"smsc_number", ""}},
      // What would break the line or the pairs: spaces, '=', '%', a line end,
      // a tab; UTF-8 and a high byte that is none.
      {{"db_password", "a b=c%d%25\r\n\t"}, {"poll_interval", "60"}},
      {{"email_content", "请回复 <STATUS>"}, {"pop3_user", std::string("\xff\x7f\x01", 3)}},
      {{"db_connection_string", "Driver=SQLite3;Database=/opt/vexlo/sms.db;"}},
  };
  for (const SettingValues& values : cases) {
    const std::string line = EncodeSetRequest(values);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(IsSetRequest(line));
    SettingValues decoded;
    ASSERT_TRUE(DecodeSetRequest(line, &decoded));
    EXPECT_EQ(decoded, values);
  }
}

// Any line whose first word is "set" counts as a set request even when malformed, while decoding
// must still fail; "setpin=1" is not one because the keyword has to stand on its own.
TEST(SetRequestTest, ALineThatIsNoWellFormedRequestGivesNoValues) {
  const struct {
    const char* line;
    bool is_set;
  } cases[] = {
      {"set", true},         {"set ", true},           {"set pin", true},
      {"set =1", true},      {"set pin=1%", true},     {"set pin=1%4", true},
      {"set pin=%zz", true}, {"set pin=1  x=2", true}, {"set pin=a\tb", true},
      {"set pin=a=b", true}, {"setpin=1", false},      {"status", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsSetRequest(c.line), c.is_set);
    // The output starts with a leftover pair, so the test shows that a failed decode empties it
    // instead of leaving stale or partly decoded pairs behind.
    SettingValues values = {{"left", "over"}};
    EXPECT_FALSE(DecodeSetRequest(c.line, &values));
    EXPECT_TRUE(values.empty());
  }
}

}  // namespace
}  // namespace vexlo
