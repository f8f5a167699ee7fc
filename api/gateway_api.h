// GatewayApi: the ApiBackend of a running gateway. Messages go through the
// API's own database connection (ApiDatabase), on the configuration's
// database of the moment; the status comes from the
// state words that the worker keeps; start and pause store the run state as
// the window's commands do.
#ifndef VEXLO_API_GATEWAY_API_H_
#define VEXLO_API_GATEWAY_API_H_

#include <memory>

#include "api/api_database.h"
#include "api/api_port.h"
#include "platform/thread_annotations.h"

namespace vexlo {

class Clock;
class SharedConfig;
class StatusReporter;
struct GatewayState;

class GatewayApi : public ApiBackend {
 public:
  // All must outlive the backend. `database` may be null: no messages and no
  // queue (kUnavailable).
  GatewayApi(std::unique_ptr<ApiDatabase> database, GatewayState* state, const SharedConfig* config,
             const StatusReporter* status, Clock* clock);

  ApiStatus Send(const std::vector<std::string>& recipients, const std::string& text,
                 std::vector<int64_t>* ids) override;
  ApiStatus State(int64_t id, ApiMessageState* state) override;
  ApiStatus Inbox(int64_t after, int limit, std::vector<ApiReceivedMessage>* messages) override;
  ApiStatus Queue(ApiQueue* queue) override;
  ApiGatewayStatus GatewayStatus() override EXCLUDES(progress_mutex_);
  ApiStatus SetRunning(bool running) override;

 private:
  // The database side with the settings of now: a database or a script that
  // the window or vexlo-config changed is used from the next request on, as
  // the worker uses it, and no message goes to a database it left.
  ApiDatabase* Current();
  // Seconds since the worker's progress was last seen to change; each call
  // looks, so a monitor that asks every few seconds sees a stall in time.
  int64_t SecondsWithoutProgress() EXCLUDES(progress_mutex_);

  const std::unique_ptr<ApiDatabase> database_;
  GatewayState* const state_;
  const SharedConfig* const config_;
  const StatusReporter* const status_;
  Clock* const clock_;
  Mutex progress_mutex_;
  bool progress_seen_ GUARDED_BY(progress_mutex_) = false;
  uint64_t progress_count_ GUARDED_BY(progress_mutex_) = 0;
  uint32_t progress_since_ms_ GUARDED_BY(progress_mutex_) = 0;
};

}  // namespace vexlo

#endif  // VEXLO_API_GATEWAY_API_H_
