/*
 * Defines the three statistics entry points; as written, each body only casts its parameters to
 * void, so a call returns without reading or changing anything.
 */
#include "pipelines/statistics.h"

#include "pipelines/gateway_context.h"

namespace vexlo {

void UpdateStatistics(const GatewayContext& context) { (void)context; }

void SendReports(const GatewayContext& context) { (void)context; }

void ReplyToStatusRequest(const GatewayContext& context, const std::string& number,
                          const std::string& text) {
  (void)context;
  (void)number;
  (void)text;
}

}  // namespace vexlo
