#include "host/gateway_server.h"

#include <csignal>

#include "engine/gsm_session.h"
#include "engine/window_port.h"
#include "pipelines/database_session.h"

namespace vexlo {

GatewayServer::GatewayServer(Clock* clock, const std::string& program_dir)
    : clock_(clock),
      program_dir_(program_dir),
      config_path_(program_dir + "/" + kConfigFileName),
      status_(&state_, clock),
      log_(clock),
      database_(std::make_unique<CDatabaseSession>()),
      device_(std::make_unique<CGsmSession>()) {
  log_.SetFileName(program_dir + "/VexloSVR.log");
  log_.SetSizeLimitKb(1024);
  log_.SetKey(kLogKey);
  log_.SetEnabled(true);
}

GatewayServer::~GatewayServer() = default;

void GatewayServer::AttachWindow(WindowPort* window) {
  window_ = window;
  status_.set_window(window);
}

bool GatewayServer::StartWorkerThread() {
  // A POP3 peer that closes its socket must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  return StartDatabaseEnvironment();
}

void GatewayServer::StopWorkerThread() { StopDatabaseEnvironment(); }

int GatewayServer::ConnectAll() {
  ConnectDatabase();
  ConnectDevice();
  return 1;
}

int GatewayServer::DisconnectAll() {
  DisconnectDatabase();
  DisconnectDevice();
  return 1;
}

// The pipelines, the reports and the e-mail bridge plug in here.

void GatewayServer::SendReports() {}

void GatewayServer::PollMailbox() {}

void GatewayServer::UpdateStatistics() {}

void GatewayServer::ProcessOutgoing() {}

void GatewayServer::ProcessIncoming() {}

}  // namespace vexlo
