/*
 * Joins linked incoming messages over one incoming run. Collect files each part read under its
 * sender, reference, reference width and part count. Finish chooses which messages to store, and
 * Store joins their UTF-16 parts, fills each gap with MissingPartMark, inserts one row through
 * StoreIncoming and deletes every device location that held a part. BeginRun rebuilds messages_ on
 * each run, while first_seen_ outlives runs, so a message with no usable network stamp still ages.
 */
#include "pipelines/long_messages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/sms_device.h"
#include "device/sms_read_rules.h"
#include "gateway/gateway_state.h"
#include "pipelines/gateway_context.h"
#include "pipelines/incoming.h"
#include "pipelines/sql_scripts.h"
#include "platform/charset.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// Reads the fields as UTC through timegm, so no time zone or daylight shift is applied. Local now
// and the receive stamps both pass through it and stay comparable. timegm also normalises fields
// that are out of range.
int64_t SecondsOf(int year, int month, int day, int hour, int minute, int second) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

// A receive time as SecondsOf; none for kNoReceiveTime or what does not
// parse.
std::optional<int64_t> SecondsOfReceiveTime(const std::string& time) {
  if (time == kNoReceiveTime) return std::nullopt;
  int year, month, day, hour, minute, second;
  // Expects the form year-month-day hour:minute:second; fewer than six parsed fields give no
  // stamp.
  if (std::sscanf(time.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return std::nullopt;
  }
  return SecondsOf(year, month, day, hour, minute, second);
}

}  // namespace

std::string MissingPartMark(int part, int parts) {
  return "[part " + std::to_string(part) + " of " + std::to_string(parts) + " missing]";
}

void LongMessages::BeginRun() { messages_.clear(); }

bool LongMessages::Collect(const SmsDevice& device) {
  const std::optional<SmsPart>& part = device.rx_part();
  if (!part) return false;
  // The part count belongs to the key: parts that share a reference but claim different counts
  // form separate messages.
  Message& message =
      messages_[Key{device.rx_number(), part->reference, part->reference16, part->count}];
  message.parts.emplace(part->number, Part{device.rx_utf16(), device.rx_time(), device.rx_folder(),
                                           device.rx_location()});
  message.locations.emplace_back(device.rx_folder(), device.rx_location());
  return true;
}

void LongMessages::Finish(const GatewayContext& context, int64_t timeout_s, bool walked_all) {
  const LocalTime local = context.clock->LocalNow();
  const int64_t now =
      SecondsOf(local.year, local.month, local.day, local.hour, local.minute, local.second);
  if (walked_all) {
    // A message no longer on the device is done with.
    std::erase_if(first_seen_,
                  [this](const auto& entry) { return messages_.count(entry.first) == 0; });
  }
  std::vector<std::pair<int64_t, Key>> incomplete;
  for (auto& [key, message] : messages_) {
    // Inserts now only for a key not yet present, so a message keeps the time of the run that
    // first saw it.
    const int64_t first_seen = first_seen_.emplace(key, now).first->second;
    // A stamp in the future (a wrong clock somewhere) is no better than none.
    std::optional<int64_t> earliest;
    for (const auto& [number, part] : message.parts) {
      const std::optional<int64_t> stamp = SecondsOfReceiveTime(part.time);
      if (stamp && *stamp <= now) earliest = std::min(earliest.value_or(*stamp), *stamp);
    }
    message.since = earliest.value_or(first_seen);
  }
  for (const auto& [key, message] : messages_) {
    if (context.StopRequested()) return;
    const int parts = std::get<3>(key);
    // A message is stored when every part is there, or after a full walk once since lies timeout_s
    // or more in the past. A failed insert ends the whole finish, and all remaining parts stay for
    // the next run.
    if (static_cast<int>(message.parts.size()) == parts ||
        (walked_all && now - message.since >= timeout_s)) {
      if (!Store(context, key, message)) return;
    } else if (walked_all) {
      incomplete.emplace_back(message.since, key);
    }
  }
  if (incomplete.empty()) return;
  // A full store would refuse every new message: the oldest incomplete
  // messages leave it early.
  const GsmValue<int> free = context.device->FreeSmsLocations();
  if (!free.ok()) return;
  std::sort(incomplete.begin(), incomplete.end());
  int left = free.value();
  for (const auto& [since, key] : incomplete) {
    // Example: with 1 free location, the oldest message holding 2 locations is stored, left
    // becomes 3 and the loop ends. With 2 or more free locations, nothing leaves early.
    if (left >= 2 || context.StopRequested()) return;
    const Message& message = messages_.at(key);
    if (!Store(context, key, message)) return;
    left += static_cast<int>(message.locations.size());
  }
}

bool LongMessages::Store(const GatewayContext& context, const Key& key, const Message& message) {
  const auto& [sender, reference, reference16, parts] = key;
  std::string units;
  for (int number = 1; number <= parts; ++number) {
    auto part = message.parts.find(number);
    if (part != message.parts.end()) {
      units += part->second.utf16;
      continue;
    }
    std::string mark;
    LocaleToUtf16Be(MissingPartMark(number, parts), &mark);
    units += mark;
  }
  // Joined before the conversion: a character cut between two parts is
  // whole again.
  const std::string text = Utf16BeToLocale(units);
  // The lowest-numbered part received gives the row its time, since parts is ordered by number.
  const std::string& time = message.parts.begin()->second.time;
  // Stored as part 1 of 1 under the message's reference. A duplicate counts as stored, so its
  // parts are deleted as well.
  if (StoreIncoming(context, sender, text, time, IncomingPlace{1, 1, reference}) ==
      StoreResult::kFailed) {
    return false;
  }
  for (const auto& [folder, location] : message.locations) {
    context.device->DeleteSms(folder, location);
  }
  first_seen_.erase(key);
  return true;
}

}  // namespace vexlo
