// Warnings about a modem that nobody watches: registered to no network for
// too long, or rows waiting while nothing is sent for too long. Each is off
// until its setting gives it minutes; each is logged and sent to the report
// phone once per episode, as soon as the modem can send, and clears when its
// cause goes.
#ifndef VEXLO_PIPELINES_MODEM_WATCH_H_
#define VEXLO_PIPELINES_MODEM_WATCH_H_

#include <cstdint>
#include <optional>
#include <string>

namespace vexlo {

struct GatewayContext;

inline constexpr char kNoNetworkWarningText[] = "Warning: GSM network is lost.";
inline constexpr char kStalledWarningText[] = "Warning: Waiting messages are not sent.";

// Not thread safe: the worker alone uses it.
class ModemWatch {
 public:
  // After each device refresh (every 10th tick).
  void Check(const GatewayContext& context);

 private:
  // One warning's episode.
  struct Episode {
    // Uptime at which the cause began; empty while there is none.
    std::optional<uint32_t> since_ms;
    bool logged = false;
    bool sent = false;
    // The warning of an episode that ended before the modem could send it
    // (a lost network comes back): it is still sent.
    bool owed = false;
  };
  // Follows `episode` by whether its cause holds now; true once the cause
  // has lasted `minutes` and the warning is due.
  bool Due(const GatewayContext& context, Episode* episode, bool cause, int64_t minutes,
           const char* text, const char* cleared);
  void Send(const GatewayContext& context, Episode* episode, const char* text);

  Episode no_network_;
  Episode stalled_;
  uint32_t last_sent_count_ = 0;
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_MODEM_WATCH_H_
