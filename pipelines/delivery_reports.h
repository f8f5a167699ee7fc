// Delivery reports: with the delivery_reports setting on, every frame sent
// asks the network for a status report; each report is paired with the row
// that sent the frame (DeliveryTracker), and the row's outcome is written
// with the report script. Off, nothing here touches the device or the
// database.
#ifndef VEXLO_PIPELINES_DELIVERY_REPORTS_H_
#define VEXLO_PIPELINES_DELIVERY_REPORTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/sms_device.h"
#include "pipelines/delivery_tracker.h"

namespace vexlo {

struct GatewayContext;

// The journal's file in the program directory.
inline constexpr char kDeliveryJournalName[] = "vexlo-delivery.journal";

// Not thread safe: the worker alone uses it.
class DeliveryReports {
 public:
  // Outcomes written per call at most, so that a long backlog after an
  // outage does not hold the worker: the rest follow on the next ticks.
  static constexpr size_t kMaxWritesPerCall = 200;
  // After a failed write the script waits this long before the next try.
  static constexpr uint32_t kRetryPauseMs = 30'000;

  explicit DeliveryReports(std::string journal_path);

  // After every new connection of the device: the modem is set up again.
  void DeviceConnected() { modem_set_up_.reset(); }

  // Every tick while both sessions are connected: follows the setting (the
  // device asks for reports or not; the modem is set up once per
  // connection), then takes the reports the modem pushed and writes the
  // outcomes that wait.
  void Tick(const GatewayContext& context);

  // After the row `msgid` was sent to `number` as frames `references`.
  void Sent(const GatewayContext& context, const std::string& msgid, const std::string& number,
            const std::vector<int>& references);

  // A report that ReadNextSms found in the store; it may be deleted then.
  void TakeStored(const GatewayContext& context, const DeviceStatusReport& report);

  // At the end of each incoming run: rows past the time-out end expired,
  // and the outcomes that wait are written.
  void FinishIncomingRun(const GatewayContext& context);

 private:
  void Follow(const GatewayContext& context);
  void SetUpModem(const GatewayContext& context, bool pushed);
  void AddDefaultColumns(const GatewayContext& context);
  void Take(const GatewayContext& context, const DeviceStatusReport& report);
  void WriteOutcomes(const GatewayContext& context);
  void LogJournalError(const GatewayContext& context, const std::string& error);

  DeliveryTracker tracker_;
  // The setting as the device was last told.
  bool enabled_ = false;
  bool loaded_ = false;
  // The route the modem was set up for on this connection.
  std::optional<bool> modem_set_up_;
  bool default_columns_added_ = false;
  std::optional<uint32_t> retry_at_ms_;
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_DELIVERY_REPORTS_H_
