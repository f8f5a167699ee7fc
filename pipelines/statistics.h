// Statistics, reports and warnings: the recount of waiting messages, the daily
// report, the battery and database warnings, and the replies to "<REPORT>" and
// "<STATUS>" requests.
#ifndef VEXLO_PIPELINES_STATISTICS_H_
#define VEXLO_PIPELINES_STATISTICS_H_

#include <string>

namespace vexlo {

struct GatewayContext;

void UpdateStatistics(const GatewayContext& context);
void SendReports(const GatewayContext& context);
void ReplyToStatusRequest(const GatewayContext& context, const std::string& number,
                          const std::string& text);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_STATISTICS_H_
