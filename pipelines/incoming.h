// The incoming message pipeline: messages stored on the device are inserted
// into the incoming table and then deleted from the device.
#ifndef VEXLO_PIPELINES_INCOMING_H_
#define VEXLO_PIPELINES_INCOMING_H_

#include <string>

namespace vexlo {

struct GatewayContext;

// One run over the stored messages; the loop calls it every 30th tick while
// both sessions are connected. Received messages (unread or read, with a
// sender) are stored; a message leaves the device only once its row exists.
// Sent and unsent messages stay. Returns 1.
int ProcessIncoming(const GatewayContext& context);

// Runs the insert script for one received message. 1 when the row was
// inserted: received_count is raised, saved, and a status request in `text`
// is answered to `number`. kDuplicateKeyResult when the row exists already:
// nothing is counted or answered again. Any other value after a database
// error ("Insert script error."): the message must stay on the device.
int StoreIncoming(const GatewayContext& context, const std::string& number, const std::string& text,
                  const std::string& time);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_INCOMING_H_
