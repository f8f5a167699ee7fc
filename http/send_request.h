// The body of POST /v1/messages, read into recipients and a text. Pure: no
// I/O, so the fuzz target and the tests drive it alone.
#ifndef VEXLO_HTTP_SEND_REQUEST_H_
#define VEXLO_HTTP_SEND_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

inline constexpr size_t kMaxRecipients = 100;
inline constexpr int kMaxSmsParts = 32;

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

// The SMS parts `text` takes: GSM 7-bit (160 alone, 153 per part of a
// concatenated message; the extension table's characters take two septets)
// when every character has a GSM 03.38 code, else UCS-2 (70 alone, 67 per
// part; a character beyond the BMP takes two units). A character is never
// split across parts. -1 when `text` is not valid UTF-8; 0 when it is empty.
int CountSmsParts(std::string_view text);

}  // namespace vexlo

#endif  // VEXLO_HTTP_SEND_REQUEST_H_
