#include "database/odbc_text.h"

#include <gtest/gtest.h>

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

TEST(OdbcTextTest, DuplicateKeyMarkers) {
  EXPECT_TRUE(IsDuplicateKeyError(
      "SQLSTATE 23505, native 7: ERROR: duplicate key value violates unique constraint"));
  EXPECT_TRUE(
      IsDuplicateKeyError("SQLSTATE HY000, native 19: [SQLite]UNIQUE constraint failed: t.v"));
  EXPECT_TRUE(IsDuplicateKeyError("SQLSTATE 23000, native 1062: Duplicate entry '7' for key"));
  EXPECT_FALSE(IsDuplicateKeyError("SQLSTATE 42P01, native 7: ERROR: relation does not exist"));
  EXPECT_FALSE(IsDuplicateKeyError("Duplicate Key"));  // The markers are case-sensitive.
}

TEST(OdbcTextTest, MySqlFamilyDetection) {
  EXPECT_TRUE(IsMySqlFamily("MySQL"));
  EXPECT_TRUE(IsMySqlFamily("MariaDB"));
  EXPECT_TRUE(IsMySqlFamily("mysql"));
  EXPECT_FALSE(IsMySqlFamily("PostgreSQL"));
  EXPECT_FALSE(IsMySqlFamily("SQLite"));
  EXPECT_FALSE(IsMySqlFamily(""));
}

TEST(OdbcTextTest, SplitsSqlFiles) {
  const char* script =
      "-- a comment; with a semicolon\n"
      "CREATE TABLE t (a TEXT DEFAULT 'x;y', b TEXT DEFAULT 'it''s');  -- trailing\n"
      "\n"
      "CREATE INDEX i ON t (a);\n"
      "  ;\n";
  std::vector<std::string> statements = SplitSqlStatements(script);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], "CREATE TABLE t (a TEXT DEFAULT 'x;y', b TEXT DEFAULT 'it''s')");
  EXPECT_EQ(statements[1], "CREATE INDEX i ON t (a)");
}

}  // namespace
}  // namespace vexlo
