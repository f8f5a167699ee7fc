// The incoming message pipeline: messages stored on the device are inserted
// into the incoming table and then deleted from the device.
#ifndef VEXLO_PIPELINES_INCOMING_H_
#define VEXLO_PIPELINES_INCOMING_H_

#include <string>

namespace vexlo {

struct GatewayContext;

// One run over the stored messages; the loop calls it every 30th tick while
// both sessions are connected. Returns 1.
int ProcessIncoming(const GatewayContext& context);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_INCOMING_H_
