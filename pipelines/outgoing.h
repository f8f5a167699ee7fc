// The outgoing message pipeline: waiting rows of the outgoing table are sent as
// SMS and their outcome is written back with the update script.
#ifndef VEXLO_PIPELINES_OUTGOING_H_
#define VEXLO_PIPELINES_OUTGOING_H_

#include <cstdint>

namespace vexlo {

struct GatewayContext;

// Device checks per row before it is skipped, and the pause between them.
inline constexpr int kDeviceChecks = 3;
inline constexpr uint32_t kDeviceCheckPauseMs = 100;

// One run over the waiting rows; the loop calls it every poll_interval-th tick
// while both sessions are connected. With a claim script, each row whose
// device check passed is claimed first: it is sent only when the claim
// statement finds a row (returns one, or changes one); otherwise it is left
// as it is, uncounted, and the run goes on with the next row at once.
void ProcessOutgoing(const GatewayContext& context);

// Whether sending is allowed at local `hour` (0..23) in the period from
// `start_index` to `end_index` (hour indices 0..24, the end excluded): 9 to 17
// allows 09:00 to 16:59, 9 to 24 from 09:00 to midnight. A start after its end
// wraps over midnight (22 to 6 allows 22:00 to 05:59). Equal indices make an
// empty period: nothing is sent.
bool IsInSendingPeriod(uint32_t start_index, uint32_t end_index, int hour);

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_OUTGOING_H_
