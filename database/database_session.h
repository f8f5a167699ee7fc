// CDatabaseSession: the gateway's only door to the database, over ODBC
// (unixODBC). It holds one connection and one current row set, runs
// statements as text, hands back column values by column name, reconnects by
// itself when a statement finds the connection gone, and writes every
// statement and every database error to the activity log.
//
// Errors travel as DatabaseError. OpenQuery never raises; ExecuteSql raises
// the error of its second failed attempt; the row readers raise unchanged.
//
// Not thread safe: one thread at a time (the worker, or the window at the
// end of the program).
#ifndef VEXLO_DATABASE_DATABASE_SESSION_H_
#define VEXLO_DATABASE_DATABASE_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

namespace vexlo {

class CLogFile;
class OdbcHandle;

// ExecuteSql's result when the statement broke a unique key.
inline constexpr int DUPLICATE_KEY_RESULT = 99;
// Login and query time-outs given to the driver, in seconds.
inline constexpr int kDatabaseLoginTimeoutS = 10;
inline constexpr int kDatabaseQueryTimeoutS = 10;
// Attempts per statement; the second one reconnects first.
inline constexpr int kStatementAttempts = 2;

class CDatabaseSession {
 public:
  // `log` must not be null and must outlive the session.
  explicit CDatabaseSession(CLogFile* log);
  virtual ~CDatabaseSession();
  CDatabaseSession(const CDatabaseSession&) = delete;
  CDatabaseSession& operator=(const CDatabaseSession&) = delete;

  // Allocates the ODBC environment unless it exists. False when the driver
  // manager cannot give one; OpenDB tries again by itself.
  bool StartEnvironment();

  // An ODBC connection string for SQLDriverConnect; m_User and m_Password,
  // when not empty, are added as UID= and PWD=.
  void SetConnectionString(const std::string& text);
  const std::string& connection_string() const { return connectionStr_; }

  // Drops any old connection and connects anew. Returns 1; raises
  // DatabaseError when the connection cannot be made. The default connection
  // string creates its SQLite file with the default tables when it is missing.
  int OpenDB();
  // Releases the row set and the connection. Returns 1; raises when the
  // driver reports an error while disconnecting (everything is released).
  int CloseDB();

  // Runs a row-returning statement, positioned on its first row. False when
  // both attempts failed; the row readers then raise.
  bool OpenQuery(const std::string& strSQL);
  // Runs a statement and drops any rows it returns. 1 when done,
  // DUPLICATE_KEY_RESULT when it broke a unique key (the connection stays).
  int ExecuteSql(const std::string& strSQL);

  // Rows of the last OpenQuery, streamed from the cursor. Columns are found
  // by label, ignoring ASCII case (PostgreSQL folds an unquoted alias such as
  // zMsgID to zmsgid), and may be read in any order and more than once.
  bool IsEof();
  int MoveNext();
  // Any column as text (integers in decimal); NULL reads as "".
  std::string GetFieldText(const std::string& name);
  // A column as a signed 32-bit integer; NULL reads as 0. Raises when the
  // value is not a number or does not fit.
  int32_t GetFieldInt(const std::string& name);

  // 1 while the last open succeeded and no failed statement has dropped it.
  int isOpen() const { return isOpen_; }
  // The SQLRETURN of the last handle allocation or connect.
  int32_t lastHresult() const { return lastHresult_; }

  std::string m_User;
  std::string m_Password;

 private:
  class Rows;

  // Connects dbc_ (allocated) with the connection string and credentials.
  void Connect();
  void CreateDefaultTables();
  // A statement handle on the connection, with the query time-out set.
  OdbcHandle NewStatement();
  // Runs one statement and drops its rows; raises on failure.
  void RunDirect(const std::string& sql);
  // Frees the statement and connection handles, ignoring driver errors.
  void ReleaseConnection();
  Rows& CurrentRows();

  CLogFile* const log_;
  std::string connectionStr_;
  int isOpen_ = 0;
  int32_t lastHresult_ = 0;
  // Declared in the order of their parents: handles are freed child first.
  std::unique_ptr<OdbcHandle> env_;
  std::unique_ptr<OdbcHandle> dbc_;
  std::unique_ptr<Rows> currentRows_;
};

}  // namespace vexlo

#endif  // VEXLO_DATABASE_DATABASE_SESSION_H_
