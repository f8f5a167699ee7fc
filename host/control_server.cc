/*
 * Answers one control request per ServeOne call. It reads a line from an accepted peer and replies
 * with start/pause confirmations, a status report, or the outcome of a set request. Start, pause,
 * the counters and the error-box owner come from the window through the Window callbacks. The
 * gateway state, status text, config and settings context come from GatewayServer. A set request
 * is typed into freshly loaded pages and applied only if every value is accepted.
 */
#include "host/control_server.h"

#include <utility>
#include <vector>

#include "gateway/gateway_state.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/control_socket.h"
#include "settings/extension_page.h"
#include "settings/set_request.h"
#include "settings/setting_names.h"
#include "settings/settings_pages.h"

namespace vexlo {
namespace {

// A peer of the control channel gets this long to send its request and to
// take the reply; the window waits meanwhile, so one request per event.
constexpr uint32_t kControlTimeoutMs = 1000;

}  // namespace

ControlServer::ControlServer(GatewayServer* server, ControlListener* listener, Window window)
    : server_(server), listener_(listener), window_(std::move(window)) {}

void ControlServer::ServeOne() {
  Clock* clock = server_->clock();
  FileDescriptor peer = listener_->AcceptPeer();
  std::string request;
  // An invalid peer, or no full line within 1 s, gets no reply at all.
  if (!peer.valid() || !ReadControlLine(peer.get(), clock, kControlTimeoutMs, &request)) return;
  WriteControlText(peer.get(), clock, kControlTimeoutMs, Answer(request));
}

std::string ControlServer::Answer(const std::string& request) {
  if (request == "start") {
    window_.start();
    return "Vexlo SMS Server is running.\n";
  }
  if (request == "pause") {
    window_.pause();
    return "Vexlo SMS Server is paused.\n";
  }
  if (request == "status") return Status();
  // Any line that is not one of the three words is either a set request or unknown.
  if (IsSetRequest(request)) return ApplySetRequest(request);
  return "error: unknown request\n";
}

std::string ControlServer::Status() {
  const GatewayState& state = server_->state();
  const DeviceInfo device = state.device_info();
  const InformationValues information = window_.information();
  // One "name = value" per line; a battery of 101, say, reads "unknown" through LevelText.
  std::string reply = std::string("run_state = ") +
                      (state.run_state.load() == kRunning ? "Running" : "Paused") +
                      "\nstatus = " + server_->status().status_text() +
                      "\nmanufacturer = " + device.manufacturer + "\nmodel = " + device.model +
                      "\nimei = " + device.imei + "\nbattery = " + LevelText(device.battery_level) +
                      "\nsignal = " + LevelText(device.signal_level) +
                      "\nnetwork = " + (device.network.empty() ? "unknown" : device.network) +
                      "\nsent_count = " + std::to_string(information.sent) +
                      "\nreceived_count = " + std::to_string(information.received) +
                      "\nunsent_count = " + std::to_string(information.unsent) +
                      "\nfailed_count = " + std::to_string(information.failed) + "\n";
  // The settings beyond the classic ones, which no window shows.
  const ExtensionPage extension(&server_->config(), ExtensionSettings());
  // Extension settings are appended after the fixed fields in the order Lines() gives them.
  for (const auto& [name, value] : extension.Lines()) reply += name + " = " + value + "\n";
  return reply;
}

std::string ControlServer::ApplySetRequest(const std::string& request) {
  SettingValues values;
  if (!DecodeSetRequest(request, &values)) return "error: the set request is not well formed\n";
  // Pages of their own, freshly loaded from the settings in use, whose Apply
  // leaves the service's start mode alone: that is vexlo-config's to change.
  SettingsContext context = server_->MakeSettingsContext(window_.owner);
  // Cleared after the context is made, so Apply cannot change the start mode.
  context.start_mode = nullptr;
  SettingsPages pages(context);
  // Loads the settings in use into the pages, so that fields the request leaves out keep their
  // current values.
  pages.OnWindowShown();
  std::vector<std::string> errors;
  if (!TypeSettings(pages, values, &errors)) {
    // Unsets the reconnect marks that the typing set.
    pages.OnWindowShown();
    std::string reply = "error: ";
    for (const std::string& error : errors) reply += error + "\n";
    // Every refusal is listed, one per line, before the closing sentence.
    return reply + "Nothing was changed.\n";
  }
  const GatewayState& state = server_->state();
  // Read after typing and before Apply, so the reply names the reconnections that the typed values
  // marked.
  const bool device = state.device_settings_changed.load() != 0;
  const bool database = state.db_settings_changed.load() != 0;
  if (!pages.Apply()) {
    // By this point the settings are already in use; only the file failed to be written.
    return "error: Save configuration file error. The gateway uses the new settings, but " +
           server_->config_path() + " still holds the old ones.\n";
  }
  std::string reply = "Saved " + server_->config_path() + "; the gateway uses the new settings";
  if (device || database) {
    // A device-only change ends "… uses the new settings and reconnects to the device."
    reply +=
        std::string(" and reconnects to ") + (device && database ? "the device and the database"
                                              : device           ? "the device"
                                                                 : "the database");
  }
  return reply + ".\n";
}

}  // namespace vexlo
