// GatewayServer: the one object of the gateway. It holds the state words, the
// configuration, the status display and the activity log, and offers the
// operations that the worker loop calls.
#ifndef VEXLO_HOST_GATEWAY_SERVER_H_
#define VEXLO_HOST_GATEWAY_SERVER_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/config.h"
#include "connections/database_connection.h"
#include "connections/device_connection.h"
#include "gateway/gateway_state.h"
#include "gateway/log_file.h"
#include "gateway/status.h"
#include "gateway/worker_progress.h"
#include "host/window_host.h"
#include "pipelines/delivery_reports.h"
#include "pipelines/email_bridge.h"
#include "pipelines/gateway_context.h"
#include "pipelines/long_messages.h"
#include "pipelines/modem_watch.h"
#include "settings/settings_pages.h"
#include "worker/worker_loop.h"

namespace vexlo {

class DatabaseSession;
class ServiceStartMode;
class GsmSession;
class Clock;
class WindowPort;

class GatewayServer : public GatewayOperations, public WindowHost {
 public:
  // `clock` must outlive the server. `program_dir` holds the configuration
  // file and the logs.
  GatewayServer(Clock* clock, const std::string& program_dir);
  ~GatewayServer() override;

  // WindowHost.
  std::unique_ptr<MainWindowCore> NewMainWindowCore(WindowPort* window) override;
  void AttachWindow(WindowPort* window) override;
  bool IsRunning() const override { return state_.run_state.load() != kPaused; }
  Clock* clock() override { return clock_; }
  SettingsContext MakeSettingsContext(WindowPort* owner) override;
  std::unique_ptr<ControlServer> NewControlServer(ControlListener* listener,
                                                  ControlServer::Window window) override;

  // How the service manager starts the gateway, for the settings' Apply.
  // `mode` must outlive the server.
  void set_service_start_mode(ServiceStartMode* mode) { service_start_mode_ = mode; }
  ServiceStartMode* service_start_mode() { return service_start_mode_; }

  GatewayState& state() { return state_; }
  SharedConfig& config() { return config_; }
  StatusReporter& status() { return status_; }
  LogFile& log() { return log_; }
  const std::string& config_path() const { return config_path_; }
  const std::string& program_dir() const { return program_dir_; }
  DatabaseSession& database() { return *database_; }
  GsmSession& device() { return *device_; }
  EmailBridge& bridge() { return bridge_; }
  // Results of sent rows that the outgoing pipeline has still to write back.
  std::vector<UnwrittenResult>& unwritten_results() { return unwritten_results_; }
  // The view of the gateway that the pipelines work with.
  const GatewayContext& context() const { return context_; }

  // What the pipelines and sessions look at to end their runs; no library
  // wait is aborted by it (StartWorkerThread's stop does that). Set on the
  // thread that runs the operations, before them; tests that call the
  // operations without the loop set their own.
  void set_stop(const std::stop_token& stop);
  // Thread safe: ends the waits inside the libraries that the worker may be
  // in, for good: the phone library's (until the next connect), the running
  // statement's and the mail server's.
  void AbortWaits();

  // GatewayOperations.
  bool StartWorkerThread(std::stop_token stop) override;
  void StopWorkerThread() override;
  int ConnectAll() override;
  void RefreshDeviceInfo() override;
  void SendReports() override;
  void PollMailbox() override;
  void UpdateStatistics() override;
  void ProcessDeliveryReports() override;
  void ProcessOutgoing() override;
  void ProcessIncoming() override;
  void ShowStatus(int code) override { status_.ShowStatus(code); }
  int DisconnectAll() override;

 private:
  Clock* const clock_;
  const std::string program_dir_;
  const std::string config_path_;
  GatewayState state_;
  // What the worker's sessions wait on: the waits count as its progress.
  ProgressClock worker_clock_;
  SharedConfig config_;
  StatusReporter status_;
  LogFile log_;
  // Set by the window thread, read by the worker.
  std::atomic<WindowPort*> window_{nullptr};
  std::unique_ptr<DatabaseSession> database_;
  std::unique_ptr<GsmSession> device_;
  DeviceContext device_context_;
  DatabaseContext database_context_;
  int32_t failed_connects_ = 0;
  EmailBridge bridge_;
  std::vector<UnwrittenResult> unwritten_results_;
  std::map<std::string, int32_t> send_tries_;
  DeliveryReports delivery_;
  LongMessages long_messages_;
  ModemWatch modem_watch_;
  GatewayContext context_;
  ServiceStartMode* service_start_mode_ = nullptr;
  // While the worker runs: AbortWaits at its stop request.
  std::optional<std::stop_callback<std::function<void()>>> abort_on_stop_;
};

}  // namespace vexlo

#endif  // VEXLO_HOST_GATEWAY_SERVER_H_
