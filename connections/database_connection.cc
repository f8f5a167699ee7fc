/*
 * Opens and closes the database session for the gateway and keeps the shared db_connected flag and
 * the shown status in step with the result. ConnectDatabase and DisconnectDatabase each act only
 * when the flag has the opposite value, so repeated calls do nothing. After either succeeds, the
 * waiting rows are counted again.
 */
#include "connections/database_connection.h"

#include "config/config.h"
#include "database/database_error.h"
#include "database/database_session.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"
#include "gateway/window_port.h"

namespace vexlo {

bool StartDatabaseEnvironment(const DatabaseContext& database, WindowPort* window) {
  if (database.session->TryStartEnvironment()) return true;
  if (window != nullptr) window->ShowErrorBox("Error", "Initalize COM interface error!");
  return false;
}

void ConnectDatabase(const DatabaseContext& database, const GatewayConfig& config) {
  DatabaseSession& session = *database.session;
  // The settings are copied before the db_connected check, so an already open session keeps its
  // connection, but the next OpenDB uses the new values.
  session.SetConnectionString(config.db_connection_string);
  session.set_user(config.db_user);
  session.set_password(config.db_password);
  if (database.state->db_connected.load() != 0) return;

  database.status->ShowStatus(kStatusConnectDatabase);
  // A stop that came while the status was shown: a connect begun now could
  // take the whole login time-out.
  if (database.stop.stop_requested()) return;
  try {
    session.OpenDB();
  } catch (const DatabaseError&) {
    // The session has logged the error.
    database.state->db_connected.store(0);
    database.status->ShowStatus(kStatusDatabaseUnreachable);
    return;
  }
  database.state->db_connected.store(1);
  if (database.count_waiting_rows) database.count_waiting_rows();
}

void DisconnectDatabase(const DatabaseContext& database) {
  if (database.state->db_connected.load() != 1) return;
  database.status->ShowStatus(kStatusDisconnectDatabase);
  try {
    database.session->CloseDB();
  } catch (const DatabaseError&) {
    // db_connected stays 1 here, so a later DisconnectDatabase call tries the close again.
    database.status->ShowStatus(kStatusDatabaseDisconnectFailed);
    return;
  }
  database.state->db_connected.store(0);
  if (database.count_waiting_rows) database.count_waiting_rows();
}

}  // namespace vexlo
