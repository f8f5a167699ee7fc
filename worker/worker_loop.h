// WorkerLoop: the one worker thread of the gateway. It wakes once a second (a
// tick) and, while Running, keeps the sessions connected and runs the periodic
// work through the GatewayOperations of the gateway.
#ifndef VEXLO_WORKER_WORKER_LOOP_H_
#define VEXLO_WORKER_WORKER_LOOP_H_

#include <cstdint>
#include <stop_token>

namespace vexlo {

class Clock;
class SharedConfig;
struct GatewayState;

// The operations that the loop calls, each synchronous on the worker thread.
class GatewayOperations {
 public:
  virtual ~GatewayOperations() = default;
  // Prepares the worker thread (database environment, sockets) and makes
  // `stop` end the waits inside the libraries that the worker may be in (the
  // phone library's wait for the device, a running database statement, a
  // mail server's reply), so that the worker notices a stop at once instead
  // of after the library's own time-out. On false the worker ends without
  // doing any work; the implementation says why.
  virtual bool StartWorkerThread(std::stop_token stop) = 0;
  virtual void StopWorkerThread() = 0;

  virtual int ConnectAll() = 0;
  virtual void RefreshDeviceInfo() = 0;
  virtual void SendReports() = 0;
  virtual void PollMailbox() = 0;
  virtual void UpdateStatistics() = 0;
  // Every tick, before the outgoing run: delivery reports
  // (pipelines/delivery_reports.h).
  virtual void ProcessDeliveryReports() = 0;
  virtual void ProcessOutgoing() = 0;
  virtual void ProcessIncoming() = 0;
  virtual void ShowStatus(int code) = 0;

  // Not called by the loop: the window disconnects when the program ends.
  virtual int DisconnectAll() = 0;
};

inline constexpr uint32_t kTickMs = 1000;
inline constexpr uint32_t kDeviceRefreshTicks = 10;
inline constexpr uint32_t kIncomingTicks = 30;

// Runs until `stop` is requested. The stop ends the tick wait at once and is
// looked at before every step of a tick. Returns 1, or 0 when the thread could
// not start. All pointers must outlive the call.
int WorkerLoop(const std::stop_token& stop, GatewayState* state, GatewayOperations* operations,
               const SharedConfig* config, Clock* clock);

}  // namespace vexlo

#endif  // VEXLO_WORKER_WORKER_LOOP_H_
