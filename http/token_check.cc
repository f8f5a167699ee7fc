/*
 * Reads the bearer token out of an Authorization header and matches it against the configured
 * tokens by their SHA-256 digests. The constructor hashes each configured secret once. RightsOf
 * hashes the offered token and compares it with every stored digest without stopping early, OR-ing
 * together the rights of any entry that matches.
 */
#include "http/token_check.h"

#include <gnutls/crypto.h>

namespace vexlo {

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  // A header no longer than the scheme, such as "Bearer" alone, is refused, which also makes
  // rest[0] below valid.
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  for (size_t index = 0; index < kScheme.size(); ++index) {
    const char c = authorization[index];
    // Only ASCII capitals are lowered, so "BEARER" and "bearer" both pass.
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kScheme[index]) return std::nullopt;
  }
  std::string_view rest = authorization.substr(kScheme.size());
  if (rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
  const size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  // Keeps the span from the first to the last non-blank, trimming both ends.
  rest = rest.substr(start, rest.find_last_not_of(" \t") - start + 1);
  // One token68; blanks inside mean something else was sent.
  if (rest.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  return rest;
}

TokenCheck::TokenCheck(const std::vector<ApiToken>& tokens) {
  for (const ApiToken& token : tokens) entries_.push_back({Sha256(token.secret), token.rights});
}

TokenCheck::Digest TokenCheck::Sha256(std::string_view bytes) {
  Digest digest{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), digest.data());
  return digest;
}

std::optional<uint32_t> TokenCheck::RightsOf(std::string_view token) const {
  // Digests of equal length hide the secrets' lengths; no branch depends on
  // their bytes.
  const Digest digest = Sha256(token);
  uint32_t rights = 0;
  uint32_t matched = 0;
  for (const Entry& entry : entries_) {
    uint32_t difference = 0;
    for (size_t index = 0; index < digest.size(); ++index) {
      difference |= static_cast<uint32_t>(digest[index] ^ entry.digest[index]);
    }
    // All ones when the digests are equal, else zero.
    const uint32_t equal = ((difference | (0u - difference)) >> 31) - 1u;
    // Two configured tokens with the same secret give the union of their rights.
    rights |= entry.rights & equal;
    matched |= equal;
  }
  if (matched == 0) return std::nullopt;
  return rights;
}

}  // namespace vexlo
