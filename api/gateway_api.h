// GatewayApi: the ApiBackend of a running gateway. Messages go through the
// API's own database connection (ApiDatabase); the status comes from the
// state words that the worker keeps; start and pause store the run state as
// the window's commands do.
#ifndef VEXLO_API_GATEWAY_API_H_
#define VEXLO_API_GATEWAY_API_H_

#include <memory>

#include "api/api_database.h"
#include "api/api_port.h"

namespace vexlo {

class SharedConfig;
class StatusReporter;
struct GatewayState;

class GatewayApi : public ApiBackend {
 public:
  // All must outlive the backend.
  GatewayApi(std::unique_ptr<ApiDatabase> database, GatewayState* state, const SharedConfig* config,
             const StatusReporter* status);

  ApiStatus Send(const std::vector<std::string>& recipients, const std::string& text,
                 std::vector<int64_t>* ids) override;
  ApiStatus State(int64_t id, ApiMessageState* state) override;
  ApiStatus Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) override;
  ApiStatus Queue(ApiQueue* queue) override;
  ApiGatewayStatus GatewayStatus() override;
  ApiStatus SetRunning(bool running) override;

 private:
  const std::unique_ptr<ApiDatabase> database_;
  GatewayState* const state_;
  const SharedConfig* const config_;
  const StatusReporter* const status_;
};

}  // namespace vexlo

#endif  // VEXLO_API_GATEWAY_API_H_
