// The text side of sending an SMS: the gateway's locale text as UTF-16 units,
// the choice between the GSM default alphabet and UCS-2, the cutting of a long
// text into pieces, and the settings of the frames that go out.
#ifndef VEXLO_DEVICE_SMS_TEXT_H_
#define VEXLO_DEVICE_SMS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

// The longest text that is sent, in UTF-16 units, and the most pieces it may
// be cut into. Longer texts are refused, never cut.
inline constexpr size_t kMaxSmsTextUnits = 5119;
inline constexpr size_t kMaxSmsPieces = 32;
// Piece lengths in UTF-16 units when a long text goes out as independent SMS.
inline constexpr size_t kPlainPieceLength = 160;
inline constexpr size_t kUnicodePieceLength = 70;

// How messages are sent. The session starts with these values; the gateway
// raises answer_timeout to 60 at start-up.
struct SmsSendSettings {
  // Seconds to wait for the network's answer to one frame, per round.
  int32_t answer_timeout = 15;
  // Extra waiting rounds: the answer is awaited in answer_rounds + 1 rounds.
  int32_t answer_rounds = 1;
  // Minimum seconds between the starts of two answer waits; also the pause
  // after each outgoing row.
  int32_t send_gap = 1;
  // Validity period selector, see ValidityPeriodValue.
  int32_t validity_index = 6;
  // 1: the final frame of a message asks for a status report.
  int32_t delivery_report = 0;
  // 1: every frame asks for a status report, so that each frame's reference
  // can be paired with its report; overrides delivery_report.
  int32_t report_every_frame = 0;
  // 1: sent as message class 0.
  int32_t flash_sms = 0;
};

// The relative TP-VP value (3GPP TS 23.040) of `validity_index`: 1 one hour,
// 2 11 h 55 min, 3 one day, 4 three days, 5 one week, anything else the
// maximum of 63 weeks.
uint8_t ValidityPeriodValue(int32_t validity_index);

// `text` (in the locale charset) as UTF-16 code units, characters beyond
// U+FFFF as surrogate pairs; nullopt when the text is not valid in the charset.
std::optional<std::u16string> ToUcs2(std::string_view text);

// The phone library's text form of `units`: each unit high byte first, then
// two zero bytes.
std::string ToGammuText(std::u16string_view units);

// True when the text must go out as UCS-2: it holds a character that the GSM
// default alphabet has only in its extension table (^ { } \ [ ~ ] | and form
// feed), or any character above U+00FF.
bool NeedsUnicode(std::string_view text);

// Cuts `units` into consecutive pieces of `piece_length` units (the last one
// may be shorter). A piece never ends between the two units of a surrogate
// pair; such a piece is one unit shorter. Empty input gives no pieces.
std::vector<std::u16string> SplitIntoPieces(std::u16string_view units, size_t piece_length);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_SMS_TEXT_H_
