// Long incoming messages joined: with join_long_messages on, the parts of a
// linked (concatenated) message are collected during an incoming run and
// stored as one row once every part has arrived; the parts stay on the
// device until then, so the device is the store and a stop loses nothing.
#ifndef VEXLO_PIPELINES_LONG_MESSAGES_H_
#define VEXLO_PIPELINES_LONG_MESSAGES_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace vexlo {

struct GatewayContext;
class SmsDevice;

// What stands in the text for a part that never came: "[part 2 of 3
// missing]".
std::string MissingPartMark(int part, int parts);

// Not thread safe: the worker alone uses it.
class LongMessages {
 public:
  // A run starts collecting afresh; the time each message was first seen
  // stays.
  void BeginRun();
  // Takes the message last read when it is a text part of a linked message
  // (and so must not be stored on its own); false otherwise.
  bool Collect(const SmsDevice& device);
  // Stores each message whose parts are all there, each one older than
  // `timeout_s` with the parts that came, and, while the device's store has
  // fewer than two free locations, the oldest one early; deletes the parts of
  // each stored message. `walked_all`: the run read every stored message, so
  // what is missing is missing; otherwise only whole messages are stored.
  void Finish(const GatewayContext& context, int64_t timeout_s, bool walked_all);

 private:
  struct Part {
    std::string utf16;
    std::string time;
    int folder = 0;
    int location = 0;
  };
  // Sender, reference, whether it is a 16-bit one, part count.
  using Key = std::tuple<std::string, int, bool, int>;
  struct Message {
    // By part number; a part received twice keeps its first copy.
    std::map<int, Part> parts;
    // Every location holding one of its parts, copies included.
    std::vector<std::pair<int, int>> locations;
    // Seconds of the local time taken as UTC: the earliest network time
    // stamp among the parts, or when the gateway first saw one of them.
    int64_t since = 0;
  };

  // Stores `message` as one row; its parts leave the device once the row
  // exists. False when the insert failed.
  bool Store(const GatewayContext& context, const Key& key, const Message& message);

  std::map<Key, Message> messages_;
  // When each message was first seen, for parts without a usable stamp.
  std::map<Key, int64_t> first_seen_;
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_LONG_MESSAGES_H_
