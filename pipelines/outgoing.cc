#include "pipelines/outgoing.h"

#include "pipelines/gateway_context.h"

namespace vexlo {

void ProcessOutgoing(const GatewayContext& context) { (void)context; }

}  // namespace vexlo
