/*
 * Turns the stored extension rows into the structs each feature reads, and parses the HTTP token
 * list. Each *SettingsOf function looks its rows up by name. A flag compares the stored text with
 * "1", and a number goes through ExtensionInteger's clamp and is scaled to seconds where the
 * struct wants seconds. ParseHttpTokens splits the text on spaces and checks each TOKEN:RIGHTS
 * item through ParseHttpToken. It hands back either every token or none, so a bad list never
 * yields a partial set.
 */
#include "config/feature_settings.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "config/config.h"

namespace vexlo {
namespace {

constexpr size_t kMinTokenLength = 20;
constexpr size_t kMaxTokenLength = 128;

// These characters do not include the colon, so a secret can never hold the colon that separates
// it from its rights.
bool IsTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

// 0 marks an unknown name, including the empty one that "tok:" or "send++read" produces, and the
// caller refuses the item for it.
uint32_t RightNamed(std::string_view name) {
  if (name == "send") return kHttpRightSend;
  if (name == "read") return kHttpRightRead;
  if (name == "admin") return kHttpRightAdmin;
  return 0;
}

// Why the item `place` (from 1) is refused, or "" when it is a token.
std::string ParseHttpToken(std::string_view item, size_t place, HttpToken* token) {
  const std::string where = "item " + std::to_string(place) + ": ";
  const size_t colon = item.rfind(':');
  if (colon == std::string_view::npos) return where + "must be TOKEN:RIGHTS";
  const std::string_view secret = item.substr(0, colon);
  if (secret.size() < kMinTokenLength || secret.size() > kMaxTokenLength ||
      !std::all_of(secret.begin(), secret.end(), IsTokenCharacter)) {
    return where + "the token must be 20 to 128 characters of A-Z a-z 0-9 . _ ~ -";
  }
  token->secret = std::string(secret);
  token->rights = 0;
  std::string_view rights = item.substr(colon + 1);
  for (;;) {
    const size_t plus = rights.find('+');
    const std::string_view name = rights.substr(0, plus);
    const uint32_t right = RightNamed(name);
    if (right == 0) return where + "the rights must be send, read or admin, joined by +";
    // Naming a right twice, as in send+send, only sets its bit again.
    token->rights |= right;
    if (plus == std::string_view::npos) break;
    rights.remove_prefix(plus + 1);
  }
  return "";
}

}  // namespace

bool ParseHttpTokens(const std::string& text, std::vector<HttpToken>* tokens, std::string* why) {
  tokens->clear();
  // Keyed by secret alone, so the same token listed twice with different rights is still refused.
  std::set<std::string> seen;
  size_t at = 0;
  for (;;) {
    // Only spaces separate items, and runs of them are skipped. Text of only spaces yields no
    // tokens and returns true.
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const size_t end = std::min(text.find(' ', at), text.size());
    HttpToken token;
    std::string refused =
        ParseHttpToken(std::string_view(text).substr(at, end - at), tokens->size() + 1, &token);
    if (refused.empty() && !seen.insert(token.secret).second) {
      refused = "item " + std::to_string(tokens->size() + 1) + ": the token is given twice";
    }
    // Checked before the push, so a 17th valid item is refused while 16 tokens are held.
    if (refused.empty() && tokens->size() == kMaxHttpTokens) {
      refused = "must hold at most " + std::to_string(kMaxHttpTokens) + " tokens";
    }
    if (!refused.empty()) {
      // Cleared so that a caller that ignores the false result still gets no tokens.
      tokens->clear();
      *why = refused;
      return false;
    }
    tokens->push_back(std::move(token));
    at = end;
  }
  return true;
}

DeliverySettings DeliverySettingsOf(const GatewayConfig& config) {
  DeliverySettings settings;
  // Only exactly "1" turns reports on. The stored word is not clamped here, so any other number
  // reads as off.
  settings.enabled = ExtensionValue(config.extension, "delivery_reports") == "1";
  // The clamped hours times 3600: the default of 48 gives 172800 seconds.
  settings.timeout_s = ExtensionInteger(config.extension, "delivery_report_hours") * 3600;
  settings.pushed = ExtensionValue(config.extension, "delivery_report_route") == "pushed";
  settings.report_script = ExtensionValue(config.extension, "report_script");
  return settings;
}

JoinSettings JoinSettingsOf(const GatewayConfig& config) {
  JoinSettings settings;
  settings.enabled = ExtensionValue(config.extension, "join_long_messages") == "1";
  // The default of 30 minutes gives 1800 seconds.
  settings.timeout_s = ExtensionInteger(config.extension, "join_timeout_minutes") * 60;
  return settings;
}

WatchSettings WatchSettingsOf(const GatewayConfig& config) {
  WatchSettings settings;
  settings.no_network_minutes = ExtensionInteger(config.extension, "no_network_warning_minutes");
  settings.stalled_minutes = ExtensionInteger(config.extension, "stalled_warning_minutes");
  settings.reset_after_failures = ExtensionInteger(config.extension, "modem_reset_after_failures");
  return settings;
}

HttpSettings HttpSettingsOf(const GatewayConfig& config) {
  HttpSettings settings;
  // The clamp to 0..65535 makes the cast to int lossless.
  settings.port = static_cast<int>(ExtensionInteger(config.extension, "http_port"));
  settings.address = ExtensionValue(config.extension, "http_address");
  std::string why;
  // The reason for a refusal is dropped here; a refused list yields no tokens at all.
  if (!ParseHttpTokens(ExtensionValue(config.extension, "http_tokens"), &settings.tokens, &why)) {
    settings.tokens.clear();
  }
  settings.tls_certificate = ExtensionValue(config.extension, "http_tls_certificate");
  settings.tls_key = ExtensionValue(config.extension, "http_tls_key");
  settings.insert_script = ExtensionValue(config.extension, "api_insert_script");
  settings.state_script = ExtensionValue(config.extension, "api_state_script");
  settings.inbox_script = ExtensionValue(config.extension, "api_inbox_script");
  return settings;
}

}  // namespace vexlo
