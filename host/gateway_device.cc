// The device half of GatewayServer's connection work and the device refresh.
#include "engine/gsm_session.h"
#include "host/gateway_server.h"

namespace vexlo {

void GatewayServer::ConnectDevice() {}

void GatewayServer::DisconnectDevice() {}

void GatewayServer::RefreshDeviceInfo() {}

}  // namespace vexlo
