#include "database/database_session.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "database/database_error.h"
#include "database/default_schema.h"
#include "database/odbc_handle.h"
#include "database/odbc_text.h"
#include "gateway/log_file.h"
#include "platform/file_util.h"

namespace vexlo {
namespace {

// The file that the default connection string names.
constexpr char kDefaultDatabasePath[] = "./ROZAzoz.db";
static_assert(std::string_view(kDefaultConnectionString).ends_with(kDefaultDatabasePath));

constexpr char kCreateError[] = "Create database connection error!";
constexpr char kNoBackslashEscapes[] =
    "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
constexpr char kReadSqlMode[] = "SELECT @@SESSION.sql_mode AS vexlo_sql_mode";
// The MariaDB and MySQL drivers' connection-string attribute for a statement
// that the client library runs on every connect, its own reconnects included.
constexpr char kInitStatement[] = "INITSTMT";

DatabaseError ProgramError(const char* sqlstate, const std::string& message) {
  return DatabaseError(sqlstate, 0, std::string("SQLSTATE ") + sqlstate + ", native 0: " + message);
}

// SQL_NO_DATA is how a searched update or delete that touched no row ends.
bool ExecutionSucceeded(SQLRETURN rc) { return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA; }

// After an executed statement: whether it returned a row, or, without a row
// set, changed one.
bool FindsRow(const OdbcHandle& statement) {
  SQLSMALLINT columns = 0;
  SQLRETURN rc = SQLNumResultCols(statement.get(), &columns);
  if (!SQL_SUCCEEDED(rc)) {
    throw DiagnosticError(SQL_HANDLE_STMT, statement.get(), "Reading the rows failed.");
  }
  if (columns > 0) {
    rc = SQLFetch(statement.get());
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) {
      throw DiagnosticError(SQL_HANDLE_STMT, statement.get(), "Reading the rows failed.");
    }
    return true;
  }
  SQLLEN changed = 0;
  rc = SQLRowCount(statement.get(), &changed);
  if (!SQL_SUCCEEDED(rc)) {
    throw DiagnosticError(SQL_HANDLE_STMT, statement.get(), "Counting the rows failed.");
  }
  return changed > 0;
}

SQLPOINTER IntegerAttribute(intptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }

std::optional<int64_t> ParseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (errno == 0 && *end == '\0') return value;
  // Decimal and floating-point columns round to the nearest integer.
  errno = 0;
  double real = strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(real) || std::fabs(real) > 9.0e18) {
    return std::nullopt;
  }
  return static_cast<int64_t>(std::llround(real));
}

}  // namespace

// The rows of one executed statement. Rows are fetched one at a time; the
// current row's values are read on first access and kept, because a driver
// may hand out each column only once and in ascending order.
class DatabaseSession::Rows {
 public:
  explicit Rows(OdbcHandle statement) : statement_(std::move(statement)) {
    SQLSMALLINT count = 0;
    SQLRETURN rc = SQLNumResultCols(statement_.get(), &count);
    if (!SQL_SUCCEEDED(rc)) Raise();
    for (SQLSMALLINT column = 1; column <= count; ++column) {
      SQLCHAR label[512] = {};
      SQLSMALLINT length = 0;
      rc = SQLColAttribute(statement_.get(), static_cast<SQLUSMALLINT>(column), SQL_DESC_LABEL,
                           label, sizeof(label), &length, nullptr);
      if (!SQL_SUCCEEDED(rc)) Raise();
      labels_.emplace_back(reinterpret_cast<const char*>(label));
    }
    if (!labels_.empty()) Fetch();
  }

  bool HasColumns() const { return !labels_.empty(); }

  bool IsEof() const {
    RequireOpen();
    return !has_row_;
  }

  void MoveNext() {
    RequireRow();
    Fetch();
  }

  const std::optional<std::string>& Field(const std::string& name) {
    RequireRow();
    size_t index = 0;
    while (index < labels_.size() && !EqualsIgnoringAsciiCase(labels_[index], name)) ++index;
    if (index == labels_.size()) throw ProgramError("42S22", "Column not found: " + name);
    if (values_.empty()) LoadRow();
    return values_[index];
  }

 private:
  // A statement without result columns leaves a closed row set, as it did
  // with the original record sets.
  void RequireOpen() const {
    if (labels_.empty()) {
      throw ProgramError("24000", "Operation is not allowed when the object is closed.");
    }
  }
  void RequireRow() const {
    RequireOpen();
    if (!has_row_) throw ProgramError("24000", "No current row: the rows are exhausted.");
  }

  [[noreturn]] void Raise() const {
    throw DiagnosticError(SQL_HANDLE_STMT, statement_.get(), "Reading the rows failed.");
  }

  void Fetch() {
    values_.clear();
    SQLRETURN rc = SQLFetch(statement_.get());
    if (rc == SQL_NO_DATA) {
      has_row_ = false;
      return;
    }
    if (!SQL_SUCCEEDED(rc)) {
      has_row_ = false;
      Raise();
    }
    has_row_ = true;
  }

  void LoadRow() {
    std::vector<std::optional<std::string>> values;
    for (size_t column = 1; column <= labels_.size(); ++column) {
      values.push_back(ReadColumn(static_cast<SQLUSMALLINT>(column)));
    }
    values_ = std::move(values);
  }

  // SQLGetData in pieces until the whole value is read.
  std::optional<std::string> ReadColumn(SQLUSMALLINT column) {
    std::string text;
    char buffer[4096];
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc =
          SQLGetData(statement_.get(), column, SQL_C_CHAR, buffer, sizeof(buffer), &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Raise();
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      size_t piece = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof(buffer)))
                         ? sizeof(buffer) - 1
                         : static_cast<size_t>(indicator);
      text.append(buffer, piece);
      if (rc == SQL_SUCCESS) break;
    }
    return text;
  }

  OdbcHandle statement_;
  std::vector<std::string> labels_;
  bool has_row_ = false;
  std::vector<std::optional<std::string>> values_;  // Empty until first read.
};

DatabaseSession::DatabaseSession(LogFile* log) : log_(log) {}

DatabaseSession::~DatabaseSession() = default;

bool DatabaseSession::TryStartEnvironment() {
  if (env_ != nullptr) return true;
  SQLRETURN rc = SQL_ERROR;
  OdbcHandle env = OdbcHandle::Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &rc);
  if (!env.valid()) return false;
  rc = SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, IntegerAttribute(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) return false;
  env_ = std::make_unique<OdbcHandle>(std::move(env));
  return true;
}

void DatabaseSession::OpenDB() {
  log_->LogLine("OpenDB ");
  try {
    // Every open starts from nothing. The old connection is given up whatever
    // the driver says about it, so that a dead link cannot block the new one.
    ReleaseConnection();
    if (!TryStartEnvironment()) {
      log_->LogLine("%s", kCreateError);
      throw DiagnosticError(SQL_HANDLE_ENV, SQL_NULL_HANDLE,
                            "The ODBC environment could not be allocated.");
    }
    SQLRETURN rc = SQL_ERROR;
    OdbcHandle dbc = OdbcHandle::Allocate(SQL_HANDLE_DBC, env_->get(), &rc);
    if (!dbc.valid()) {
      log_->LogLine("%s", kCreateError);
      throw DiagnosticError(SQL_HANDLE_ENV, env_->get(), kCreateError);
    }
    dbc_ = std::make_unique<OdbcHandle>(std::move(dbc));
    Connect();
  } catch (const DatabaseError& error) {
    log_->LogText("catch error: %s", error.what());
    ReleaseConnection();
    throw;
  }
  is_open_ = true;
  log_->LogLine("OpenDB = %d", is_open_ ? 1 : 0);
}

void DatabaseSession::SetConnectionString(const std::string& text) {
  if (text != connection_string_) adds_init_statement_ = false;
  connection_string_ = text;
}

void DatabaseSession::Connect() {
  // A driver without a login time-out still connects; the result is ignored.
  SQLSetConnectAttr(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT, IntegerAttribute(kDatabaseLoginTimeoutS),
                    0);
  // SQLite creates a missing file on connect; the default one also gets the
  // default tables then.
  const bool create_default =
      connection_string_ == kDefaultConnectionString && access(kDefaultDatabasePath, F_OK) != 0;
  // The default database holds every message: made by an older version, it
  // may still be readable by others.
  if (connection_string_ == kDefaultConnectionString) RemoveOthersAccess(kDefaultDatabasePath);
  DriverConnect();
  if (create_default) CreateDefaultTables();

  SQLCHAR dbms_name[256] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetInfo(dbc_->get(), SQL_DBMS_NAME, dbms_name, sizeof(dbms_name), &length);
  if (!SQL_SUCCEEDED(rc) || !IsMySqlFamily(reinterpret_cast<const char*>(dbms_name))) return;
  // The product is known only once connected. Connecting again with the init
  // statement makes the driver's silent reconnects (AUTO_RECONNECT) start
  // with NO_BACKSLASH_ESCAPES as well. An operator's own INITSTMT is kept.
  std::optional<std::string> own_init = FindConnectionAttribute(connection_string_, kInitStatement);
  if (!adds_init_statement_ && (!own_init.has_value() || own_init->empty())) {
    adds_init_statement_ = true;
    SQLDisconnect(dbc_->get());
    DriverConnect();
  }
  KeepBackslashesLiteral();
}

void DatabaseSession::DriverConnect() {
  std::string connection = connection_string_;
  if (adds_init_statement_) {
    AppendConnectionAttribute(&connection, kInitStatement, kNoBackslashEscapes);
  }
  std::string text = BuildConnectionString(connection, user_, password_);
  SQLRETURN rc = SQLDriverConnect(dbc_->get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    throw DiagnosticError(SQL_HANDLE_DBC, dbc_->get(), "The connection failed.");
  }
}

// Without NO_BACKSLASH_ESCAPES a backslash in a received text would escape the
// quote after it, and quote doubling would no longer be a complete escape.
void DatabaseSession::KeepBackslashesLiteral() {
  OdbcHandle statement = NewStatement();
  ExecuteOn(statement, kReadSqlMode);
  Rows rows(std::move(statement));
  const bool on =
      !rows.IsEof() &&
      rows.Field("vexlo_sql_mode").value_or("").find("NO_BACKSLASH_ESCAPES") != std::string::npos;
  if (on) return;
  // The init statement did not set it (the operator's own INITSTMT), so a
  // reconnect by the driver would run without it.
  if (EnablesDriverReconnect(connection_string_)) {
    throw ProgramError("HY000",
                       "The connection string lets the driver reconnect by itself (AUTO_RECONNECT "
                       "or OPTION flag 4194304), and its INITSTMT does not set "
                       "NO_BACKSLASH_ESCAPES: such a reconnect would let a backslash in a text "
                       "escape its quote. Add NO_BACKSLASH_ESCAPES to the INITSTMT, or remove "
                       "the automatic reconnect.");
  }
  RunDirect(kNoBackslashEscapes);
}

void DatabaseSession::CreateDefaultTables() {
  try {
    for (const std::string& statement : SplitSqlStatements(kDefaultSqliteSchema)) {
      RunDirect(statement);
    }
  } catch (const DatabaseError&) {
    // Half a database would never be completed: the next open starts again.
    ReleaseConnection();
    unlink(kDefaultDatabasePath);
    throw;
  }
}

OdbcHandle DatabaseSession::NewStatement() {
  if (dbc_ == nullptr) throw ProgramError("08003", "The connection is closed.");
  SQLRETURN rc = SQL_ERROR;
  OdbcHandle statement = OdbcHandle::Allocate(SQL_HANDLE_STMT, dbc_->get(), &rc);
  if (!statement.valid()) {
    log_->LogLine("%s", kCreateError);
    throw DiagnosticError(SQL_HANDLE_DBC, dbc_->get(), kCreateError);
  }
  // A driver without a query time-out still runs the statement.
  SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT, IntegerAttribute(kDatabaseQueryTimeoutS),
                 0);
  return statement;
}

void DatabaseSession::ExecuteOn(const OdbcHandle& statement, const std::string& sql) {
  std::string text = sql;
  {
    MutexLock lock(&cancel_mutex_);
    running_statement_ = statement.get();
  }
  SQLRETURN rc = SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
  {
    // Cancel holds the lock while it uses the handle, so the handle outlives it.
    MutexLock lock(&cancel_mutex_);
    running_statement_ = nullptr;
  }
  if (!ExecutionSucceeded(rc)) {
    throw DiagnosticError(SQL_HANDLE_STMT, statement.get(), "The statement failed.");
  }
}

void DatabaseSession::Cancel() {
  MutexLock lock(&cancel_mutex_);
  if (running_statement_ != nullptr) SQLCancel(running_statement_);
}

bool DatabaseSession::StopRequested() const { return stop_.stop_requested(); }

void DatabaseSession::ReopenUnlessStopping() {
  if (is_open_) return;
  if (!auto_commit_) {
    // A new connection would run the rest of the transaction without its start.
    throw ProgramError("25000", "The transaction failed; it must be rolled back.");
  }
  if (StopRequested()) {
    throw ProgramError("08003",
                       "The connection is closed, and a stopping gateway does not reconnect.");
  }
  OpenDB();
}

void DatabaseSession::RunDirect(const std::string& sql) {
  OdbcHandle statement = NewStatement();
  ExecuteOn(statement, sql);
}

void DatabaseSession::ReleaseConnection() {
  current_rows_.reset();
  // Some drivers refuse to disconnect inside a transaction.
  if (dbc_ != nullptr && !auto_commit_) SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
  auto_commit_ = true;
  dbc_.reset();
  is_open_ = false;
}

void DatabaseSession::CloseDB() {
  if (dbc_ == nullptr) return;
  current_rows_.reset();
  std::optional<DatabaseError> error;
  if (!SQL_SUCCEEDED(SQLDisconnect(dbc_->get()))) {
    error = DiagnosticError(SQL_HANDLE_DBC, dbc_->get(), "The disconnect failed.");
    // An open transaction holds the connection; its work is given up.
    SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
  }
  ReleaseConnection();
  if (error) throw *error;
}

void DatabaseSession::OpenQuery(const std::string& sql) {
  const int attempts = StatementAttempts();
  for (int attempt = 0;; ++attempt) {
    current_rows_.reset();
    try {
      ReopenUnlessStopping();
      log_->LogLine("strSQL = %s ", EscapeForLog(sql).c_str());
      OdbcHandle statement = NewStatement();
      ExecuteOn(statement, sql);
      current_rows_ = std::make_unique<Rows>(std::move(statement));
      log_->LogText("     OK");
      return;
    } catch (const DatabaseError& error) {
      log_->LogText("catch error: %s", error.what());
      current_rows_.reset();
      is_open_ = false;
      if (attempt + 1 >= attempts) throw;
    }
  }
}

StatementResult DatabaseSession::ExecuteSql(const std::string& sql) {
  return RunStatement(sql, nullptr);
}

bool DatabaseSession::ExecuteFindsRow(const std::string& sql) {
  bool found = false;
  return RunStatement(sql, &found) == StatementResult::kDone && found;
}

StatementResult DatabaseSession::RunStatement(const std::string& sql, bool* found) {
  const int attempts = StatementAttempts();
  for (int attempt = 0;; ++attempt) {
    try {
      ReopenUnlessStopping();
      log_->LogLine("strSQL = %s", EscapeForLog(sql).c_str());
      OdbcHandle statement = NewStatement();
      ExecuteOn(statement, sql);
      if (found != nullptr) *found = FindsRow(statement);
      log_->LogText("     OK");
      return StatementResult::kDone;
    } catch (const DatabaseError& error) {
      log_->LogText("catch error: %s", error.what());
      if (IsDuplicateKeyError(error.sqlstate(), error.native_code(), error.what())) {
        return StatementResult::kDuplicateKey;
      }
      is_open_ = false;
      if (attempt + 1 >= attempts) throw;
    }
  }
}

int DatabaseSession::StatementAttempts() const { return auto_commit_ ? kStatementAttempts : 1; }

void DatabaseSession::SetAutoCommit(bool on) {
  if (!on) ReopenUnlessStopping();
  if (dbc_ == nullptr) return;  // A new connection commits each statement.
  log_->LogLine("AutoCommit = %d", on ? 1 : 0);
  const SQLRETURN rc =
      SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                        IntegerAttribute(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) {
    DatabaseError error = DiagnosticError(SQL_HANDLE_DBC, dbc_->get(), "Auto-commit failed.");
    log_->LogText("catch error: %s", error.what());
    is_open_ = false;
    throw error;
  }
  auto_commit_ = on;
}

void DatabaseSession::Commit() {
  if (!is_open_) {
    throw ProgramError("25000", "The transaction failed; it must be rolled back.");
  }
  EndTransaction(SQL_COMMIT);
}

void DatabaseSession::Rollback() { EndTransaction(SQL_ROLLBACK); }

void DatabaseSession::EndTransaction(int16_t completion) {
  if (dbc_ == nullptr) throw ProgramError("08003", "The connection is closed.");
  log_->LogLine("%s", completion == SQL_COMMIT ? "Commit" : "Rollback");
  current_rows_.reset();
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), completion);
  if (SQL_SUCCEEDED(rc)) {
    rc =
        SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT, IntegerAttribute(SQL_AUTOCOMMIT_ON), 0);
  }
  if (!SQL_SUCCEEDED(rc)) {
    DatabaseError error =
        DiagnosticError(SQL_HANDLE_DBC, dbc_->get(), "Ending the transaction failed.");
    log_->LogText("catch error: %s", error.what());
    // The next statement starts on a new connection, whose auto-commit is on.
    ReleaseConnection();
    throw error;
  }
  auto_commit_ = true;
}

bool DatabaseSession::HasRowSet() { return CurrentRows().HasColumns(); }

std::string DatabaseSession::ProductName() {
  if (dbc_ == nullptr || !is_open_) return "";
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc_->get(), SQL_DBMS_NAME, name, sizeof(name), &length))) {
    return "";
  }
  return reinterpret_cast<const char*>(name);
}

DatabaseSession::Rows& DatabaseSession::CurrentRows() {
  if (current_rows_ == nullptr) {
    throw ProgramError("24000", "Operation is not allowed when the object is closed.");
  }
  return *current_rows_;
}

bool DatabaseSession::IsEof() { return CurrentRows().IsEof(); }

void DatabaseSession::MoveNext() { CurrentRows().MoveNext(); }

std::string DatabaseSession::GetFieldText(const std::string& name) {
  const std::optional<std::string>& value = CurrentRows().Field(name);
  return value.has_value() ? *value : std::string();
}

int32_t DatabaseSession::GetFieldInt(const std::string& name) {
  const std::optional<std::string>& value = CurrentRows().Field(name);
  if (!value.has_value()) return 0;
  std::optional<int64_t> number = ParseInteger(*value);
  if (!number.has_value()) {
    throw ProgramError("22018", "Column " + name + " is not a number: " + *value);
  }
  if (*number < INT32_MIN || *number > INT32_MAX) {
    throw ProgramError("22003", "Column " + name + " is out of the 32-bit range: " + *value);
  }
  return static_cast<int32_t>(*number);
}

}  // namespace vexlo
