// OdbcHandle: owns one ODBC handle (environment, connection or statement) and
// frees it on destruction; a connection handle is disconnected first.
#ifndef VEXLO_DATABASE_ODBC_HANDLE_H_
#define VEXLO_DATABASE_ODBC_HANDLE_H_

#include <sql.h>

#include "database/database_error.h"

namespace vexlo {

class OdbcHandle {
 public:
  OdbcHandle() = default;
  ~OdbcHandle() { reset(); }
  OdbcHandle(OdbcHandle&& other) noexcept : type_(other.type_), handle_(other.release()) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an
  // environment). *result receives the SQLRETURN of the allocation; on
  // failure the returned handle is invalid.
  static OdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLRETURN* result);

  bool valid() const { return handle_ != SQL_NULL_HANDLE; }
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  SQLHANDLE release();
  // Frees the handle; a connection is disconnected first (errors ignored,
  // since the handle is being given up either way).
  void reset();

 private:
  OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}

  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The diagnostic records of `handle` as one DatabaseError. `fallback` is the
// description when the driver left no record.
DatabaseError DiagnosticError(SQLSMALLINT type, SQLHANDLE handle, const char* fallback);

}  // namespace vexlo

#endif  // VEXLO_DATABASE_ODBC_HANDLE_H_
