// SmsDatabase: the statements and row reads that the pipelines need, and no
// more. DatabaseSession implements it over ODBC; tests use a scripted one.
//
// Errors travel as DatabaseError (database/database_error.h): OpenQuery never
// raises, ExecuteSql and ExecuteFindsRow raise the error of a failed
// statement, the row readers raise when there is no row or no such column.
#ifndef VEXLO_DATABASE_SMS_DATABASE_H_
#define VEXLO_DATABASE_SMS_DATABASE_H_

#include <cstdint>
#include <string>

namespace vexlo {

// ExecuteSql's result when the statement broke a unique key.
inline constexpr int kDuplicateKeyResult = 99;

class SmsDatabase {
 public:
  virtual ~SmsDatabase() = default;

  // Runs a row-returning statement, positioned on its first row. False when
  // it failed (the failure is logged); the row readers then raise.
  [[nodiscard]] virtual bool OpenQuery(const std::string& sql) = 0;
  // Runs a statement and drops any rows it returns. 1 when done,
  // kDuplicateKeyResult when it broke a unique key.
  virtual int ExecuteSql(const std::string& sql) = 0;
  // Runs a statement as ExecuteSql does, keeping the current row set, and
  // tells whether it found a row: true when it returned one, or returned no
  // row set and changed at least one row; false when it broke a unique key.
  virtual bool ExecuteFindsRow(const std::string& sql) = 0;

  // Rows of the last OpenQuery. Columns are found by label, ignoring ASCII
  // case, and may be read in any order and more than once.
  virtual bool IsEof() = 0;
  virtual int MoveNext() = 0;
  // Any column as text (integers in decimal); NULL reads as "".
  virtual std::string GetFieldText(const std::string& name) = 0;
  // A column as a signed 32-bit integer; NULL reads as 0. Raises when the
  // value is not a number or does not fit.
  virtual int32_t GetFieldInt(const std::string& name) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_DATABASE_SMS_DATABASE_H_
