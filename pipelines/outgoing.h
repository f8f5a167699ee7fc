// The outgoing message pipeline: waiting rows of the outgoing table are sent as
// SMS and their outcome is written back with the update script.
#ifndef VEXLO_PIPELINES_OUTGOING_H_
#define VEXLO_PIPELINES_OUTGOING_H_

namespace vexlo {

struct GatewayContext;

// One run over the waiting rows; the loop calls it every pollInterval-th tick
// while both sessions are connected.
void ProcessOutgoing(const GatewayContext& context);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_OUTGOING_H_
