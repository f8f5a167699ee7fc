#include "api/gateway_api.h"

#include <utility>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// A reading of 0..100 %, or -1 for a failed or meaningless one.
int Percent(int level) { return level >= 0 && level <= 100 ? level : -1; }

// The statuses the worker shows while it waits on the database.
bool IsDatabaseStatus(uint32_t code) {
  switch (code) {
    case kStatusConnectDatabase:
    case kStatusQueryDatabase:
    case kStatusDisconnectDatabase:
    case kStatusInsertSms:
    case kStatusInsertEmail:
      return true;
    default:
      return false;
  }
}

ApiStatus NoDatabase() { return {ApiStatus::Code::kUnavailable, "No database is configured."}; }

}  // namespace

GatewayApi::GatewayApi(std::unique_ptr<ApiDatabase> database, GatewayState* state,
                       const SharedConfig* config, const StatusReporter* status, Clock* clock)
    : database_(std::move(database)),
      state_(state),
      config_(config),
      status_(status),
      clock_(clock) {}

ApiDatabase* GatewayApi::Current() {
  if (database_) database_->Reconfigure(ApiDatabaseSettingsOf(config_->Get()));
  return database_.get();
}

ApiStatus GatewayApi::Send(const std::vector<std::string>& recipients, const std::string& text,
                           std::vector<int64_t>* ids) {
  ApiDatabase* database = Current();
  return database != nullptr ? database->Send(recipients, text, ids) : NoDatabase();
}

ApiStatus GatewayApi::State(int64_t id, ApiMessageState* state) {
  ApiDatabase* database = Current();
  return database != nullptr ? database->State(id, state) : NoDatabase();
}

ApiStatus GatewayApi::Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) {
  ApiDatabase* database = Current();
  return database != nullptr ? database->Inbox(after, limit, messages) : NoDatabase();
}

ApiStatus GatewayApi::Queue(ApiQueue* queue) {
  ApiDatabase* database = Current();
  return database != nullptr ? database->Queue(queue) : NoDatabase();
}

int64_t GatewayApi::SecondsWithoutProgress() {
  const WorkerProgress& progress = state_->worker_progress;
  const uint32_t now = clock_->UptimeMs();
  MutexLock lock(&progress_mutex_);
  // A wait of the worker's own counts as alive for as long as it lasts.
  if (!progress_seen_ || progress.count() != progress_count_ || progress.waiting()) {
    progress_seen_ = true;
    progress_count_ = progress.count();
    progress_since_ms_ = now;
    return 0;
  }
  return static_cast<uint32_t>(now - progress_since_ms_) / 1000;
}

ApiGatewayStatus GatewayApi::GatewayStatus() {
  ApiGatewayStatus status;
  status.running = state_->run_state.load() == kRunning;
  status.stopping = state_->stopping.load() != 0;
  status.status_text = status_->status_text();
  const DeviceInfo device = state_->device_info();
  status.manufacturer = device.manufacturer;
  status.model = device.model;
  status.imei = device.imei;
  status.device_connected = state_->device_connected.load() == 1;
  // Without a device the readings are the last ones or none at all (0): a
  // monitor must not take them for an empty battery or no signal now.
  if (status.device_connected) {
    status.battery_percent = Percent(device.battery_level);
    status.signal_percent = Percent(device.signal_level);
    status.network = device.network;
  }
  status.database_connected = state_->db_connected.load() == 1;
  // Not while the exit runs: the worker then ends on its own give-up.
  if (const int64_t still = SecondsWithoutProgress();
      still >= kApiStalledWorkerSeconds && !status.stopping) {
    status.stalled_seconds = still;
    status.stalled_in_database = IsDatabaseStatus(status_->last_status_code());
  }
  const GatewayConfig config = config_->Get();
  status.sent = config.sent_count;
  status.received = config.received_count;
  status.unsent = config.unsent_count;
  status.failed = config.failed_count;
  status.last_send_time = state_->last_send_time.load();
  status.mails_taken = state_->mails_taken.load();
  return status;
}

ApiStatus GatewayApi::SetRunning(bool running) {
  // Looked at again after the store: the exit may have begun in between, on
  // the window's thread, and its pause then stands.
  if (state_->stopping.load() == 0) {
    state_->run_state.store(running ? kRunning : kPaused);
    if (state_->stopping.load() == 0) return ApiStatus::Ok();
    state_->run_state.store(kPaused);
  }
  return {ApiStatus::Code::kUnavailable, "The gateway is stopping."};
}

}  // namespace vexlo
