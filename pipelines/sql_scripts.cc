/*
 * Expands the operator's SQL templates into statements. Each Expand function builds a list of
 * placeholder-to-value pairs for one Substitute pass, doubling single quotes in text values that
 * sit inside SQL string literals and writing numbers in decimal. The count and aggregate
 * statements keep the select script from its first whole word "from" on and put their own column
 * list in front.
 */
#include "pipelines/sql_scripts.h"

#include <initializer_list>
#include <utility>

namespace vexlo {
namespace {

using Substitution = std::pair<std::string_view, std::string_view>;

// One left-to-right scan of `script`; placeholders are matched exactly.
std::string Substitute(std::string_view script, std::initializer_list<Substitution> substitutions) {
  // The 64 extra bytes only size the first allocation; the output grows past them as needed.
  std::string out;
  out.reserve(script.size() + 64);
  size_t i = 0;
  while (i < script.size()) {
    bool replaced = false;
    for (const Substitution& substitution : substitutions) {
      // At each position the first pair in list order whose placeholder starts there wins, and
      // scanning resumes after it, so replaced text is never rescanned; for example "id=<MSGID>;"
      // with {"<MSGID>","42"} gives "id=42;".
      if (script.substr(i).starts_with(substitution.first)) {
        out += substitution.second;
        i += substitution.first.size();
        replaced = true;
        break;
      }
    }
    // A byte that starts no placeholder is copied as it is, so unknown or misspelled placeholders
    // stay in the output.
    if (!replaced) out.push_back(script[i++]);
  }
  return out;
}

// ASCII letters, digits and underscore only; any other byte, non-ASCII ones included, ends a word.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsFromAt(std::string_view script, size_t i) {
  static constexpr std::string_view kFrom = "from";
  // Too few bytes left for the word means no match.
  if (i + kFrom.size() > script.size()) return false;
  for (size_t k = 0; k < kFrom.size(); ++k) {
    char c = script[i + k];
    // Only A to Z are folded, so "FROM" and "From" match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFrom[k]) return false;
  }
  // A word character just before, as in "datefrom", makes this part of a longer identifier.
  if (i > 0 && IsWordChar(script[i - 1])) return false;
  size_t end = i + kFrom.size();
  // The same holds after the word, so "fromage" is rejected while "from" at the very end of the
  // script matches.
  return end == script.size() || !IsWordChar(script[end]);
}

}  // namespace

std::string ExpandSelectScript(std::string_view script) {
  return Substitute(
      script,
      {{"<PHONE>", kPhoneColumn}, {"<MSGBODY>", kMsgBodyColumn}, {"<MSGID>", kMsgIdColumn}});
}

std::optional<std::string> DeriveCountStatement(std::string_view script) {
  // "select a FROM t where x" becomes "select count(*) as zcount FROM t where x".
  return DeriveAggregateStatement(script, "count(*) as zcount");
}

std::optional<std::string> DeriveAggregateStatement(std::string_view script,
                                                    std::string_view columns) {
  // The first whole-word match wins, wherever it stands, inside a quoted literal or a subquery
  // included; everything before it, the original column list included, is dropped.
  for (size_t i = 0; i < script.size(); ++i) {
    if (IsFromAt(script, i)) {
      return "select " + std::string(columns) + " " + std::string(script.substr(i));
    }
  }
  // With no such word there is no statement to derive.
  return std::nullopt;
}

std::string ExpandUpdateScript(std::string_view script, std::string_view msgid_text, int result) {
  const std::string result_text = std::to_string(result);
  // The message id goes in unquoted and unescaped, exactly as read back from the select.
  return Substitute(script, {{"<MSGID>", msgid_text}, {"<RESULT>", result_text}});
}

std::string ExpandClaimScript(std::string_view script, std::string_view msgid_text) {
  return Substitute(script, {{"<MSGID>", msgid_text}});
}

std::string ExpandInsertScript(std::string_view script, std::string_view phone,
                               std::string_view text, std::string_view time,
                               const IncomingPlace& place) {
  // Escaping happens before substitution, so a value holding a quote cannot close the script's
  // literal.
  const std::string escaped_phone = DoubleSingleQuotes(phone);
  const std::string escaped_text = DoubleSingleQuotes(text);
  const std::string escaped_time = DoubleSingleQuotes(time);
  const std::string part = std::to_string(place.part);
  const std::string parts = std::to_string(place.parts);
  const std::string reference = std::to_string(place.reference);
  return Substitute(script, {{"<PHONE>", escaped_phone},
                             {"<MSGBODY>", escaped_text},
                             {"<TIME>", escaped_time},
                             {"<PARTS>", parts},
                             {"<PART>", part},
                             {"<REFERENCE>", reference}});
}

std::string ExpandReportScript(std::string_view script, std::string_view msgid_text,
                               std::string_view outcome, int code, std::string_view time) {
  const std::string code_text = std::to_string(code);
  // Only the time is escaped; the outcome is inserted as passed.
  const std::string escaped_time = DoubleSingleQuotes(time);
  return Substitute(script, {{"<MSGID>", msgid_text},
                             {"<OUTCOME>", outcome},
                             {"<CODE>", code_text},
                             {"<TIME>", escaped_time}});
}

std::string ExpandApiInsertScript(std::string_view script, std::string_view phone,
                                  std::string_view text) {
  const std::string escaped_phone = DoubleSingleQuotes(phone);
  const std::string escaped_text = DoubleSingleQuotes(text);
  return Substitute(script, {{"<PHONE>", escaped_phone}, {"<MSG>", escaped_text}});
}

std::string ExpandApiStateScript(std::string_view script, int64_t id) {
  // Numeric values need no escaping because to_string yields only digits and a sign.
  const std::string id_text = std::to_string(id);
  return Substitute(script, {{"<MSGID>", id_text}});
}

std::string ExpandApiInboxScript(std::string_view script, int64_t after, int limit) {
  const std::string after_text = std::to_string(after);
  const std::string limit_text = std::to_string(limit);
  return Substitute(script, {{"<AFTER>", after_text}, {"<LIMIT>", limit_text}});
}

std::string DoubleSingleQuotes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    out.push_back(c);
    // Every quote is followed by a second one, so "it's" becomes "it''s".
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

}  // namespace vexlo
