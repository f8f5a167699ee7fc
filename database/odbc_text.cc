#include "database/odbc_text.h"

namespace vexlo {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualsIgnoringAsciiCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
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

std::string BuildConnectionString(std::string_view connection, std::string_view user,
                                  std::string_view password) {
  std::string text(connection);
  auto append = [&text](const char* keyword, std::string_view value) {
    if (value.empty()) return;
    if (!text.empty() && text.back() != ';') text.push_back(';');
    text += keyword;
    text += QuoteConnectionValue(value);
  };
  append("UID=", user);
  append("PWD=", password);
  return text;
}

bool IsDuplicateKeyError(std::string_view description) {
  return description.find("duplicate key") != std::string_view::npos ||
         description.find("UNIQUE constraint failed") != std::string_view::npos ||
         description.find("Duplicate entry") != std::string_view::npos;
}

bool IsMySqlFamily(std::string_view dbms_name) {
  return ContainsIgnoringAsciiCase(dbms_name, "mysql") ||
         ContainsIgnoringAsciiCase(dbms_name, "mariadb");
}

std::vector<std::string> SplitSqlStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  auto finish = [&]() {
    std::string_view statement = Trim(current);
    if (!statement.empty()) statements.emplace_back(statement);
    current.clear();
  };
  char quote = 0;
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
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
