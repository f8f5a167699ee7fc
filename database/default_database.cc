/*
 * Splits the default SQLite schema's column scripts into single statements that can be run one at
 * a time.
 */
#include "database/default_database.h"

#include "database/default_schema.h"
#include "database/odbc_text.h"

namespace vexlo {

std::vector<std::string> DefaultDeliveryColumnStatements() {
  return SplitSqlStatements(kDefaultSqliteDeliveryColumns);
}

std::vector<std::string> DefaultApiColumnStatements() {
  return SplitSqlStatements(kDefaultSqliteApiColumns);
}

}  // namespace vexlo
