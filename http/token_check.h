// Bearer tokens: the Authorization header read, and the token compared with
// every configured one in constant time.
#ifndef VEXLO_HTTP_TOKEN_CHECK_H_
#define VEXLO_HTTP_TOKEN_CHECK_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "api/api_port.h"

namespace vexlo {

// The token of "Bearer <token>" (the scheme in any case, blanks around the
// token allowed); nullopt for any other header or an empty token.
std::optional<std::string_view> BearerToken(std::string_view authorization);

class TokenCheck {
 public:
  // Keeps only the tokens' SHA-256 digests and rights.
  explicit TokenCheck(const std::vector<ApiToken>& tokens);

  // The rights of the configured token equal to `token`; nullopt when none
  // is. Takes the same time whichever token matches, if any: the digests are
  // compared whole, all of them.
  std::optional<uint32_t> RightsOf(std::string_view token) const;

 private:
  using Digest = std::array<uint8_t, 32>;
  static Digest Sha256(std::string_view bytes);

  struct Entry {
    Digest digest;
    uint32_t rights;
  };
  std::vector<Entry> entries_;
};

}  // namespace vexlo

#endif  // VEXLO_HTTP_TOKEN_CHECK_H_
