// The default database, the SQLite file that the gateway creates itself.
#ifndef VEXLO_DATABASE_DEFAULT_DATABASE_H_
#define VEXLO_DATABASE_DEFAULT_DATABASE_H_

#include <string>
#include <vector>

namespace vexlo {

// The statements that add the columns of the default report script to the
// default database's outgoing table (schema/delivery-reports/sqlite.sql).
std::vector<std::string> DefaultDeliveryColumnStatements();

// The statements that add the columns of the HTTP interface's default
// scripts to the default database (schema/http-api/sqlite.sql): the received
// rows' id and the outgoing rows' time of creation.
std::vector<std::string> DefaultApiColumnStatements();

}  // namespace vexlo

#endif  // VEXLO_DATABASE_DEFAULT_DATABASE_H_
