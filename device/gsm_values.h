// How the device session turns the phone's answers into the values it shows:
// identity texts, the IMEI, the signal percentage and the battery level.
#ifndef VEXLO_DEVICE_GSM_VALUES_H_
#define VEXLO_DEVICE_GSM_VALUES_H_

#include <string>

namespace vexlo {

inline constexpr size_t kImeiLength = 15;

// Battery levels beyond a charge in percent (0..100): the phone runs on its
// battery but reports 0 %, or it gives no usable reading at all.
inline constexpr int kBatteryPoweredNoReading = 101;
inline constexpr int kNoBatteryReading = 102;

// Upper case; a text containing "UNKNOWN" loses its first 7 characters (the
// library's placeholder model name "unknown"); then leading spaces go.
std::string NormalizeIdentity(const std::string& text);

// The IMEI out of a raw answer: "CGSN", "IMEI", "OK", "AT", CR, LF, space, "+",
// "-" and ":" are removed in that order, then the text is cut or padded with
// "0" to 15 characters.
std::string CleanImei(const std::string& raw);

// 100.0 - (-51 - dbm) * 1.6129 truncated toward zero: -51 dBm is 100, -113 dBm
// is 0. Not clamped.
int SignalPercentFromDbm(int dbm);

// Modems whose charge reading means nothing, by the library's manufacturer and
// model texts: the manufacturer contains "WAVECOM", or the model "MC35" or
// "TC35", in any letter case. Their level is kNoBatteryReading.
bool HasNoBatteryReading(const std::string& manufacturer, const std::string& model);

// Removes every occurrence of `what` from *text.
void EraseAll(std::string* text, const std::string& what);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GSM_VALUES_H_
