/*
 * Turns the JSON body of a send request into checked recipients and a text, stopping at the first
 * fault and naming the field at fault with a message meant for the client. Parsing runs without
 * exceptions. Unknown members are refused before the required ones are looked up. Then "to" (a
 * string or a non-empty array of strings) and "text" are checked in turn, and only a body that
 * passes every check fills *request.
 */
#include "http/send_request.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace vexlo {
namespace {

using Json = nlohmann::json;

// A client's string in an error message: short, and still valid UTF-8 (the
// answer is dumped with invalid bytes replaced anyway).
std::string Quoted(const std::string& value) {
  constexpr size_t kShown = 32;
  if (value.size() <= kShown) return "\"" + value + "\"";
  // Backs the cut up past UTF-8 continuation bytes (10xxxxxx) so that it falls on the start of a
  // character: with a two-byte character at bytes 31 and 32, end moves from 32 to 31 and the whole
  // character is dropped. value[32] exists because the size is above kShown here.
  size_t end = kShown;
  while (end > 0 && (static_cast<uint8_t>(value[end]) & 0xC0) == 0x80) --end;
  return "\"" + value.substr(0, end) + "...\"";
}

// Always returns false, so each check can end with return Fail(...); in this file *error is
// written only through it.
bool Fail(RequestError* error, std::string field, std::string message) {
  error->field = std::move(field);
  error->message = std::move(message);
  return false;
}

}  // namespace

// *request is written only after every check has passed, so a refused body leaves it as it was.
bool ParseSendRequest(std::string_view body, SendRequest* request, RequestError* error) {
  // No exceptions: a discarded value stands for any malformed body, invalid
  // UTF-8 in a string included.
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return Fail(error, "body", "the body is not valid JSON in UTF-8");
  if (!json.is_object()) return Fail(error, "body", "the body must be a JSON object");
  // Unknown members first: a misspelt "text" is named as such, not as missing.
  for (const auto& [name, value] : json.items()) {
    if (name != "to" && name != "text") {
      return Fail(error, name, "unknown field " + Quoted(name) + " (only \"to\" and \"text\")");
    }
  }

  const auto to = json.find("to");
  if (to == json.end()) return Fail(error, "to", "\"to\" is missing");
  std::vector<std::string> numbers;
  if (to->is_string()) {
    const std::string& number = to->get_ref<const std::string&>();
    if (!IsPhoneNumber(number)) {
      return Fail(error, "to",
                  Quoted(number) + " is not a phone number (" + kPhoneNumberRule + ")");
    }
    numbers.push_back(number);
  } else if (to->is_array()) {
    // An empty array is refused here, before the size limit, with its own message.
    if (to->empty()) return Fail(error, "to", "\"to\" has no recipient");
    if (to->size() > kMaxRecipients) {
      return Fail(error, "to",
                  "\"to\" has more than " + std::to_string(kMaxRecipients) + " recipients");
    }
    // Recipients are numbered from 1 in the messages, and the first bad one ends the whole check.
    for (size_t index = 0; index < to->size(); ++index) {
      const Json& item = (*to)[index];
      const std::string which = "recipient " + std::to_string(index + 1);
      if (!item.is_string()) return Fail(error, "to", which + " is not a string");
      const std::string& number = item.get_ref<const std::string&>();
      if (!IsPhoneNumber(number)) {
        return Fail(
            error, "to",
            which + ", " + Quoted(number) + ", is not a phone number (" + kPhoneNumberRule + ")");
      }
      numbers.push_back(number);
    }
  } else {
    return Fail(error, "to", "\"to\" must be a phone number or an array of them");
  }

  const auto text = json.find("text");
  if (text == json.end()) return Fail(error, "text", "\"text\" is missing");
  if (!text->is_string()) return Fail(error, "text", "\"text\" must be a string");
  const std::string& value = text->get_ref<const std::string&>();
  // CountSmsParts reports invalid UTF-8 as a negative count and an empty text as zero, so both are
  // refused before the limit on parts.
  const int parts = CountSmsParts(value);
  if (parts < 0) return Fail(error, "text", "\"text\" is not valid UTF-8");
  if (parts == 0) return Fail(error, "text", "\"text\" is empty");
  if (parts > kMaxSmsParts) {
    return Fail(error, "text",
                "\"text\" takes " + std::to_string(parts) + " SMS parts; at most " +
                    std::to_string(kMaxSmsParts));
  }

  // Repeats are dropped only after the checks, so a duplicate still counts toward kMaxRecipients:
  // an array of kMaxRecipients + 1 copies of one number is refused.
  request->recipients = WithoutRepeats(std::move(numbers));
  request->text = value;
  return true;
}

}  // namespace vexlo
