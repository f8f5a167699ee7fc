// DatabaseSession: the gateway's only door to the database, over ODBC
// (unixODBC). It holds one connection and one current row set, runs
// statements as text, hands back column values by column name, reconnects by
// itself when a statement finds the connection gone, and writes every
// statement and every database error to the activity log.
//
// Errors travel as DatabaseError; a name says whether a call raises (see
// SmsDatabase). A statement raises the error of its last failed attempt (the
// first, once the gateway is stopping); the row readers raise unchanged.
//
// Not thread safe, except Cancel: one thread at a time (the worker, or the
// window at the end of the program).
#ifndef VEXLO_DATABASE_DATABASE_SESSION_H_
#define VEXLO_DATABASE_DATABASE_SESSION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "database/sms_database.h"
#include "platform/thread_annotations.h"

namespace vexlo {

class LogFile;
class OdbcHandle;

// Login and query time-outs given to the driver, in seconds.
inline constexpr int kDatabaseLoginTimeoutS = 10;
inline constexpr int kDatabaseQueryTimeoutS = 10;
// Attempts per statement; the second one reconnects first.
inline constexpr int kStatementAttempts = 2;

class DatabaseSession : public SmsDatabase {
 public:
  // `log` must not be null and must outlive the session.
  explicit DatabaseSession(LogFile* log);
  ~DatabaseSession() override;
  DatabaseSession(const DatabaseSession&) = delete;
  DatabaseSession& operator=(const DatabaseSession&) = delete;

  // Allocates the ODBC environment unless it exists. False when the driver
  // manager cannot give one; OpenDB tries again by itself.
  [[nodiscard]] bool TryStartEnvironment();

  // An ODBC connection string for SQLDriverConnect; the user and the
  // password, when not empty, are added as UID= and PWD=. On MariaDB and
  // MySQL an INITSTMT that sets NO_BACKSLASH_ESCAPES is added too, unless the
  // string has an INITSTMT of its own; then that one must set it when the
  // string lets the driver reconnect by itself (AUTO_RECONNECT), or every
  // connect fails.
  void SetConnectionString(const std::string& text);
  const std::string& connection_string() const { return connection_string_; }
  void set_user(const std::string& user) { user_ = user; }
  void set_password(const std::string& password) { password_ = password; }

  // Drops any old connection and connects anew; raises DatabaseError when
  // the connection cannot be made. The default connection string creates its
  // SQLite file with the default tables when it is missing.
  void OpenDB();
  // Releases the row set and the connection; raises when the driver reports
  // an error while disconnecting (everything is released).
  void CloseDB();

  // Runs a row-returning statement, positioned on its first row. Raises the
  // error of the second attempt when both failed (the session has logged
  // both); the row readers then raise.
  void OpenQuery(const std::string& sql) override;
  // Runs a statement and drops any rows it returns. kDuplicateKey when it
  // broke a unique key (not tried again; the connection stays).
  StatementResult ExecuteSql(const std::string& sql) override;
  // Runs a statement as ExecuteSql does, on a statement of its own, so the
  // current row set stays, and tells whether it found a row: true when it
  // returned one, or returned no row set and changed at least one row; false
  // when it broke a unique key. Raises as ExecuteSql does. MariaDB and MySQL
  // count a row that an update sets to the values it has as unchanged (unless
  // the connection string's OPTION has the driver's FOUND_ROWS flag, 2).
  bool ExecuteFindsRow(const std::string& sql) override;

  // Once `stop` is requested, a statement is not tried a second time and a
  // lost connection is not reopened: the gateway is stopping. Set on the
  // thread that uses the session.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }
  // Thread safe: cancels the statement that is running, if any (SQLCancel);
  // it then fails with the driver's error. The exit calls it from the window
  // thread so that no stop waits for a slow statement.
  void Cancel() EXCLUDES(cancel_mutex_);

  // Rows of the last OpenQuery, streamed from the cursor. Columns are found
  // by label, ignoring ASCII case (PostgreSQL folds an unquoted alias such as
  // zMsgID to zmsgid), and may be read in any order and more than once.
  bool IsEof() override;
  void MoveNext() override;
  // Any column as text (integers in decimal); NULL reads as "".
  std::string GetFieldText(const std::string& name) override;
  // A column as a signed 32-bit integer; NULL reads as 0. Raises when the
  // value is not a number or does not fit.
  int32_t GetFieldInt(const std::string& name) override;

  // True while the last open succeeded and no failed statement has dropped it.
  bool IsOpen() const { return is_open_; }

  // Transactions. With auto-commit off (which connects first, raising when
  // it cannot), the statements that follow are one transaction until Commit
  // or Rollback, and each is tried once: a reconnect would silently drop the
  // work before it. A statement that failed inside the transaction leaves it
  // to Rollback; Commit then refuses. Both end it and turn auto-commit back
  // on; each raises DatabaseError.
  void SetAutoCommit(bool on);
  void Commit();
  void Rollback();

  // Whether the last OpenQuery's statement returned a row set at all (an
  // INSERT may not); raises as the row readers do when there is none.
  bool HasRowSet();
  // The product the open connection reaches (SQL_DBMS_NAME: "SQLite",
  // "PostgreSQL", "MariaDB"...); empty while closed.
  std::string ProductName();

 private:
  class Rows;

  // Connects dbc_ (allocated) with the connection string and credentials.
  // On MariaDB and MySQL also keeps backslashes literal on every connection
  // the driver makes, or raises when it cannot.
  void Connect();
  // SQLDriverConnect with the connection string, the init statement when
  // adds_init_statement_, and the credentials.
  void DriverConnect();
  // Sets NO_BACKSLASH_ESCAPES unless the init statement has; raises when a
  // reconnect by the driver would lose it.
  void KeepBackslashesLiteral();
  void CreateDefaultTables();
  // A statement handle on the connection, with the query time-out set.
  OdbcHandle NewStatement();
  // Runs `sql` on `statement`, where Cancel can reach it; raises the driver's
  // error.
  void ExecuteOn(const OdbcHandle& statement, const std::string& sql) EXCLUDES(cancel_mutex_);
  // Runs one statement and drops its rows; raises on failure.
  void RunDirect(const std::string& sql);
  // ExecuteSql's two attempts, the second on a new connection. With `found`,
  // also tells whether the statement returned or changed a row.
  StatementResult RunStatement(const std::string& sql, bool* found);
  bool StopRequested() const;
  // How often a statement is tried: once inside a transaction.
  int StatementAttempts() const;
  // SQLEndTran with `completion`, then auto-commit on.
  void EndTransaction(int16_t completion);
  // Opens the connection when the last statement dropped it, unless the
  // gateway is stopping: then raises instead.
  void ReopenUnlessStopping();
  // Frees the statement and connection handles, ignoring driver errors.
  void ReleaseConnection();
  Rows& CurrentRows();

  LogFile* const log_;
  std::string connection_string_;
  // Whether the connection string reaches MariaDB or MySQL without an INITSTMT
  // of its own, so that each connect adds the session's.
  bool adds_init_statement_ = false;
  std::string user_;
  std::string password_;
  bool is_open_ = false;
  // Off between SetAutoCommit(false) and the end of the transaction.
  bool auto_commit_ = true;
  // Declared in the order of their parents: handles are freed child first.
  std::unique_ptr<OdbcHandle> env_;
  std::unique_ptr<OdbcHandle> dbc_;
  std::unique_ptr<Rows> current_rows_;
  std::stop_token stop_;
  Mutex cancel_mutex_;
  // The SQLHSTMT inside SQLExecDirect.
  void* running_statement_ GUARDED_BY(cancel_mutex_) = nullptr;
};

}  // namespace vexlo

#endif  // VEXLO_DATABASE_DATABASE_SESSION_H_
