/*
 * Tests the text helpers for ODBC connection strings, for database error classification and for
 * splitting SQL scripts. BuildConnectionString and AppendConnectionAttribute write keyword=value
 * pairs and brace the values that need it. FindConnectionAttribute reads them back under the same
 * quoting rules. EnablesDriverReconnect also ignores text inside another attribute's braces.
 * IsDuplicateKeyError decides from SQLSTATE, native code and message text, and SplitSqlStatements
 * breaks a script into single statements.
 */
#include "database/odbc_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexlo {
namespace {

TEST(OdbcTextTest, ConnectionStringCarriesQuotedCredentials) {
  struct Case {
    const char* connection;
    const char* user;
    const char* password;
    const char* expected;
  };
  // UID and PWD are added only when non-empty, and a trailing ';' on the input is not doubled. A
  // value holding ';', '=' or braces, or with leading or trailing spaces, is wrapped in braces
  // with each '}' doubled, so x}y{ becomes {x}}y{}.
  const Case cases[] = {
      {"Driver=SQLite3;Database=./ROZAzoz.db", "", "", "Driver=SQLite3;Database=./ROZAzoz.db"},
      {"DSN=sms", "gw", "secret", "DSN=sms;UID=gw;PWD=secret"},
      {"DSN=sms;", "gw", "", "DSN=sms;UID=gw"},
      {"DSN=sms", "", "pw", "DSN=sms;PWD=pw"},
      {"DSN=sms", "gw", "a;b=c", "DSN=sms;UID=gw;PWD={a;b=c}"},
      {"DSN=sms", "gw", "x}y{", "DSN=sms;UID=gw;PWD={x}}y{}"},
      {"DSN=sms", "gw", " pad ", "DSN=sms;UID=gw;PWD={ pad }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildConnectionString(c.connection, c.user, c.password), c.expected)
        << c.connection << " / " << c.user << " / " << c.password;
  }
}

TEST(OdbcTextTest, FindsConnectionAttributes) {
  struct Case {
    const char* connection;
    const char* keyword;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Driver=MariaDB Unicode;INITSTMT=SET a=1", "initstmt", "SET a=1"},
      {"Driver=X; InitStmt = {SET b='x;y}}z'} ;Port=1", "INITSTMT", "SET b='x;y}z'"},
      {"Driver=X;INITSTMT=one;INITSTMT=two", "INITSTMT", "two"},  // Drivers keep the last.
      {"Driver=X;INITSTMT=", "INITSTMT", ""},
      // Inside another attribute's braces it is no attribute.
      {"Driver=X;PWD={a;INITSTMT=b}", "INITSTMT", std::nullopt},
      {"Driver=X;INITSTMTS=a;Port=1", "INITSTMT", std::nullopt},
      {"", "INITSTMT", std::nullopt},
  };
  // Keywords match case-insensitively and only as whole keywords. Spaces around the keyword and
  // after a closing brace are dropped, and '}}' inside braces reads as '}'. An empty value gives
  // an empty string rather than nullopt, and when a keyword repeats, the last one wins.
  for (const Case& c : cases) {
    EXPECT_EQ(FindConnectionAttribute(c.connection, c.keyword), c.expected) << c.connection;
  }
}

TEST(OdbcTextTest, AppendedAttributeReadsBackUnchanged) {
  const char* value = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
  std::string connection = "Driver=MariaDB Unicode";
  AppendConnectionAttribute(&connection, "INITSTMT", value);
  EXPECT_EQ(connection,
            "Driver=MariaDB Unicode;INITSTMT={SET SESSION sql_mode = CONCAT(@@sql_mode, "
            "',NO_BACKSLASH_ESCAPES')}");
  // The value comes back braced in the string, yet reading it returns the exact text, so the
  // append and find quoting agree.
  EXPECT_EQ(FindConnectionAttribute(connection, "INITSTMT"), value);
}

TEST(OdbcTextTest, DriverReconnectDetection) {
  const struct {
    const char* connection;
    bool reconnects;
  } cases[] = {
      {"Driver=MariaDB Unicode;Server=db", false},
      {"Driver=X;AUTO_RECONNECT=1", true},
      {"Driver=X;auto_reconnect = 1 ;Port=3306", true},
      {"Driver=X;AUTO_RECONNECT=0", false},
      {"Driver=X;OPTION=4194304", true},
      {"Driver=X;OPTIONS=4194306", true},  // Among other flags.
      {"Driver=X;OPTION=2", false},
      {"Driver=X;OPTION=8388608", false},  // The next flag up.
      // A later attribute does not hide an earlier one: drivers differ.
      {"Driver=X;AUTO_RECONNECT=1;OPTION=0", true},
      {"Driver=X;PWD={AUTO_RECONNECT=1}", false},
  };
  // AUTO_RECONNECT counts when set to 1, in any case and with spaces around it. OPTION or OPTIONS
  // counts when its number has the 4194304 bit set: 4194306, which is 4194304 plus 2, does; 2 and
  // 8388608, twice 4194304, do not.
  for (const auto& c : cases) {
    EXPECT_EQ(EnablesDriverReconnect(c.connection), c.reconnects) << c.connection;
  }
}

// A duplicate is a message stored already, so its SMS may leave the SIM; any
// other integrity violation is a row that was not stored.
TEST(OdbcTextTest, DuplicateKeyByCodesThenWords) {
  const struct {
    const char* sqlstate;
    int32_t native;
    const char* description;
    bool duplicate;
  } cases[] = {
      {"23505", 7, "ERROR: duplicate key value violates unique constraint \"smsin_pkey\"", true},
      {"23505", 1, "", true},
      {"23000", 1062, "[MariaDB]Duplicate entry '7' for key 'PRIMARY'", true},
      {"HY000", 19, "[SQLite]UNIQUE constraint failed: smsin.phone", true},
      // Codes that tell nothing: the words decide.
      {"HY000", 0, "ERROR: duplicate key value violates unique constraint", true},
      {"", 0, "Duplicate entry '7' for key 'PRIMARY'", true},
      // Other integrity violations, whatever their text says.
      {"23502", 7, "ERROR: null value in column \"phone\" violates not-null constraint", false},
      {"23514", 7, "ERROR: new row violates check constraint (duplicate key rule)", false},
      {"23000", 1048, "[MariaDB]Column 'phone' cannot be null", false},
      {"23000", 1452, "[MariaDB]Cannot add a child row: Duplicate entry in parent", false},
      {"HY000", 19, "[SQLite]NOT NULL constraint failed: smsin.phone", false},
      {"42P01", 7, "ERROR: relation \"smsin\" does not exist", false},
      {"HY000", 0, "Duplicate Key", false},  // The words are case-sensitive.
  };
  // SQLSTATE 23505, and 23000 with native 1062, mark a duplicate whatever the text says. Other
  // class 23 states, and 23000 with other native codes, refuse it even when the text says
  // duplicate. The two native 19 cases differ only in text, so there the words decide, as they do
  // for HY000 with 0 and for an empty state.
  for (const auto& c : cases) {
    EXPECT_EQ(IsDuplicateKeyError(c.sqlstate, c.native, c.description), c.duplicate)
        << c.sqlstate << " " << c.native << " " << c.description;
  }
}

TEST(OdbcTextTest, MySqlFamilyDetection) {
  EXPECT_TRUE(IsMySqlFamily("MySQL"));
  EXPECT_TRUE(IsMySqlFamily("MariaDB"));
  EXPECT_TRUE(IsMySqlFamily("mysql"));
  EXPECT_FALSE(IsMySqlFamily("PostgreSQL"));
  EXPECT_FALSE(IsMySqlFamily("SQLite"));
  // The match ignores case, and empty text is not counted as part of the family.
  EXPECT_FALSE(IsMySqlFamily(""));
}

TEST(OdbcTextTest, SplitsSqlFiles) {
  const char* script =
      "-- a comment; with a semicolon\n"
      "CREATE TABLE t (a TEXT DEFAULT 'x;y', b TEXT DEFAULT 'it''s');  -- trailing\n"
      "\n"
      "CREATE INDEX i ON t (a);\n"
      "  ;\n";
  // Text from '--' to the end of the line is dropped even when it holds a ';'. A ';' inside
  // quotes, including after the doubled '' escape, does not split. Each statement is trimmed and
  // loses its ';', and a blank statement such as the lone ';' is dropped.
  std::vector<std::string> statements = SplitSqlStatements(script);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], "CREATE TABLE t (a TEXT DEFAULT 'x;y', b TEXT DEFAULT 'it''s')");
  EXPECT_EQ(statements[1], "CREATE INDEX i ON t (a)");
}

TEST(OdbcTextTest, KeepsATriggersBodyInOneStatement) {
  const char* script =
      "CREATE TRIGGER IF NOT EXISTS n AFTER INSERT ON t\n"
      "BEGIN\n"
      "  UPDATE t SET id = new.rowid WHERE rowid = new.rowid;\n"
      "  UPDATE t SET legend = 'the end;' WHERE rowid = new.rowid;\n"
      "END;\n"
      "create trigger m after insert on t begin update t set backend = 1; end;\n"
      "CREATE TABLE u (trigger_end TEXT);\n";
  // A CREATE TRIGGER statement runs through BEGIN to its END, matched in any case. legend,
  // backend, trigger_end and 'the end;' inside quotes do not close it, and the final CREATE TABLE
  // is split normally.
  std::vector<std::string> statements = SplitSqlStatements(script);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0],
            "CREATE TRIGGER IF NOT EXISTS n AFTER INSERT ON t\n"
            "BEGIN\n"
            "  UPDATE t SET id = new.rowid WHERE rowid = new.rowid;\n"
            "  UPDATE t SET legend = 'the end;' WHERE rowid = new.rowid;\n"
            "END");
  EXPECT_EQ(statements[1],
            "create trigger m after insert on t begin update t set backend = 1; end");
  EXPECT_EQ(statements[2], "CREATE TABLE u (trigger_end TEXT)");
}

}  // namespace
}  // namespace vexlo
