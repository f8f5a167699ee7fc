/*
 * Tests BearerToken, which takes the token out of an Authorization header value, and TokenCheck,
 * which maps configured secrets to rights bits. A token must match a secret exactly. A secret with
 * no rights still gives a value rather than nullopt.
 */
#include "http/token_check.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

TEST(TokenCheckTest, ReadsOnlyABearerToken) {
  struct Case {
    const char* header;
    std::optional<std::string> token;
  };
  // The scheme is matched in any case and may be followed by any run of blanks or tabs. Trailing
  // blanks are dropped. A missing token, a missing separator, another scheme or a second word all
  // give nullopt.
  const Case cases[] = {
      {"Bearer abc.DEF-123", "abc.DEF-123"},
      {"bearer  abc ", "abc"},
      {"BEARER\tabc", "abc"},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearerabc", std::nullopt},
      {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", std::nullopt},
      {"Bearer abc def", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const auto token = BearerToken(c.header);
    ASSERT_EQ(token.has_value(), c.token.has_value());
    if (token.has_value()) {
      EXPECT_EQ(std::string(*token), *c.token);
    }
  }
}

TEST(TokenCheckTest, GivesTheMatchingTokensRightsOnly) {
  const TokenCheck check({{"send-secret", kApiRightSend},
                          {"read-secret", kApiRightRead},
                          {"both", kApiRightSend | kApiRightRead}});
  EXPECT_EQ(check.RightsOf("send-secret"), kApiRightSend);
  EXPECT_EQ(check.RightsOf("read-secret"), kApiRightRead);
  EXPECT_EQ(check.RightsOf("both"), kApiRightSend | kApiRightRead);
  // Prefixes, extensions and case variants of a secret are other tokens.
  for (const char* wrong :
       {"", "send-secre", "send-secret ", "send-secretx", "SEND-SECRET", "bot"}) {
    EXPECT_EQ(check.RightsOf(wrong), std::nullopt) << wrong;
  }
  // The explicit length of 5 keeps the NUL byte, so an embedded NUL must not be cut off to match
  // "both".
  EXPECT_EQ(check.RightsOf(std::string_view("both\0", 5)), std::nullopt);
}

TEST(TokenCheckTest, ATokenWithNoRightsStillAuthenticates) {
  const TokenCheck check({{"none", 0}});
  // Zero rights is distinct from nullopt. Knowing the token and holding rights are checked
  // separately.
  EXPECT_EQ(check.RightsOf("none"), 0u);
}

}  // namespace
}  // namespace vexlo
