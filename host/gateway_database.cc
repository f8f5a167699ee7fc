// The database half of GatewayServer's connection work.
#include "host/gateway_server.h"
#include "pipelines/database_session.h"

namespace vexlo {

bool GatewayServer::StartDatabaseEnvironment() { return true; }

void GatewayServer::StopDatabaseEnvironment() {}

void GatewayServer::ConnectDatabase() {}

void GatewayServer::DisconnectDatabase() {}

}  // namespace vexlo
