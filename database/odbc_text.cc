/*
 * Handles the text side of the ODBC layer: reading and extending connection strings, spotting the
 * MariaDB/MySQL reconnect settings, classifying unique-key errors and splitting SQL scripts.
 * FindConnectionAttribute and EnablesDriverReconnect both walk the pairs that
 * ParseConnectionString yields in order. QuoteConnectionValue and AppendConnectionAttribute write
 * values back in the braced form that parser reads. SplitSqlStatements tracks quotes and comments
 * itself and asks InsideTriggerBody at each semicolon. All case folding is ASCII only.
 */
#include "database/odbc_text.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace vexlo {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The keyword=value pairs of a connection string, in order. A value in braces
// may hold ";" and "}}" stands for "}" in it.
std::vector<std::pair<std::string, std::string>> ParseConnectionString(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> attributes;
  size_t i = 0;
  while (i < text.size()) {
    size_t equals = text.find('=', i);
    size_t semicolon = text.find(';', i);
    // When no "=" comes before the next ";", this attribute has no value: skip past the semicolon,
    // or stop when none is left.
    if (equals == std::string_view::npos || semicolon < equals) {
      if (semicolon == std::string_view::npos) break;
      i = semicolon + 1;  // An attribute without "=" is skipped.
      continue;
    }
    std::string keyword(Trim(text.substr(i, equals - i)));
    size_t start = text.find_first_not_of(" \t", equals + 1);
    std::string value;
    // A braced value runs to its single closing brace, semicolons included: "PWD={a;b}}c}" yields
    // "a;b}c". An unclosed brace takes the rest of the text.
    if (start != std::string_view::npos && text[start] == '{') {
      size_t j = start + 1;
      while (j < text.size()) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value.push_back('}');
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value.push_back(text[j++]);
      }
      semicolon = text.find(';', j);
    } else {
      value = std::string(Trim(text.substr(equals + 1, semicolon == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : semicolon - equals - 1)));
    }
    attributes.emplace_back(std::move(keyword), std::move(value));
    if (semicolon == std::string_view::npos) break;
    i = semicolon + 1;
  }
  return attributes;
}

// A value as the MariaDB and MySQL drivers read numbers (strtoul): the digits
// at its start, 0 without any.
unsigned long long LeadingNumber(const std::string& value) {
  // strtoull skips leading blanks and stops at the first non-digit, so "1x" reads 1 and "yes"
  // reads 0.
  return strtoull(value.c_str(), nullptr, 10);
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string QuoteConnectionValue(std::string_view value) {
  // Leading or trailing spaces need braces too, since the parser trims unbraced values; "a;b}"
  // becomes "{a;b}}}", which ParseConnectionString reads back as "a;b}".
  bool needs_braces = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (char c : value) {
    if (c == ';' || c == '{' || c == '}' || c == '=') needs_braces = true;
  }
  if (!needs_braces) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted.push_back(c);
    if (c == '}') quoted.push_back('}');
  }
  quoted.push_back('}');
  return quoted;
}

void AppendConnectionAttribute(std::string* text, std::string_view keyword,
                               std::string_view value) {
  // The added ";" keeps the new attribute from running into the previous value when the configured
  // string has no trailing separator.
  if (!text->empty() && text->back() != ';') text->push_back(';');
  *text += keyword;
  text->push_back('=');
  *text += QuoteConnectionValue(value);
}

std::string BuildConnectionString(std::string_view connection, std::string_view user,
                                  std::string_view password) {
  std::string text(connection);
  if (!user.empty()) AppendConnectionAttribute(&text, "UID", user);
  if (!password.empty()) AppendConnectionAttribute(&text, "PWD", password);
  return text;
}

std::optional<std::string> FindConnectionAttribute(std::string_view connection,
                                                   std::string_view keyword) {
  std::optional<std::string> found;
  for (auto& [name, value] : ParseConnectionString(connection)) {
    if (EqualsIgnoringAsciiCase(name, keyword)) found = std::move(value);
  }
  return found;
}

bool EnablesDriverReconnect(std::string_view connection) {
  // The drivers' flag FLAG_AUTO_RECONNECT in the OPTION bit set.
  constexpr unsigned long long kAutoReconnectFlag = 4194304;
  // Any attribute that turns it on counts, whatever follows: the drivers
  // differ in which of OPTION and AUTO_RECONNECT wins.
  for (const auto& [name, value] : ParseConnectionString(connection)) {
    // Because values are read as leading numbers, AUTO_RECONNECT=yes reads 0 and does not count.
    if (EqualsIgnoringAsciiCase(name, "AUTO_RECONNECT") && LeadingNumber(value) != 0) return true;
    if ((EqualsIgnoringAsciiCase(name, "OPTION") || EqualsIgnoringAsciiCase(name, "OPTIONS")) &&
        (LeadingNumber(value) & kAutoReconnectFlag) != 0) {
      return true;
    }
  }
  return false;
}

bool IsDuplicateKeyError(std::string_view sqlstate, int32_t native_code,
                         std::string_view description) {
  constexpr int32_t kMySqlDuplicateEntry = 1062;
  // The checks run from strongest to weakest: the PostgreSQL SQLSTATE, then 23000 with MySQL's
  // native code, then the message text. A 23000 with any other native code falls to the class-23
  // rule below.
  if (sqlstate == "23505") return true;
  if (sqlstate == "23000" && native_code == kMySqlDuplicateEntry) return true;
  const bool sqlite_unique = description.find("UNIQUE constraint failed") != std::string_view::npos;
  // A stored message's row is there already; a row that breaks another rule
  // is not stored at all, and its SMS must stay on the SIM.
  if (sqlstate.starts_with("23")) return sqlite_unique;
  return sqlite_unique || description.find("duplicate key") != std::string_view::npos ||
         description.find("Duplicate entry") != std::string_view::npos;
}

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsIgnoringAsciiCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

bool IsMySqlFamily(std::string_view dbms_name) {
  return ContainsIgnoringAsciiCase(dbms_name, "mysql") ||
         ContainsIgnoringAsciiCase(dbms_name, "mariadb");
}

namespace {

// Whether a semicolon after `statement` (so far) falls inside a trigger's
// body, which holds statements of its own.
bool InsideTriggerBody(std::string_view statement) {
  // Trimmed so that the newlines left by removed comments do not hide a final END.
  statement = Trim(statement);
  const std::string_view create = "CREATE";
  if (statement.size() < create.size() ||
      !EqualsIgnoringAsciiCase(statement.substr(0, create.size()), create)) {
    return false;
  }
  // TRIGGER is looked for only before the first "(", so a CREATE TABLE whose column text says
  // trigger is not taken for one; with no "(" the whole statement is searched.
  const std::string_view head = statement.substr(0, statement.find('('));
  if (!ContainsIgnoringAsciiCase(head, "TRIGGER")) return false;
  const std::string_view end = "END";
  // A trigger that does not yet end in END is still in its body, so this semicolon stays inside
  // the statement.
  if (statement.size() < end.size() ||
      !EqualsIgnoringAsciiCase(statement.substr(statement.size() - end.size()), end)) {
    return true;
  }
  // END must stand alone: in "...BACKEND" the letter before END keeps the body open, while "...;
  // END" closes it. statement[size - 4] is the character just before END.
  const char before = statement.size() > end.size() ? statement[statement.size() - 4] : ' ';
  return std::isalnum(static_cast<unsigned char>(before)) || before == '_';
}

}  // namespace

std::vector<std::string> SplitSqlStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  // finish drops a statement that is blank once trimmed, so doubled or trailing semicolons produce
  // no statement.
  auto finish = [&]() {
    std::string_view statement = Trim(current);
    if (!statement.empty()) statements.emplace_back(statement);
    current.clear();
  };
  char quote = 0;
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    // Inside quotes, semicolons and "--" are kept as text; only the quote character that opened
    // the quote ends this state.
    if (quote != 0) {
      current.push_back(c);
      if (c == quote) quote = 0;  // A doubled quote reopens at once.
    } else if (c == '\'' || c == '"') {
      quote = c;
      current.push_back(c);
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      size_t end = script.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
      current.push_back('\n');
    } else if (c == ';' && InsideTriggerBody(current)) {
      current.push_back(c);
    } else if (c == ';') {
      finish();
    } else {
      current.push_back(c);
    }
  }
  finish();
  return statements;
}

}  // namespace vexlo
