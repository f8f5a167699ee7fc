// Fuzz target: the send request's body on any bytes, and the part count on
// the same bytes as a text. A refused body must name a field; an accepted
// one must hold what its checks promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/send_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  vexlo::CountSmsParts(body);
  vexlo::SendRequest request;
  vexlo::RequestError error;
  if (!vexlo::ParseSendRequest(body, &request, &error)) {
    if (error.field.empty() || error.message.empty()) std::abort();
    return 0;
  }
  const int parts = vexlo::CountSmsParts(request.text);
  if (request.recipients.empty() || request.recipients.size() > vexlo::kMaxRecipients ||
      parts < 1 || parts > vexlo::kMaxSmsParts) {
    std::abort();
  }
  return 0;
}
