// Text helpers of the ODBC database layer: building the connection string,
// recognising driver messages and database products, splitting SQL files.
#ifndef VEXLO_DATABASE_ODBC_TEXT_H_
#define VEXLO_DATABASE_ODBC_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// `value` as an ODBC connection-string attribute value: enclosed in braces
// (with "}" doubled) when it holds a character that would end or confuse the
// attribute, otherwise unchanged.
std::string QuoteConnectionValue(std::string_view value);

// The connection string handed to SQLDriverConnect: `connection` followed by
// UID= and PWD= for a non-empty `user` and `password`.
std::string BuildConnectionString(std::string_view connection, std::string_view user,
                                  std::string_view password);

// Appends keyword=value to an ODBC connection string, the value quoted as
// QuoteConnectionValue does, after a ";" unless `text` is empty or ends in one.
void AppendConnectionAttribute(std::string* text, std::string_view keyword, std::string_view value);

// The value of the attribute `keyword` (ASCII case-insensitive) in an ODBC
// connection string, braces removed; the last one when it is given more than
// once, since drivers keep the last. nullopt when absent.
std::optional<std::string> FindConnectionAttribute(std::string_view connection,
                                                   std::string_view keyword);

// Whether a connection string lets a MariaDB or MySQL driver reconnect by
// itself when it finds the connection gone: AUTO_RECONNECT set to a number
// other than 0, or the flag 4194304 in OPTION or OPTIONS.
bool EnablesDriverReconnect(std::string_view connection);

// Whether an error reports a unique-key violation: SQLSTATE 23505
// (PostgreSQL), 23000 with MariaDB's/MySQL's native 1062 (ER_DUP_ENTRY), or
// SQLite's unique-constraint message (its driver gives HY000 and native 19
// for every constraint). Any other integrity violation (class 23: NOT NULL,
// CHECK, a foreign key) is none, whatever its text. Where the codes tell
// nothing, the words of the three decide: "duplicate key", "UNIQUE
// constraint failed", "Duplicate entry".
bool IsDuplicateKeyError(std::string_view sqlstate, int32_t native_code,
                         std::string_view description);

// Whether SQLGetInfo's SQL_DBMS_NAME names MariaDB or MySQL, which treat a
// backslash in a string literal as an escape unless told otherwise.
bool IsMySqlFamily(std::string_view dbms_name);

// The statements of an SQL file: "--" comments removed, split at semicolons
// outside quoted text, blank statements dropped. A CREATE TRIGGER runs to the
// semicolon after its END, its body's semicolons included.
std::vector<std::string> SplitSqlStatements(std::string_view script);

// ASCII case-insensitive equality, as SQL compares unquoted names.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether `word` occurs in `text`, ASCII letters compared without case (a
// driver's or a product's name).
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view word);

}  // namespace vexlo

#endif  // VEXLO_DATABASE_ODBC_TEXT_H_
