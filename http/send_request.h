// The body of POST /v1/messages, read into recipients and a text. Pure: no
// I/O, so the fuzz target and the tests drive it alone.
#ifndef VEXLO_HTTP_SEND_REQUEST_H_
#define VEXLO_HTTP_SEND_REQUEST_H_

#include <string>
#include <string_view>
#include <vector>

#include "api/message_check.h"

namespace vexlo {

struct SendRequest {
  std::vector<std::string> recipients;  // Checked, without duplicates, in order.
  std::string text;                     // Valid UTF-8, at most kMaxSmsParts parts.
};

// Why a body was refused: `field` is the member at fault ("to", "text", an
// unknown member's name) or "body" when the body as a whole is.
struct RequestError {
  std::string message;
  std::string field;
};

// `body` as {"to": "+1555..." | ["+1555...", ...], "text": "..."}. False with
// *error filled when it is not that.
bool ParseSendRequest(std::string_view body, SendRequest* request, RequestError* error);

}  // namespace vexlo

#endif  // VEXLO_HTTP_SEND_REQUEST_H_
