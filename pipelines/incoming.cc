#include "pipelines/incoming.h"

#include "pipelines/gateway_context.h"

namespace vexlo {

int ProcessIncoming(const GatewayContext& context) {
  (void)context;
  return 1;
}

}  // namespace vexlo
