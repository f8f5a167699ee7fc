/*
 * Tests the parsing of the HTTP token list and the extension-setting rows for the HTTP feature.
 * ParseHttpTokens turns whitespace-separated TOKEN:RIGHTS items into HttpToken entries, each with
 * a bit mask of rights. On failure it gives a message that names the item's position.
 * ExtensionSettings rows are found by name with FindExtensionSetting and checked one value at a
 * time with CheckExtensionValue. HttpSettingsOf reads the stored extension values into an
 * HttpSettings, using defaults for anything unset.
 */
#include "config/feature_settings.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_extension.h"
#include "gtest/gtest.h"

namespace vexlo {
namespace {

// It uses each of the four punctuation characters a token may hold, and at 22 characters it sits
// just above the 20-character minimum.
const std::string kTokenA = "k3yA-0123456789_abcd.~";  // 22 characters.
// This token is exactly the 128-character maximum, so the upper bound is shown to be accepted.
const std::string kTokenB(128, 'b');

TEST(HttpTokensTest, ParsesTokensWithTheirRights) {
  const struct {
    std::string text;
    std::vector<HttpToken> tokens;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {kTokenA + ":send", {{kTokenA, kHttpRightSend}}},
      {" " + kTokenA + ":send+read  " + kTokenB + ":admin ",
       {{kTokenA, kHttpRightSend | kHttpRightRead}, {kTokenB, kHttpRightAdmin}}},
      {kTokenA + ":admin+read+send+read",
       {{kTokenA, kHttpRightSend | kHttpRightRead | kHttpRightAdmin}}},
  };
  // Empty and blank text succeed with no tokens. Rights may come in any order and may repeat, and
  // repeats fold into a single OR, as admin+read+send+read does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<HttpToken> tokens;
    std::string why;
    ASSERT_TRUE(ParseHttpTokens(c.text, &tokens, &why)) << why;
    ASSERT_EQ(tokens.size(), c.tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].secret, c.tokens[i].secret);
      EXPECT_EQ(tokens[i].rights, c.tokens[i].rights);
    }
  }
}

TEST(HttpTokensTest, RefusesNamingTheItemButNeverItsToken) {
  std::string seventeen;
  // These are seventeen items of 20 repeated letters, a to q, each valid on its own, so only the
  // limit of 16 can refuse them. That message carries no item number.
  for (int i = 0; i < 17; ++i) seventeen += std::string(20, static_cast<char>('a' + i)) + ":read ";
  const std::string short_token(19, 's');
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {kTokenA, "item 1: must be TOKEN:RIGHTS"},
      {kTokenA + ":send " + short_token + ":send",
       "item 2: the token must be 20 to 128 characters of A-Z a-z 0-9 . _ ~ -"},
      {std::string(129, 'x') + ":send",
       "item 1: the token must be 20 to 128 characters of A-Z a-z 0-9 . _ ~ -"},
      {"k3yA/0123456789abcdefg:send",
       "item 1: the token must be 20 to 128 characters of A-Z a-z 0-9 . _ ~ -"},
      {kTokenA + ":", "item 1: the rights must be send, read or admin, joined by +"},
      {kTokenA + ":send+", "item 1: the rights must be send, read or admin, joined by +"},
      {kTokenA + ":Send", "item 1: the rights must be send, read or admin, joined by +"},
      {kTokenA + ":write", "item 1: the rights must be send, read or admin, joined by +"},
      {kTokenA + ":send " + kTokenB + ":read " + kTokenA + ":admin",
       "item 3: the token is given twice"},
      {seventeen, "must hold at most 16 tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<HttpToken> tokens;
    std::string why;
    EXPECT_FALSE(ParseHttpTokens(c.text, &tokens, &why));
    EXPECT_EQ(why, c.why);
    // A failure leaves the output empty even when earlier items parsed, as in the case where item
    // 1 is valid and item 2 is refused.
    EXPECT_TRUE(tokens.empty());
  }
}

TEST(HttpSettingsTest, RowsCheckTheAddressAndTheTokens) {
  const auto rows = ExtensionSettings();
  const struct {
    const char* name;
    std::string value;
    bool taken;
  } cases[] = {
      {"http_address", "0.0.0.0", true},
      {"http_address", "::1", true},
      {"http_address", "fe80::1:2", true},
      {"http_address", "localhost", false},
      {"http_address", "127.0.0.256", false},
      {"http_address", "", false},
      {"http_tokens", kTokenA + ":send", true},
      {"http_tokens", "short:send", false},
      {"http_port", "65535", true},
      {"http_port", "65536", false},
      {"api_inbox_script", "", false},
  };
  // Only numeric IPv4 and IPv6 addresses pass: a host name, an octet of 256 and empty text are
  // refused. The port bound is 65535, and a short token fails here just as it does in
  // ParseHttpTokens.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const int row = FindExtensionSetting(rows, c.name);
    // The ASSERT stops a case before a negative index could be used to read rows.
    ASSERT_GE(row, 0);
    std::string why;
    EXPECT_EQ(CheckExtensionValue(rows[static_cast<size_t>(row)], c.value, &why), c.taken) << why;
  }
  // The token row is marked secret, and its value is still checked like any other.
  EXPECT_TRUE(rows[static_cast<size_t>(FindExtensionSetting(rows, "http_tokens"))].secret);
}

TEST(HttpSettingsTest, OffByDefaultAndReadFromTheExtension) {
  GatewayConfig config;
  HttpSettings settings = HttpSettingsOf(config);
  // Port 0 is the off state the test name refers to, and each script falls back to its default
  // constant.
  EXPECT_EQ(settings.port, 0);
  EXPECT_EQ(settings.address, "127.0.0.1");
  EXPECT_TRUE(settings.tokens.empty());
  EXPECT_EQ(settings.tls_certificate, "");
  EXPECT_EQ(settings.insert_script, kDefaultApiInsertScript);
  EXPECT_EQ(settings.state_script, kDefaultApiStateScript);
  EXPECT_EQ(settings.inbox_script, kDefaultApiInboxScript);

  SetExtensionValue(&config.extension, "http_port", "8080");
  SetExtensionValue(&config.extension, "http_address", "::");
  SetExtensionValue(&config.extension, "http_tokens", kTokenA + ":send+read");
  SetExtensionValue(&config.extension, "http_tls_key", "/etc/vexlo/key.pem");
  // HttpSettingsOf returns a snapshot, so it is called again to see the values just set on the
  // extension.
  settings = HttpSettingsOf(config);
  EXPECT_EQ(settings.port, 8080);
  EXPECT_EQ(settings.address, "::");
  ASSERT_EQ(settings.tokens.size(), 1u);
  EXPECT_EQ(settings.tokens[0].rights, kHttpRightSend | kHttpRightRead);
  EXPECT_EQ(settings.tls_key, "/etc/vexlo/key.pem");
}

}  // namespace
}  // namespace vexlo
