// SmsDatabase: the statements and row reads that the pipelines need, and no
// more. DatabaseSession implements it over ODBC; tests use a scripted one.
//
// Errors travel as DatabaseError (database/database_error.h), and a name says
// whether a call raises: every call raises the error of a failed statement,
// and the row readers raise when there is no row or no such column, except
// the Try calls, which return false instead.
#ifndef VEXLO_DATABASE_SMS_DATABASE_H_
#define VEXLO_DATABASE_SMS_DATABASE_H_

#include <cstdint>
#include <string>

#include "database/database_error.h"

namespace vexlo {

// What a statement did. A broken unique key is an outcome, not an error: an
// insert of a received message that an earlier run stored already.
enum class StatementResult {
  kDone,
  kDuplicateKey,
};

class SmsDatabase {
 public:
  virtual ~SmsDatabase() = default;

  // Runs a row-returning statement, positioned on its first row. Raises the
  // error of a failed statement (also logged); the row readers then raise.
  virtual void OpenQuery(const std::string& sql) = 0;
  // OpenQuery without the raise: false when it failed.
  [[nodiscard]] bool TryOpenQuery(const std::string& sql) {
    try {
      OpenQuery(sql);
      return true;
    } catch (const DatabaseError&) {
      return false;
    }
  }
  // Runs a statement and drops any rows it returns.
  virtual StatementResult ExecuteSql(const std::string& sql) = 0;
  // Runs a statement as ExecuteSql does, keeping the current row set, and
  // tells whether it found a row: true when it returned one, or returned no
  // row set and changed at least one row; false when it broke a unique key.
  virtual bool ExecuteFindsRow(const std::string& sql) = 0;

  // Rows of the last OpenQuery. Columns are found by label, ignoring ASCII
  // case, and may be read in any order and more than once.
  virtual bool IsEof() = 0;
  virtual void MoveNext() = 0;
  // Any column as text (integers in decimal); NULL reads as "".
  virtual std::string GetFieldText(const std::string& name) = 0;
  // A column as a signed 32-bit integer; NULL reads as 0. Raises when the
  // value is not a number or does not fit.
  virtual int32_t GetFieldInt(const std::string& name) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_DATABASE_SMS_DATABASE_H_
