#include "api/gateway_api.h"

#include <utility>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/status.h"

namespace vexlo {
namespace {

// A reading of 0..100 %, or -1 for a failed or meaningless one.
int Percent(int level) { return level >= 0 && level <= 100 ? level : -1; }

}  // namespace

GatewayApi::GatewayApi(std::unique_ptr<ApiDatabase> database, GatewayState* state,
                       const SharedConfig* config, const StatusReporter* status)
    : database_(std::move(database)), state_(state), config_(config), status_(status) {}

ApiStatus GatewayApi::Send(const std::vector<std::string>& recipients, const std::string& text,
                           std::vector<int64_t>* ids) {
  return database_->Send(recipients, text, ids);
}

ApiStatus GatewayApi::State(int64_t id, ApiMessageState* state) {
  return database_->State(id, state);
}

ApiStatus GatewayApi::Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) {
  return database_->Inbox(after, limit, messages);
}

ApiStatus GatewayApi::Queue(ApiQueue* queue) { return database_->Queue(queue); }

ApiGatewayStatus GatewayApi::GatewayStatus() {
  ApiGatewayStatus status;
  status.running = state_->run_state.load() == kRunning;
  status.stopping = state_->stopping.load() != 0;
  status.status_text = status_->status_text();
  const DeviceInfo device = state_->device_info();
  status.manufacturer = device.manufacturer;
  status.model = device.model;
  status.imei = device.imei;
  status.battery_percent = Percent(device.battery_level);
  status.signal_percent = Percent(device.signal_level);
  status.network = device.network;
  status.device_connected = state_->device_connected.load() == 1;
  status.database_connected = state_->db_connected.load() == 1;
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
  if (state_->stopping.load() != 0) {
    return {ApiStatus::Code::kUnavailable, "The gateway is stopping."};
  }
  state_->run_state.store(running ? kRunning : kPaused);
  return ApiStatus::Ok();
}

}  // namespace vexlo
