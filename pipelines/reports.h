// Statistics, reports and warnings: the recount of waiting messages, the daily
// report, the battery and database warnings, and the replies to "<REPORT>" and
// "<STATUS>" requests. All run on the worker thread and send through the
// device session; replies, reports and warnings are not counted.
#ifndef VEXLO_PIPELINES_REPORTS_H_
#define VEXLO_PIPELINES_REPORTS_H_

#include <string>

namespace vexlo {

struct GatewayContext;

// Sets unsent_count to the count of waiting rows (0 while the database is not
// connected or the count fails). A database error clears db_connected. Does
// not write the configuration file.
void UpdateStatistics(const GatewayContext& context);

// The daily report at report_hour_index and the battery-low and
// database-lost warnings to report_phone, each once per episode as kept by its
// persisted mark. The configuration file is written only when a mark changes.
void SendReports(const GatewayContext& context);

// Answers a received text holding "<REPORT>" (the counters) or, failing that,
// "<STATUS>" (the gateway's state) by SMS to `number`, the sender's number as
// received.
void ReplyToStatusRequest(const GatewayContext& context, const std::string& number,
                          const std::string& text);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_REPORTS_H_
