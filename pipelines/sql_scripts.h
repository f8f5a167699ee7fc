// The SQL script templates: the operator's select, update, insert, claim and
// report scripts turned into statements by substituting their placeholders, and the count
// statement derived from the select script. All functions are pure.
//
// Expansion is single-pass: the script is scanned once and each placeholder
// found in it is replaced; inserted values are never scanned again, so a value
// that itself holds a placeholder is stored as it came.
#ifndef VEXLO_PIPELINES_SQL_SCRIPTS_H_
#define VEXLO_PIPELINES_SQL_SCRIPTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

// The column names under which the pipelines read rows back.
inline constexpr char kMsgIdColumn[] = "zMsgID";
inline constexpr char kPhoneColumn[] = "zPhone";
inline constexpr char kMsgBodyColumn[] = "zMsgBody";
inline constexpr char kCountColumn[] = "zcount";

// "<MSGID>", "<PHONE>" and "<MSGBODY>" become the column names above.
std::string ExpandSelectScript(std::string_view script);

// "select count(*) as zcount " followed by the script from its first whole
// word "from" (ASCII case-insensitive) on; empty when there is none.
std::optional<std::string> DeriveCountStatement(std::string_view script);

// "select " `columns` " " followed by the script from its first whole word
// "from" on, as above: aggregates over the rows the script selects.
std::optional<std::string> DeriveAggregateStatement(std::string_view script,
                                                    std::string_view columns);

// "<MSGID>" becomes `msgid_text` as read and "<RESULT>" the decimal `result`
// (1 sent, -1 failed), both unquoted.
std::string ExpandUpdateScript(std::string_view script, std::string_view msgid_text, int result);

// "<MSGID>" becomes `msgid_text` as read, unquoted, as in the update script.
std::string ExpandClaimScript(std::string_view script, std::string_view msgid_text);

// Where a received text stands in its linked message: part 1 of 1 for a
// message of its own.
struct IncomingPlace {
  int part = 1;
  int parts = 1;
  int reference = 0;
};

// "<PHONE>", "<MSGBODY>" and "<TIME>" become the values with every single
// quote doubled; "<PART>", "<PARTS>" and "<REFERENCE>" the decimal numbers
// of `place`.
std::string ExpandInsertScript(std::string_view script, std::string_view phone,
                               std::string_view text, std::string_view time,
                               const IncomingPlace& place = {});

// "<MSGID>" becomes `msgid_text` as read, unquoted, as in the update script;
// "<OUTCOME>" the outcome's name, "<CODE>" the decimal `code`, and "<TIME>"
// `time` with every single quote doubled.
std::string ExpandReportScript(std::string_view script, std::string_view msgid_text,
                               std::string_view outcome, int code, std::string_view time);

// The HTTP interface's insert script: "<PHONE>" and "<MSG>" become the
// values with every single quote doubled.
std::string ExpandApiInsertScript(std::string_view script, std::string_view phone,
                                  std::string_view text);

// The HTTP interface's state script: "<MSGID>" becomes the decimal `id`.
std::string ExpandApiStateScript(std::string_view script, int64_t id);

// The HTTP interface's inbox script: "<AFTER>" and "<LIMIT>" become the
// decimal numbers.
std::string ExpandApiInboxScript(std::string_view script, int64_t after, int limit);

// `value` with every "'" doubled, for use inside an SQL string literal.
std::string DoubleSingleQuotes(std::string_view value);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_SQL_SCRIPTS_H_
