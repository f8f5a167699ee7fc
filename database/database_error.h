// DatabaseError: the one exception of the database layer. It carries the
// ODBC diagnostic of the failure; its description (what()) is the text that
// the activity log shows after "catch error: ".
#ifndef VEXLO_DATABASE_DATABASE_ERROR_H_
#define VEXLO_DATABASE_DATABASE_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace vexlo {

class DatabaseError : public std::runtime_error {
 public:
  // `description` names every diagnostic record; `sqlstate` and
  // `native_code` are those of the first.
  DatabaseError(std::string sqlstate, int32_t native_code, const std::string& description)
      : std::runtime_error(description),
        sqlstate_(std::move(sqlstate)),
        native_code_(native_code) {}

  const std::string& sqlstate() const { return sqlstate_; }
  int32_t native_code() const { return native_code_; }

 private:
  std::string sqlstate_;
  int32_t native_code_;
};

}  // namespace vexlo

#endif  // VEXLO_DATABASE_DATABASE_ERROR_H_
