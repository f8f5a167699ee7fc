// The incoming message pipeline: messages stored on the device are inserted
// into the incoming table and then deleted from the device.
#ifndef VEXLO_PIPELINES_INCOMING_H_
#define VEXLO_PIPELINES_INCOMING_H_

#include <string>

#include "pipelines/sql_scripts.h"

namespace vexlo {

struct GatewayContext;

// One run over the stored messages; the loop calls it every 30th tick while
// both sessions are connected. Received messages (unread or read, with a
// sender) are stored; a message leaves the device only once its row exists.
// Sent and unsent messages stay.
void ProcessIncoming(const GatewayContext& context);

enum class StoreResult {
  // The row was inserted: received_count is raised and saved, and a status
  // request in the text is answered.
  kStored,
  // The row exists already: nothing is counted or answered again.
  kDuplicate,
  // A database error ("Insert script error."): the message must stay on the
  // device.
  kFailed,
};

// Runs the insert script for one received message, at `place` in its linked
// message.
StoreResult StoreIncoming(const GatewayContext& context, const std::string& number,
                          const std::string& text, const std::string& time,
                          const IncomingPlace& place = {});

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_INCOMING_H_
