#include "host/gateway_server.h"

#include <utility>

#include "database/database_session.h"
#include "device/gsm_session.h"
#include "gateway/window_port.h"
#include "pipelines/incoming.h"
#include "pipelines/outgoing.h"
#include "pipelines/reports.h"
#include "worker/main_window_core.h"

namespace vexlo {

GatewayServer::GatewayServer(Clock* clock, const std::string& program_dir)
    : clock_(clock),
      program_dir_(program_dir),
      config_path_(program_dir + "/" + kConfigFileName),
      worker_clock_(clock, &state_.worker_progress),
      status_(&state_, &worker_clock_),
      log_(clock),
      database_(std::make_unique<DatabaseSession>(&log_)),
      device_(std::make_unique<GsmSession>(&worker_clock_, program_dir)),
      bridge_(&worker_clock_),
      delivery_(program_dir + "/" + kDeliveryJournalName) {
  // The window switches the library log on at start-up, so it is written from
  // the first connect.
  device_->SetLogFormat(true);
  device_->send_settings().answer_timeout = 60;
  device_->send_settings().delivery_report = 0;
  log_.SetFileName(program_dir + "/VexloSVR.log");
  log_.SetSizeLimitKb(1024);
  log_.SetKey(kLogKey);
  log_.SetEnabled(true);
  device_context_.session = device_.get();
  device_context_.state = &state_;
  device_context_.status = &status_;
  device_context_.log = &log_;
  device_context_.failed_connects = &failed_connects_;
  database_context_.session = database_.get();
  database_context_.state = &state_;
  database_context_.status = &status_;
  database_context_.count_waiting_rows = [this] { UpdateStatistics(); };
  context_.state = &state_;
  context_.config = &config_;
  context_.database = database_.get();
  context_.device = device_.get();
  context_.status = &status_;
  context_.log = &log_;
  context_.clock = &worker_clock_;
  context_.unwritten_results = &unwritten_results_;
  context_.send_tries = &send_tries_;
  context_.delivery = &delivery_;
  context_.long_messages = &long_messages_;
  context_.modem_watch = &modem_watch_;
  context_.save_config = [this] {
    const ConfigFileResult saved = SaveConfigFile(config_path_, &config_);
    ShowErrorBoxes(window_.load(), kConfigErrorCaption, saved.errors);
    return saved.ok();
  };
}

GatewayServer::~GatewayServer() = default;

std::unique_ptr<MainWindowCore> GatewayServer::NewMainWindowCore(WindowPort* window) {
  return std::make_unique<MainWindowCore>(&state_, &config_, config_path_, this, clock_, window);
}

std::unique_ptr<ControlServer> GatewayServer::NewControlServer(ControlListener* listener,
                                                               ControlServer::Window window) {
  return std::make_unique<ControlServer>(this, listener, std::move(window));
}

void GatewayServer::AttachWindow(WindowPort* window) {
  window_.store(window);
  status_.set_window(window);
}

SettingsContext GatewayServer::MakeSettingsContext(WindowPort* owner) {
  SettingsContext settings;
  settings.config = &config_;
  settings.state = &state_;
  settings.status = &status_;
  settings.bridge = &bridge_;
  settings.config_path = config_path_;
  settings.start_mode = service_start_mode_;
  settings.owner = owner;
  return settings;
}

void GatewayServer::set_stop(const std::stop_token& stop) {
  context_.stop = stop;
  device_context_.stop = stop;
  database_context_.stop = stop;
  status_.set_stop(stop);
  device_->set_stop(stop);
  database_->set_stop(stop);
}

void GatewayServer::AbortWaits() {
  device_->AbortOperation();
  database_->Cancel();
  bridge_.Abort();
}

bool GatewayServer::StartWorkerThread(std::stop_token stop) {
  set_stop(stop);
  // Runs at once, on this thread, when the stop came already.
  abort_on_stop_.emplace(std::move(stop), [this] { AbortWaits(); });
  if (StartDatabaseEnvironment(database_context_, window_.load())) return true;
  StopWorkerThread();
  return false;
}

void GatewayServer::StopWorkerThread() {
  // Waits for an abort that runs on the window thread at this moment: the
  // sessions it touches are closed after this.
  abort_on_stop_.reset();
  // The sessions outlive the worker: what is done with them later (the
  // window's disconnect at exit, a new start) is no longer the worker's to
  // stop.
  set_stop(std::stop_token());
  // The database environment stays with the session: the window closes the
  // connection after the worker has ended, and a connection needs it.
}

int GatewayServer::ConnectAll() {
  ConnectDatabase(database_context_, config_.Get());
  // A stop during the database connect must not start the device's.
  if (context_.StopRequested()) return 1;
  const bool was_connected = state_.device_connected.load() == 1;
  ConnectDevice(device_context_, config_.Get());
  if (!was_connected && state_.device_connected.load() == 1) delivery_.DeviceConnected();
  return 1;
}

int GatewayServer::DisconnectAll() {
  // Called when the program ends: the statuses are still shown, but holding
  // them only delays the exit.
  status_.set_holds_enabled(false);
  DisconnectDatabase(database_context_);
  DisconnectDevice(device_context_);
  return 1;
}

void GatewayServer::RefreshDeviceInfo() { vexlo::RefreshDeviceInfo(device_context_); }

void GatewayServer::SendReports() { vexlo::SendReports(context_); }

// The e-mail bridge plugs in here.
void GatewayServer::PollMailbox() { bridge_.PollMailbox(context_); }

void GatewayServer::UpdateStatistics() { vexlo::UpdateStatistics(context_); }

void GatewayServer::ProcessDeliveryReports() { delivery_.Tick(context_); }

void GatewayServer::ProcessOutgoing() { vexlo::ProcessOutgoing(context_); }

void GatewayServer::ProcessIncoming() { vexlo::ProcessIncoming(context_); }

}  // namespace vexlo
