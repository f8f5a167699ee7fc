// The database half of GatewayServer's connection work.
#include "database/database_error.h"
#include "database/database_session.h"
#include "gateway/window_port.h"
#include "host/gateway_server.h"

namespace vexlo {

bool GatewayServer::StartDatabaseEnvironment() {
  if (database_->TryStartEnvironment()) return true;
  WindowPort* window = window_.load();
  if (window != nullptr) window->ShowErrorBox("Error", "Initalize COM interface error!");
  return false;
}

// The environment stays with the session: the window closes the connection
// after the worker has ended, and a connection needs its environment.
void GatewayServer::StopDatabaseEnvironment() {}

void GatewayServer::ConnectDatabase() {
  const GatewayConfig config = config_.Get();
  database_->SetConnectionString(config.db_connection_string);
  database_->set_user(config.db_user);
  database_->set_password(config.db_password);
  if (state_.db_connected.load() != 0) return;

  ShowStatus(kStatusConnectDatabase);
  // A stop that came while the status was shown: a connect begun now could
  // take the whole login time-out.
  if (context_.StopRequested()) return;
  try {
    database_->OpenDB();
  } catch (const DatabaseError&) {
    // The session has logged the error.
    state_.db_connected.store(0);
    ShowStatus(kStatusDatabaseUnreachable);
    return;
  }
  state_.db_connected.store(1);
  UpdateStatistics();
}

void GatewayServer::DisconnectDatabase() {
  if (state_.db_connected.load() != 1) return;
  ShowStatus(kStatusDisconnectDatabase);
  try {
    database_->CloseDB();
  } catch (const DatabaseError&) {
    ShowStatus(kStatusDatabaseDisconnectFailed);
    return;
  }
  state_.db_connected.store(0);
  UpdateStatistics();
}

}  // namespace vexlo
