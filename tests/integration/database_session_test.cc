// DatabaseSession against real ODBC drivers: SQLite (a file in a temporary
// directory) and the test PostgreSQL and MariaDB servers that
// scripts/test-services starts.
#include "database/database_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/feature_settings.h"
#include "database/database_error.h"
#include "database/odbc_text.h"
#include "gateway/log_file.h"
#include "host/gateway_server.h"
#include "pipelines/sql_scripts.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/environment.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using ::vexlo::testing::RecordingWindow;
using ::vexlo::testing::TempDir;

// The entries of a scrambled activity log from byte `offset` of its clear
// text: one string per time-stamped line, continuations included.
std::vector<std::string> LogEntries(const std::string& path, size_t offset = 0) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return {};
  UnscrambleInPlace(&bytes, kLogKey);
  std::vector<std::string> entries;
  size_t start = bytes.find("\r\n[", offset);
  while (start != std::string::npos) {
    size_t text = bytes.find("] ", start);
    size_t next = bytes.find("\r\n[", start + 3);
    if (text == std::string::npos) break;
    entries.push_back(bytes.substr(text + 2, next == std::string::npos ? next : next - text - 2));
    start = next;
  }
  return entries;
}

size_t LogSize(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes.size();
}

int CountEntries(const std::vector<std::string>& entries, const std::string& prefix) {
  int count = 0;
  for (const std::string& entry : entries) count += entry.starts_with(prefix) ? 1 : 0;
  return count;
}

int CountText(const std::vector<std::string>& entries, const std::string& text) {
  int count = 0;
  for (const std::string& entry : entries) {
    for (size_t at = entry.find(text); at != std::string::npos; at = entry.find(text, at + 1)) {
      ++count;
    }
  }
  return count;
}

// An "OpenDB " entry, not "OpenDB = 1".
int CountOpenAttempts(const std::vector<std::string>& entries) {
  return CountEntries(entries, "OpenDB ") - CountEntries(entries, "OpenDB = ");
}

using testing::EnvText;

void OverwriteInPlace(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_TRUNC));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(WriteAll(fd.get(), std::string(4096, 'x')));
}

// One database product the session is tested against.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string connection() const = 0;
  virtual std::string user() const { return ""; }
  virtual std::string password() const { return ""; }
  // A name for the test table, unique among concurrently running tests.
  virtual std::string table() const { return "smsout_test"; }
  // Makes the session's open connection fail while a new one succeeds.
  virtual void LoseConnection(DatabaseSession* session) = 0;
  // Makes the open connection fail and every new one too.
  virtual void DestroyDatabase(DatabaseSession* session) = 0;
  // A connection string whose database cannot be reached.
  virtual std::string unreachable_connection() const = 0;
};

// SQLite keeps reading and writing a removed file through its open
// descriptor, so removing the file alone is noticed only by the next write
// ("attempt to write a readonly database"). The file is therefore also
// overwritten in place before it is removed, which every statement on the old
// connection notices ("file is not a database").
class SqliteBackend : public Backend {
 public:
  SqliteBackend() { std::filesystem::create_directory(dir_.File("db")); }
  std::string connection() const override { return "Driver=SQLite3;Database=" + path(); }
  void LoseConnection(DatabaseSession*) override {
    // Restored from a copy: the old connection still has the ruined file.
    std::filesystem::copy_file(path(), path() + ".copy");
    OverwriteInPlace(path());
    ASSERT_EQ(unlink(path().c_str()), 0);
    std::filesystem::rename(path() + ".copy", path());
  }
  void DestroyDatabase(DatabaseSession*) override {
    // A directory in its place: no reconnect can open it.
    OverwriteInPlace(path());
    ASSERT_EQ(unlink(path().c_str()), 0);
    ASSERT_EQ(mkdir(path().c_str(), 0700), 0);
  }
  std::string unreachable_connection() const override {
    return "Driver=SQLite3;Database=" + dir_.File("missing/sms.db");
  }

 private:
  std::string path() const { return dir_.File("db/sms.db"); }
  TempDir dir_;
};

// Expects VEXLO_PG_CONNECTION, VEXLO_PG_USER and VEXLO_PG_PASSWORD from
// scripts/test-services; without them the tests fail.
class PostgresBackend : public Backend {
 public:
  static bool Available() { return getenv("VEXLO_PG_CONNECTION") != nullptr; }
  std::string connection() const override { return EnvText("VEXLO_PG_CONNECTION"); }
  std::string user() const override { return EnvText("VEXLO_PG_USER"); }
  std::string password() const override { return EnvText("VEXLO_PG_PASSWORD"); }
  std::string table() const override { return "smsout_test_" + std::to_string(getpid()); }
  void LoseConnection(DatabaseSession* session) override { TerminateBackend(session); }
  void DestroyDatabase(DatabaseSession* session) override {
    // The password was changed meanwhile: every reconnect is refused.
    TerminateBackend(session);
    session->set_password("wrong-" + password());
  }
  std::string unreachable_connection() const override {
    return connection() + ";UID=" + user() + ";PWD=wrong";
  }

 private:
  // Ends the server process of the session's connection, as an administrator
  // or a server restart would, from a second connection.
  void TerminateBackend(DatabaseSession* session) {
    ASSERT_TRUE(session->TryOpenQuery("select pg_backend_pid() as pid"));
    std::string pid = session->GetFieldText("pid");
    LogFile log(&clock_);
    DatabaseSession admin(&log);
    admin.SetConnectionString(connection());
    admin.set_user(user());
    admin.set_password(password());
    ASSERT_TRUE(admin.TryOpenQuery("select pg_terminate_backend(" + pid + ", 5000) as done"));
    ASSERT_EQ(admin.GetFieldText("done"), "1");
  }
  VirtualClock clock_;
};

// Expects VEXLO_MARIADB_CONNECTION, VEXLO_MARIADB_USER and
// VEXLO_MARIADB_PASSWORD from scripts/test-services; without them the tests
// fail.
class MariadbBackend : public Backend {
 public:
  static bool Available() { return getenv("VEXLO_MARIADB_CONNECTION") != nullptr; }
  std::string connection() const override { return EnvText("VEXLO_MARIADB_CONNECTION"); }
  std::string user() const override { return EnvText("VEXLO_MARIADB_USER"); }
  std::string password() const override { return EnvText("VEXLO_MARIADB_PASSWORD"); }
  std::string table() const override { return "smsout_test_" + std::to_string(getpid()); }
  void LoseConnection(DatabaseSession* session) override { KillSession(session); }
  void DestroyDatabase(DatabaseSession* session) override {
    KillSession(session);
    session->set_password("wrong-" + password());
  }
  std::string unreachable_connection() const override {
    return connection() + ";UID=" + user() + ";PWD=wrong";
  }

  // Ends the session's connection from a second one, as an administrator
  // would (a user may kill its own connections), and waits until the server
  // has let it go.
  void KillSession(DatabaseSession* session) {
    ASSERT_TRUE(session->TryOpenQuery("select connection_id() as id"));
    const std::string id = session->GetFieldText("id");
    LogFile log(&clock_);
    DatabaseSession admin(&log);
    admin.SetConnectionString(connection());
    admin.set_user(user());
    admin.set_password(password());
    ASSERT_EQ(admin.ExecuteSql("kill " + id), StatementResult::kDone);
    const std::string gone =
        "select count(*) as zcount from information_schema.processlist where id=" + id;
    for (int tries = 0;; ++tries) {
      ASSERT_TRUE(admin.TryOpenQuery(gone));
      if (admin.GetFieldInt("zcount") == 0) break;
      ASSERT_LT(tries, 100) << "connection " << id << " outlived its kill";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  VirtualClock clock_;
};

using testing::Product;
using testing::ProductName;

class DatabaseSessionTest : public ::testing::TestWithParam<Product> {
 protected:
  void SetUp() override {
    if (GetParam() == Product::kSqlite) {
      backend_ = std::make_unique<SqliteBackend>();
    } else if (GetParam() == Product::kPostgres) {
      ASSERT_TRUE(PostgresBackend::Available())
          << "VEXLO_PG_CONNECTION is not set: start the test PostgreSQL server "
             "(scripts/test-services)";
      backend_ = std::make_unique<PostgresBackend>();
    } else {
      ASSERT_TRUE(MariadbBackend::Available())
          << "VEXLO_MARIADB_CONNECTION is not set: start the test MariaDB server "
             "(scripts/test-services)";
      backend_ = std::make_unique<MariadbBackend>();
    }
    table_ = backend_->table();
    log_.SetFileName(log_path_);
    log_.SetKey(kLogKey);
    log_.SetEnabled(true);
    session_ = NewSession();
    session_->ExecuteSql("drop table if exists " + table_);
    ASSERT_EQ(session_->ExecuteSql("create table " + table_ +
                                   " (msgid integer primary key, phone varchar(64), "
                                   "msgbody varchar(255), status integer)"),
              StatementResult::kDone);
  }

  void TearDown() override {
    if (backend_ == nullptr) return;
    std::unique_ptr<DatabaseSession> cleaner = NewSession();
    try {
      cleaner->ExecuteSql("drop table if exists " + table_);
    } catch (const DatabaseError&) {
      // The test ruined the database on purpose.
    }
  }

  std::unique_ptr<DatabaseSession> NewSession() {
    auto session = std::make_unique<DatabaseSession>(&log_);
    session->SetConnectionString(backend_->connection());
    session->set_user(backend_->user());
    session->set_password(backend_->password());
    return session;
  }

  StatementResult Insert(int msgid, const std::string& body_literal, int status) {
    return session_->ExecuteSql("insert into " + table_ +
                                " (msgid, phone, msgbody, status) values(" + std::to_string(msgid) +
                                ", '+" + std::to_string(msgid) + "', " + body_literal + ", " +
                                std::to_string(status) + ")");
  }

  std::string SelectWaiting() const {
    return ExpandSelectScript(
        "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from " + table_ +
        " where status=0 order by msgid");
  }

  TempDir dir_;
  const std::string log_path_ = dir_.File("VexloSVR.log");
  VirtualClock clock_;
  LogFile log_{&clock_};
  std::unique_ptr<Backend> backend_;
  std::string table_;
  std::unique_ptr<DatabaseSession> session_;
};

TEST_P(DatabaseSessionTest, ReadsRowsByColumnName) {
  ASSERT_EQ(Insert(1, "'hello'", 0), StatementResult::kDone);
  ASSERT_EQ(Insert(2, "NULL", 0), StatementResult::kDone);
  ASSERT_EQ(Insert(3, "'Grüße, it''s me'", 0), StatementResult::kDone);
  ASSERT_EQ(Insert(4, "'sent already'", 1), StatementResult::kDone);

  size_t mark = LogSize(log_path_);
  ASSERT_TRUE(session_->TryOpenQuery(SelectWaiting()));
  std::vector<std::string> entries = LogEntries(log_path_, mark);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], "strSQL = " + SelectWaiting() + "      OK");

  ASSERT_FALSE(session_->IsEof());
  // Any order, any number of times, labels matched without regard to case.
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "hello");
  EXPECT_EQ(session_->GetFieldText("zPhone"), "+1");
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "hello");
  EXPECT_EQ(session_->GetFieldInt("zMsgID"), 1);
  EXPECT_EQ(session_->GetFieldText("ZMSGID"), "1");
  EXPECT_THROW(session_->GetFieldText("zMissing"), DatabaseError);

  // The pipelines update each row while the select is still being read.
  EXPECT_EQ(session_->ExecuteSql("update " + table_ + " set status=1 where msgid=1"),
            StatementResult::kDone);

  EXPECT_NO_THROW(session_->MoveNext());
  ASSERT_FALSE(session_->IsEof());
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "");  // NULL
  EXPECT_EQ(session_->GetFieldInt("zMsgBody"), 0);
  EXPECT_EQ(session_->GetFieldText("zMsgID"), "2");

  session_->MoveNext();
  ASSERT_FALSE(session_->IsEof());
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "Grüße, it's me");
  EXPECT_THROW(session_->GetFieldInt("zMsgBody"), DatabaseError);  // Not a number.
  session_->MoveNext();
  EXPECT_TRUE(session_->IsEof());
  EXPECT_THROW(session_->MoveNext(), DatabaseError);
  EXPECT_THROW(session_->GetFieldText("zPhone"), DatabaseError);

  // A count over nothing, and a NULL number.
  ASSERT_TRUE(session_->TryOpenQuery("select count(*) as zcount, max(msgid) as zmax from " +
                                     table_ + " where status=0"));
  EXPECT_EQ(session_->GetFieldInt("zcount"), 2);
  ASSERT_TRUE(session_->TryOpenQuery("select count(*) as zcount, max(msgid) as zmax from " +
                                     table_ + " where status=7"));
  EXPECT_EQ(session_->GetFieldInt("zcount"), 0);
  EXPECT_EQ(session_->GetFieldInt("zmax"), 0);
  EXPECT_EQ(session_->GetFieldText("zmax"), "");
}

TEST_P(DatabaseSessionTest, LogsEachStatementWithItsResultOnOneLine) {
  ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);
  clock_.SetLocalTime(LocalTime{2010, 2, 14, 9, 5, 7, 250});
  const std::string update = "update " + table_ + " set status=1 where msgid=1";
  const std::string select = "select msgid as zmsgid from " + table_;
  struct Case {
    std::string statement;
    std::function<void()> run;
    std::string entry;  // The clear log text that the statement adds.
  };
  const Case cases[] = {
      // A statement ends right after its text; a query has one blank more
      // before the five of "     OK".
      {update, [&] { EXPECT_EQ(session_->ExecuteSql(update), StatementResult::kDone); },
       "\r\n[02-14 09:05:07.250] strSQL = " + update + "     OK"},
      {select, [&] { EXPECT_TRUE(session_->TryOpenQuery(select)); },
       "\r\n[02-14 09:05:07.250] strSQL = " + select + "      OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    size_t mark = LogSize(log_path_);
    c.run();
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(log_path_, &bytes));
    UnscrambleInPlace(&bytes, kLogKey);
    EXPECT_EQ(bytes.substr(mark), c.entry);
  }
}

TEST_P(DatabaseSessionTest, UpdateThatTouchesNoRowSucceeds) {
  EXPECT_EQ(session_->ExecuteSql("update " + table_ + " set status=1 where msgid=12345"),
            StatementResult::kDone);
  EXPECT_TRUE(session_->IsOpen());
}

TEST_P(DatabaseSessionTest, LostConnectionReconnectsInsideTheSameCall) {
  ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);

  backend_->LoseConnection(session_.get());
  size_t mark = LogSize(log_path_);
  EXPECT_EQ(Insert(2, "'second'", 0), StatementResult::kDone);
  std::vector<std::string> entries = LogEntries(log_path_, mark);
  EXPECT_EQ(CountText(entries, "catch error: "), 1);
  EXPECT_EQ(CountOpenAttempts(entries), 1);
  EXPECT_EQ(CountEntries(entries, "OpenDB = 1"), 1);
  EXPECT_TRUE(session_->IsOpen());

  backend_->LoseConnection(session_.get());
  mark = LogSize(log_path_);
  ASSERT_TRUE(session_->TryOpenQuery(SelectWaiting()));
  entries = LogEntries(log_path_, mark);
  EXPECT_EQ(CountText(entries, "catch error: "), 1);
  EXPECT_EQ(CountOpenAttempts(entries), 1);
  ASSERT_FALSE(session_->IsEof());
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "first");
  session_->MoveNext();
  ASSERT_FALSE(session_->IsEof());
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "second");
}

TEST_P(DatabaseSessionTest, QueryFailsWhenTheReconnectFailsToo) {
  ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);
  ASSERT_TRUE(session_->TryOpenQuery(SelectWaiting()));

  backend_->DestroyDatabase(session_.get());
  size_t mark = LogSize(log_path_);
  EXPECT_THROW(session_->OpenQuery(SelectWaiting()), DatabaseError);
  EXPECT_FALSE(session_->IsOpen());
  EXPECT_THROW(session_->IsEof(), DatabaseError);
  std::vector<std::string> entries = LogEntries(log_path_, mark);
  // The first attempt fails on the old connection; the second one fails to
  // reconnect, which the open and the query both log.
  EXPECT_EQ(CountEntries(entries, "strSQL = "), 1);
  EXPECT_EQ(CountOpenAttempts(entries), 1);
  EXPECT_EQ(CountEntries(entries, "OpenDB = "), 0);
  EXPECT_EQ(CountText(entries, "catch error: "), 3);

  EXPECT_THROW(Insert(2, "'second'", 0), DatabaseError);
}

TEST_P(DatabaseSessionTest, StoppingSessionNeitherReconnectsNorRunsAStatementAgain) {
  std::stop_source stop;
  stop.request_stop();
  session_->set_stop(stop.get_token());
  ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);  // The open connection still works.
  const struct {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"execute", [&] { EXPECT_THROW(Insert(2, "'second'", 0), DatabaseError); }},
      {"query", [&] { EXPECT_FALSE(session_->TryOpenQuery(SelectWaiting())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->LoseConnection(session_.get());
    size_t mark = LogSize(log_path_);
    c.run();
    std::vector<std::string> entries = LogEntries(log_path_, mark);
    EXPECT_EQ(CountEntries(entries, "strSQL = "), 1);
    EXPECT_EQ(CountOpenAttempts(entries), 0);
    EXPECT_FALSE(session_->IsOpen());
    // Nor is the lost connection opened for the next statement.
    mark = LogSize(log_path_);
    EXPECT_THROW(Insert(3, "'third'", 0), DatabaseError);
    EXPECT_EQ(CountOpenAttempts(LogEntries(log_path_, mark)), 0);
    session_->set_stop(std::stop_token());  // A new start.
    ASSERT_EQ(Insert(4, "'fourth'", 0), StatementResult::kDone);
    session_->ExecuteSql("delete from " + table_ + " where msgid=4");
    session_->set_stop(stop.get_token());
  }
}

TEST_P(DatabaseSessionTest, DuplicateKeyReturns99AndKeepsTheConnection) {
  ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);
  size_t mark = LogSize(log_path_);
  EXPECT_EQ(Insert(1, "'again'", 0), StatementResult::kDuplicateKey);
  EXPECT_TRUE(session_->IsOpen());
  EXPECT_EQ(Insert(2, "'second'", 0), StatementResult::kDone);

  std::vector<std::string> entries = LogEntries(log_path_, mark);
  EXPECT_EQ(CountText(entries, "catch error: "), 1);
  EXPECT_EQ(CountEntries(entries, "OpenDB "), 0);
  EXPECT_EQ(CountText(entries, "     OK"), 1);
}

// The claim step of the outgoing pipeline: a statement that finds a row by
// returning it, or by changing it, while the select's rows are read.
TEST_P(DatabaseSessionTest, ExecuteFindsRowByReturningOrChangingOneAndKeepsTheRows) {
  ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);
  ASSERT_EQ(Insert(2, "'second'", 0), StatementResult::kDone);
  ASSERT_TRUE(session_->TryOpenQuery(SelectWaiting()));
  const struct {
    std::string statement;
    bool found;
  } cases[] = {
      {"select msgid from " + table_ + " where msgid=2", true},
      {"select msgid from " + table_ + " where msgid=3", false},
      // Rows of other columns, a NULL among them, count as well.
      {"select null as zempty from " + table_ + " where msgid=1", true},
      // Each update changes what it finds: MariaDB counts a row set to the
      // values it has as unchanged.
      {"update " + table_ + " set phone='claimed' where msgid=1", true},
      {"update " + table_ + " set phone='claimed' where msgid=3", false},
      {"update " + table_ + " set phone='taken' where status=0", true},
      {"insert into " + table_ + " (msgid, status) values(7, 5)", true},
      // A unique key that refuses the row: another gateway has it.
      {"insert into " + table_ + " (msgid, status) values(7, 5)", false},
      {"delete from " + table_ + " where msgid=7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(session_->ExecuteFindsRow(c.statement), c.found);
    EXPECT_TRUE(session_->IsOpen());
  }
  // The select's rows are still there.
  ASSERT_FALSE(session_->IsEof());
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "first");
  session_->MoveNext();
  EXPECT_EQ(session_->GetFieldText("zMsgBody"), "second");

  EXPECT_THROW(session_->ExecuteFindsRow("select msgid from no_such_table"), DatabaseError);
}

TEST_P(DatabaseSessionTest, TransactionCommitsOrRollsBackAsAWhole) {
  std::unique_ptr<DatabaseSession> other = NewSession();
  auto count_seen_by_other = [&]() {
    EXPECT_TRUE(other->TryOpenQuery("select count(*) as zcount from " + table_));
    const int count = other->GetFieldInt("zcount");
    // Ends the other's read, which would hold back SQLite's next commit.
    EXPECT_TRUE(other->TryOpenQuery("select 1 as one"));
    return count;
  };
  const struct {
    bool commit;
    int rows_after;
  } cases[] = {{false, 0}, {true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commit ? "commit" : "rollback");
    session_->SetAutoCommit(false);
    ASSERT_EQ(Insert(1, "'first'", 0), StatementResult::kDone);
    ASSERT_EQ(Insert(2, "'second'", 0), StatementResult::kDone);
    EXPECT_EQ(count_seen_by_other(), 0);
    if (c.commit) {
      session_->Commit();
    } else {
      session_->Rollback();
    }
    EXPECT_EQ(count_seen_by_other(), c.rows_after);
  }
  // Auto-commit is back on: each statement is seen at once.
  ASSERT_EQ(Insert(3, "'third'", 0), StatementResult::kDone);
  EXPECT_EQ(count_seen_by_other(), 3);
}

TEST_P(DatabaseSessionTest, FailedStatementInATransactionIsNotTriedAgain) {
  const struct {
    const char* name;
    bool lose_connection;
  } cases[] = {{"refused statement", false}, {"lost connection", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A SQLite transaction writes into its own cache until it commits: the
    // ruined file does not reach it.
    if (c.lose_connection && GetParam() == Product::kSqlite) continue;
    session_->SetAutoCommit(false);
    ASSERT_EQ(Insert(10, "'kept until the failure'", 0), StatementResult::kDone);
    if (c.lose_connection) backend_->LoseConnection(session_.get());
    const size_t mark = LogSize(log_path_);
    // On a new connection this one would succeed without the row before it.
    EXPECT_THROW(Insert(11, c.lose_connection ? "'after the loss'" : "no_such_column", 0),
                 DatabaseError);
    std::vector<std::string> entries = LogEntries(log_path_, mark);
    EXPECT_EQ(CountText(entries, "catch error: "), 1);
    EXPECT_EQ(CountEntries(entries, "OpenDB "), 0);
    // Nothing more runs in the broken transaction, and it cannot commit.
    EXPECT_THROW(Insert(12, "'more'", 0), DatabaseError);
    EXPECT_THROW(session_->Commit(), DatabaseError);
    try {
      session_->Rollback();
    } catch (const DatabaseError&) {
      // A lost connection has no transaction left to end.
    }
    // The next statement runs on a new connection, committed at once.
    ASSERT_EQ(Insert(20, "'afterwards'", 0), StatementResult::kDone);
    std::unique_ptr<DatabaseSession> other = NewSession();
    ASSERT_TRUE(other->TryOpenQuery("select msgid from " + table_ + " order by msgid"));
    ASSERT_FALSE(other->IsEof());
    EXPECT_EQ(other->GetFieldInt("msgid"), 20);
    other->MoveNext();
    EXPECT_TRUE(other->IsEof());
    ASSERT_EQ(session_->ExecuteSql("delete from " + table_), StatementResult::kDone);
  }
}

TEST_P(DatabaseSessionTest, UnreachableDatabaseFailsAfterTwoAttempts) {
  auto session = std::make_unique<DatabaseSession>(&log_);
  session->SetConnectionString(backend_->unreachable_connection());

  size_t mark = LogSize(log_path_);
  EXPECT_THROW(session->ExecuteSql("update " + table_ + " set status=1"), DatabaseError);
  std::vector<std::string> entries = LogEntries(log_path_, mark);
  EXPECT_EQ(CountOpenAttempts(entries), 2);
  EXPECT_EQ(CountEntries(entries, "OpenDB = "), 0);
  EXPECT_EQ(CountEntries(entries, "strSQL = "), 0);
  // Each failed open is logged by the open and again by the statement.
  EXPECT_EQ(CountText(entries, "catch error: "), 4);

  mark = LogSize(log_path_);
  EXPECT_FALSE(session->TryOpenQuery("select msgid from " + table_));
  EXPECT_THROW(session->IsEof(), DatabaseError);
  EXPECT_EQ(CountOpenAttempts(LogEntries(log_path_, mark)), 2);
}

// The shipped additions for delivery reports apply to the product's outgoing
// table (a second time too, where the file says so), and the default report
// script writes into them: the outcome, the code and a time that reads back
// as written.
TEST_P(DatabaseSessionTest, DefaultReportScriptWritesIntoTheShippedColumns) {
  const char* const file = GetParam() == Product::kSqlite     ? "sqlite"
                           : GetParam() == Product::kPostgres ? "postgresql"
                                                              : "mariadb";
  std::string additions;
  ASSERT_TRUE(ReadWholeFile(
      std::string(VEXLO_SOURCE_DIR) + "/schema/delivery-reports/" + file + ".sql", &additions));
  auto on_table = [this](std::string sql) {
    for (size_t at = sql.find("smsout"); at != std::string::npos;
         at = sql.find("smsout", at + table_.size())) {
      sql.replace(at, 6, table_);
    }
    return sql;
  };
  const int applications = GetParam() == Product::kSqlite ? 1 : 2;
  for (int i = 0; i < applications; ++i) {
    for (const std::string& statement : SplitSqlStatements(additions)) {
      session_->ExecuteSql(on_table(statement));
    }
  }
  ASSERT_EQ(Insert(7, "'hi'", 1), StatementResult::kDone);
  session_->ExecuteSql(
      on_table(ExpandReportScript(kDefaultReportScript, "7", "failed", 65, "2026-12-14 10:21:30")));
  session_->OpenQuery(
      on_table("select delivery, delivery_code, delivery_time from smsout where msgid=7"));
  EXPECT_EQ(session_->GetFieldText("delivery"), "failed");
  EXPECT_EQ(session_->GetFieldInt("delivery_code"), 65);
  EXPECT_EQ(session_->GetFieldText("delivery_time").substr(0, 19), "2026-12-14 10:21:30");
}

INSTANTIATE_TEST_SUITE_P(Products, DatabaseSessionTest,
                         ::testing::Values(Product::kSqlite, Product::kPostgres, Product::kMariadb),
                         ProductName);

// A sender and a text that end in a backslash. Were a backslash an escape,
// what follows the sender's closing quote would be SQL: the row would get the
// text "1" and the server's time.
constexpr char kBackslashSender[] = "+4917\\";
constexpr char kBackslashText[] = ", 1, now()) -- C:\\new\\";

// Two inserted rows as StoredRows reads them when stored byte for byte.
std::vector<std::string> TwoLiteralRows() {
  const std::string row = std::string(kBackslashSender) + "|" + kBackslashText;
  return {row, row};
}

// Backslashes in received texts on MariaDB stay literal on every connection:
// the session's own reconnects and the driver's silent ones (AUTO_RECONNECT)
// alike. The rows go in through the default insert script, as received
// messages do.
class MariadbBackslashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MariadbBackend::Available())
        << "VEXLO_MARIADB_CONNECTION is not set: start the test MariaDB server "
           "(scripts/test-services)";
    log_.SetFileName(log_path_);
    log_.SetKey(kLogKey);
    log_.SetEnabled(true);
    std::unique_ptr<DatabaseSession> session = NewSession("");
    session->ExecuteSql("drop table if exists " + table_);
    ASSERT_EQ(session->ExecuteSql("create table " + table_ +
                                  " (id int not null auto_increment primary key, "
                                  "phone varchar(255), msgbody text, rectime datetime) "
                                  "default character set utf8mb4"),
              StatementResult::kDone);
  }

  void TearDown() override {
    try {
      NewSession("")->ExecuteSql("drop table if exists " + table_);
    } catch (const DatabaseError&) {
    }
  }

  // A session on the test database, `suffix` added to its connection string.
  std::unique_ptr<DatabaseSession> NewSession(const std::string& suffix) {
    auto session = std::make_unique<DatabaseSession>(&log_);
    session->SetConnectionString(backend_.connection() + suffix);
    session->set_user(backend_.user());
    session->set_password(backend_.password());
    return session;
  }

  StatementResult InsertReceived(DatabaseSession* session) {
    std::string script = kDefaultInsertScript;
    script.replace(script.find("smsin("), 5, table_);
    return session->ExecuteSql(
        ExpandInsertScript(script, kBackslashSender, kBackslashText, "2010-02-14 09:05:00"));
  }

  std::string ConnectionId(DatabaseSession* session) {
    if (!session->TryOpenQuery("select connection_id() as id")) return "none";
    return session->GetFieldText("id");
  }

  // Phone and text of each stored row, in the order of insertion.
  std::vector<std::string> StoredRows() {
    std::unique_ptr<DatabaseSession> reader = NewSession("");
    std::vector<std::string> rows;
    if (!reader->TryOpenQuery("select phone, msgbody from " + table_ + " order by id")) return rows;
    for (; !reader->IsEof(); reader->MoveNext()) {
      rows.push_back(reader->GetFieldText("phone") + "|" + reader->GetFieldText("msgbody"));
    }
    return rows;
  }

  TempDir dir_;
  const std::string log_path_ = dir_.File("VexloSVR.log");
  VirtualClock clock_;
  LogFile log_{&clock_};
  MariadbBackend backend_;
  const std::string table_ = "smsin_test_" + std::to_string(getpid());
};

TEST_F(MariadbBackslashTest, StayLiteralAcrossTheDriversSilentReconnect) {
  const struct {
    const char* name;
    std::string suffix;
  } cases[] = {
      {"AUTO_RECONNECT", ";AUTO_RECONNECT=1"},
      {"the OPTION flag", ";OPTION=4194304"},
      {"an own INITSTMT that sets the mode",
       ";AUTO_RECONNECT=1;INITSTMT={SET SESSION sql_mode = CONCAT(@@sql_mode, "
       "',NO_BACKSLASH_ESCAPES')}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(NewSession("")->ExecuteSql("delete from " + table_), StatementResult::kDone);
    std::unique_ptr<DatabaseSession> session = NewSession(c.suffix);
    ASSERT_EQ(InsertReceived(session.get()), StatementResult::kDone);
    const std::string before = ConnectionId(session.get());

    ASSERT_NO_FATAL_FAILURE(backend_.KillSession(session.get()));
    const size_t mark = LogSize(log_path_);
    ASSERT_EQ(InsertReceived(session.get()), StatementResult::kDone);
    // The driver reconnected by itself: the session saw no error.
    EXPECT_EQ(CountText(LogEntries(log_path_, mark), "catch error: "), 0);
    EXPECT_NE(ConnectionId(session.get()), before);
    EXPECT_EQ(StoredRows(), TwoLiteralRows());
  }
}

TEST_F(MariadbBackslashTest, OwnInitStatementWithoutTheModeRefusesTheDriversReconnect) {
  const std::string own_init = ";INITSTMT={SET SESSION wait_timeout=600}";
  const struct {
    std::string suffix;
    bool refused;
  } cases[] = {
      {";AUTO_RECONNECT=1" + own_init, true},
      {";OPTION=4194304" + own_init, true},
      // Without the driver's reconnect the session sets the mode itself.
      {own_init, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    ASSERT_EQ(NewSession("")->ExecuteSql("delete from " + table_), StatementResult::kDone);
    std::unique_ptr<DatabaseSession> session = NewSession(c.suffix);
    const size_t mark = LogSize(log_path_);
    if (c.refused) {
      EXPECT_THROW(session->OpenDB(), DatabaseError);
      EXPECT_FALSE(session->IsOpen());
      const std::vector<std::string> entries = LogEntries(log_path_, mark);
      ASSERT_FALSE(entries.empty());
      EXPECT_TRUE(entries.back().starts_with("OpenDB catch error: ")) << entries.back();
      EXPECT_NE(entries.back().find("AUTO_RECONNECT"), std::string::npos) << entries.back();
      EXPECT_THROW(InsertReceived(session.get()), DatabaseError);
      EXPECT_TRUE(StoredRows().empty());
      continue;
    }
    ASSERT_EQ(InsertReceived(session.get()), StatementResult::kDone);
    // The operator's init statement is kept.
    ASSERT_TRUE(session->TryOpenQuery("select @@session.wait_timeout as timeout"));
    EXPECT_EQ(session->GetFieldText("timeout"), "600");
    ASSERT_NO_FATAL_FAILURE(backend_.KillSession(session.get()));
    ASSERT_EQ(InsertReceived(session.get()), StatementResult::kDone);
    EXPECT_EQ(StoredRows(), TwoLiteralRows());
  }
}

// What the exit needs of the session, on the PostgreSQL server: a statement
// that runs long is cancelled, and a server that never answers does not hold
// the connect beyond its login time-out. Real time.
class DatabaseStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PostgresBackend::Available())
        << "VEXLO_PG_CONNECTION is not set: start the test PostgreSQL server "
           "(scripts/test-services)";
    log_.SetFileName(log_path_);
    log_.SetKey(kLogKey);
    log_.SetEnabled(true);
    session_.set_stop(stop_.get_token());
  }

  TempDir dir_;
  const std::string log_path_ = dir_.File("VexloSVR.log");
  VirtualClock clock_;
  LogFile log_{&clock_};
  PostgresBackend backend_;
  std::stop_source stop_;
  DatabaseSession session_{&log_};
};

TEST_F(DatabaseStopTest, CancelEndsARunningStatementWithoutASecondAttempt) {
  session_.SetConnectionString(backend_.connection());
  session_.set_user(backend_.user());
  session_.set_password(backend_.password());
  ASSERT_TRUE(session_.TryOpenQuery("select 1 as one"));
  // The exit: stop, then cancel, from another thread. The cancel is repeated,
  // since it may come before the statement has reached the driver.
  std::atomic<bool> done{false};
  std::thread window([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop_.request_stop();
    while (!done) {
      session_.Cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const size_t mark = LogSize(log_path_);
  const auto start = std::chrono::steady_clock::now();
  // Longer than the query time-out of 10 s, which would otherwise end it.
  EXPECT_FALSE(session_.TryOpenQuery("select pg_sleep(30) as slept"));
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  window.join();
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::vector<std::string> entries = LogEntries(log_path_, mark);
  EXPECT_EQ(CountEntries(entries, "strSQL = "), 1);
  EXPECT_EQ(CountOpenAttempts(entries), 0);
}

TEST_F(DatabaseStopTest, ServerThatNeverAnswersFailsWithinTheLoginTimeout) {
  // A server that accepts connections (the kernel completes them) and never
  // says a word.
  testing::SilentListener listener;

  session_.SetConnectionString("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" +
                               std::to_string(listener.port()) + ";Database=vexlo");
  session_.set_user("vexlo");
  session_.set_password("secret");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(session_.OpenDB(), DatabaseError);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(kDatabaseLoginTimeoutS + 5));
}

// The gateway's connect and disconnect operations, on a virtual clock so that
// the status holds cost no time. Only the database half runs.
class GatewayDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AttachWindow(&window_);
    server_.state().run_state.store(kRunning);
  }
  void TearDown() override { server_.AttachWindow(nullptr); }

  // The device counts as connected, so ConnectAll leaves it alone.
  void ConnectAll() {
    server_.state().device_connected.store(1);
    server_.ConnectAll();
  }
  // The device counts as disconnected, so DisconnectAll leaves it alone.
  void DisconnectAll() {
    server_.state().device_connected.store(0);
    server_.DisconnectAll();
  }

  bool Shown(const std::string& text) const {
    for (const std::string& shown : window_.status_texts()) {
      if (shown == text) return true;
    }
    return false;
  }

  void SetConnection(const std::string& connection, const std::string& user,
                     const std::string& password) {
    server_.config().Update([&](GatewayConfig& config) {
      config.db_connection_string = connection;
      config.db_user = user;
      config.db_password = password;
    });
  }

  std::string log_path() const { return dir_.File("VexloSVR.log"); }

  TempDir dir_;
  VirtualClock clock_;
  GatewayServer server_{&clock_, dir_.path()};
  RecordingWindow window_;
};

TEST_F(GatewayDatabaseTest, WrongPasswordIsReportedAndRetriedOnTheNextCall) {
  ASSERT_TRUE(PostgresBackend::Available()) << "VEXLO_PG_CONNECTION is not set";
  PostgresBackend postgres;
  SetConnection(postgres.connection(), postgres.user(), "wrong-password");

  ConnectAll();
  EXPECT_EQ(server_.state().db_connected.load(), 0u);
  EXPECT_EQ(window_.status_texts(),
            (std::vector<std::string>{"Connect to database.", "Unable to connect to database."}));
  std::vector<std::string> entries = LogEntries(log_path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].starts_with("OpenDB catch error: ")) << entries[0];
  EXPECT_NE(entries[0].find("password authentication failed"), std::string::npos) << entries[0];
  EXPECT_EQ(entries[0].find("wrong-password"), std::string::npos) << "the log shows the password";

  SetConnection(postgres.connection(), postgres.user(), postgres.password());
  // The recount right after connecting must find its table, or it drops the
  // connection again.
  server_.config().Update([](GatewayConfig& config) {
    config.select_script = "select table_name as <MSGID> from information_schema.tables";
  });
  window_.Clear();
  ConnectAll();
  EXPECT_EQ(server_.state().db_connected.load(), 1u);
  EXPECT_EQ(CountEntries(LogEntries(log_path()), "OpenDB = 1"), 1);
  EXPECT_FALSE(Shown("Unable to connect to database."));

  window_.Clear();
  DisconnectAll();
  EXPECT_EQ(server_.state().db_connected.load(), 0u);
  EXPECT_FALSE(server_.database().IsOpen());
  EXPECT_EQ(window_.status_texts(), std::vector<std::string>{"Disconnect database."});
}

TEST_F(GatewayDatabaseTest, DefaultConnectionCreatesTheDefaultDatabase) {
  // The default connection string names a file in the current directory,
  // which is the program directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  struct RestoreDirectory {
    std::filesystem::path path;
    ~RestoreDirectory() { std::filesystem::current_path(path); }
  } restore{previous};

  ASSERT_EQ(server_.config().Get().db_connection_string, kDefaultConnectionString);
  ConnectAll();
  EXPECT_EQ(server_.state().db_connected.load(), 1u);
  EXPECT_TRUE(Shown("Connect to database."));
  EXPECT_FALSE(Shown("Unable to connect to database."));
  EXPECT_TRUE(window_.error_boxes().empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("ROZAzoz.db")));

  // The default scripts work on the default tables.
  DatabaseSession& database = server_.database();
  const GatewayConfig config = server_.config().Get();
  ASSERT_EQ(database.ExecuteSql("insert into smsout(phone, msgbody) values('+1', 'hi')"),
            StatementResult::kDone);
  ASSERT_TRUE(database.TryOpenQuery(ExpandSelectScript(config.select_script)));
  ASSERT_FALSE(database.IsEof());
  const std::string msgid = database.GetFieldText(kMsgIdColumn);
  EXPECT_EQ(msgid, "1");
  EXPECT_EQ(database.GetFieldText(kPhoneColumn), "+1");
  EXPECT_EQ(database.ExecuteSql(ExpandUpdateScript(config.update_script, msgid, 1)),
            StatementResult::kDone);
  std::optional<std::string> count = DeriveCountStatement(config.select_script);
  ASSERT_TRUE(count.has_value());
  ASSERT_TRUE(database.TryOpenQuery(*count));
  EXPECT_EQ(database.GetFieldInt(kCountColumn), 0);
  EXPECT_EQ(database.ExecuteSql(
                ExpandInsertScript(config.insert_script, "+123", "It's me", "2010-02-14 09:05:00")),
            StatementResult::kDone);
  ASSERT_TRUE(database.TryOpenQuery("select phone, msgbody, rectime from smsin"));
  EXPECT_EQ(database.GetFieldText("msgbody"), "It's me");
  EXPECT_EQ(database.GetFieldText("rectime"), "2010-02-14 09:05:00");

  // A reconnect keeps the existing file and its rows.
  DisconnectAll();
  EXPECT_EQ(server_.state().db_connected.load(), 0u);
  ConnectAll();
  EXPECT_EQ(server_.state().db_connected.load(), 1u);
  ASSERT_TRUE(database.TryOpenQuery("select count(*) as zcount from smsout"));
  EXPECT_EQ(database.GetFieldInt(kCountColumn), 1);
}

}  // namespace
}  // namespace vexlo
