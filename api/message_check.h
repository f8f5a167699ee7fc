// The checks that a message to send passes wherever it comes from (the HTTP
// interface's body, vexlo-send's command line): the recipients' numbers and
// the text's size in SMS parts. Pure: no I/O, no gateway.
#ifndef VEXLO_API_MESSAGE_CHECK_H_
#define VEXLO_API_MESSAGE_CHECK_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

inline constexpr size_t kMaxRecipients = 100;
inline constexpr int kMaxSmsParts = 32;
// How a refused number is explained.
inline constexpr char kPhoneNumberRule[] = "an optional + and 3 to 20 digits";

// A phone number as the gateway sends to: an optional + and 3 to 20 digits.
bool IsPhoneNumber(std::string_view number);

// `numbers` with every repeat of an earlier one left out, in order: a number
// given twice gets the message once.
std::vector<std::string> WithoutRepeats(std::vector<std::string> numbers);

// The SMS parts `text` takes: GSM 7-bit (160 alone, 153 per part of a
// concatenated message; the extension table's characters take two septets)
// when every character has a GSM 03.38 code, else UCS-2 (70 alone, 67 per
// part; a character beyond the BMP takes two units). A character is never
// split across parts. -1 when `text` is not valid UTF-8; 0 when it is empty.
int CountSmsParts(std::string_view text);

}  // namespace vexlo

#endif  // VEXLO_API_MESSAGE_CHECK_H_
