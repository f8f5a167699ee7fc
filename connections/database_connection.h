// The database's connect policy, the database half of ConnectAll and
// DisconnectAll: when the database session is opened and closed, and what a
// failed connect or disconnect shows. The device's policy is beside it
// (device_connection.h).
#ifndef VEXLO_CONNECTIONS_DATABASE_CONNECTION_H_
#define VEXLO_CONNECTIONS_DATABASE_CONNECTION_H_

#include <functional>
#include <stop_token>

namespace vexlo {

class DatabaseSession;
class StatusReporter;
class WindowPort;
struct GatewayConfig;
struct GatewayState;

struct DatabaseContext {
  DatabaseSession* session = nullptr;
  GatewayState* state = nullptr;
  StatusReporter* status = nullptr;
  // The worker's stop: no connect begins once it is requested.
  std::stop_token stop;
  // Counts the waiting rows again (the Unsent counter) after a connect or a
  // disconnect; may be empty.
  std::function<void()> count_waiting_rows;
};

// Prepares the ODBC environment once for the worker thread. False, after
// the error box "Initalize COM interface error!" on `window` (may be null),
// when the driver manager refuses.
bool StartDatabaseEnvironment(const DatabaseContext& database, WindowPort* window);

// Takes the connection settings of `config` and, while db_connected is 0,
// opens the session ("Connect to database."): db_connected 1 and the waiting
// rows counted, or "Unable to connect to database." with the session's error
// logged. A stop requested while the status is shown starts no connect.
void ConnectDatabase(const DatabaseContext& database, const GatewayConfig& config);

// While db_connected is 1: closes the session ("Disconnect database."), or
// shows "Unable to disconnect database." when the driver refuses.
void DisconnectDatabase(const DatabaseContext& database);

}  // namespace vexlo

#endif  // VEXLO_CONNECTIONS_DATABASE_CONNECTION_H_
