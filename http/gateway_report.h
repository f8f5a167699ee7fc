// What the monitoring endpoints answer, made of the gateway's status: the
// health word, /v1/status's JSON and /metrics in Prometheus' text format.
// Pure, so that the tests read them alone.
#ifndef VEXLO_HTTP_GATEWAY_REPORT_H_
#define VEXLO_HTTP_GATEWAY_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "api/api_port.h"

namespace vexlo {

// Why the gateway is not healthy: "stopping", "paused", "device not
// connected" or "database not connected", in that order; empty when it runs
// with both sessions connected (also outside its sending period). A worker
// stuck inside the phone library counts as a device not connected, one stuck
// inside a database driver as a database not connected.
std::string HealthProblem(const ApiGatewayStatus& status);

// /v1/status: what the Information page shows, and the run state.
std::string StatusJson(const ApiGatewayStatus& status);

// Answers given, by endpoint (a route's pattern, never a client's path) and
// status code.
using RequestCounts = std::map<std::pair<std::string, unsigned>, uint64_t>;

// /metrics. `queue` is null when the database could not count the waiting
// rows: those two metrics are left out rather than reported as 0.
std::string MetricsText(const ApiGatewayStatus& status, const ApiQueue* queue,
                        const RequestCounts& requests);

inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vexlo

#endif  // VEXLO_HTTP_GATEWAY_REPORT_H_
