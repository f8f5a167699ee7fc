// How the device session turns a stored message of the phone library into the
// gateway's received-message fields: the time stamp text, the text-or-data
// rule, and the folder/position numbering used to delete it again.
#ifndef VEXLO_DEVICE_SMS_READ_RULES_H_
#define VEXLO_DEVICE_SMS_READ_RULES_H_

#include <string>
#include <string_view>

namespace vexlo {

// Stored instead of the content of pictures, ringtones and other binary data.
inline constexpr char kDataMessageText[] = "DATA MESSAGE";
// The receive time of a message without a usable time stamp.
inline constexpr char kNoReceiveTime[] = "2000-01-01 00:00:00";

// Folders 1..kMaxSmsFolder (0 stands for the library's flat numbering) hold
// positions 1..kSmsFolderSize.
inline constexpr int kMaxSmsFolder = 24;
inline constexpr int kSmsFolderSize = 200;

// "%04d-%02d-%02d %02d:%02d:%02d" for the years 2001..2049; any other year
// (2000 and 0, an absent stamp, among them) gives kNoReceiveTime.
std::string FormatReceiveTime(int year, int month, int day, int hour, int minute, int second);

// Whether a message's text is stored as it is: without a user data header, or
// with a concatenation header (8- or 16-bit reference), and not in 8-bit
// coding. Everything else is binary content, stored as kDataMessageText.
// `udh_kind` and `coding` are the library's GSM_UDH and GSM_Coding_Type values.
bool IsTextMessage(int udh_kind, int coding);

// The position within its folder of a message at the library's `location`.
int SmsPositionInFolder(int location);

// Whether `folder` and `position` name a message slot: folder at most
// kMaxSmsFolder, position 1..kSmsFolderSize.
bool IsValidSmsAddress(int folder, int position);

// (folder - 1) * kSmsFolderSize + position: the flat location that the
// library is asked to delete when it has not reported the message itself.
int FlatSmsLocation(int folder, int position);

// Whether an error of the library's get-next-message call can be about the
// one stored message it was reading. Gammu 1.42's AT driver reports a stored
// PDU that it cannot decode as corrupted data (lengths past the end of the
// data, bad hex), as an unknown error (a reserved message type, data left
// over after the message) or as not supported (compressed text). The last two
// also stand for failures of the whole device, so a reader also needs the
// library to name the message's location before it passes over one.
bool IsUnreadableSmsError(int library_error);

// A sender as the GSM 7-bit default alphabet means it. `utf16be` is the
// sender that the phone library decoded from a message's PDU. An alphanumeric
// sender (type of number "alphanumeric", such as "O2_") is sent in the GSM
// alphabet, and the library (Gammu 1.42) hands each of its codes over as the
// character of the same number: '_' (0x11) arrives as U+0011, '$' (0x02) as
// U+0002, 'à' (0x7F) as U+007F. Such a sender (one that holds anything but
// digits and a leading '+', all of it below U+0080) comes back with every
// code mapped through the alphabet, an escape (0x1B) through its extension
// table (0x1B 0x65 is '€'). A phone number, or a sender with characters
// beyond the alphabet's codes, comes back unchanged.
std::string GsmAlphabetSender(std::string_view utf16be);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_SMS_READ_RULES_H_
