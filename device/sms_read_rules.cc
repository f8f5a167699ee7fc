#include "device/sms_read_rules.h"

#include <gammu.h>

#include <cstdio>

namespace vexlo {

std::string FormatReceiveTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 2001 || year > 2049) return kNoReceiveTime;
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

bool IsTextMessage(int udh_kind, int coding) {
  // The library copies 8-bit user data into the text buffer as raw bytes, not
  // as its unicode text; read as one it would be garbage.
  if (coding == SMS_Coding_8bit) return false;
  return udh_kind == UDH_NoUDH || udh_kind == UDH_ConcatenatedMessages ||
         udh_kind == UDH_ConcatenatedMessages16bit;
}

bool IsUnreadableSmsError(int library_error) {
  return library_error == ERR_CORRUPTED || library_error == ERR_UNKNOWN ||
         library_error == ERR_NOTSUPPORTED;
}

int SmsPositionInFolder(int location) { return location % kSmsFolderSize; }

bool IsValidSmsAddress(int folder, int position) {
  return folder <= kMaxSmsFolder && position >= 1 && position <= kSmsFolderSize;
}

int FlatSmsLocation(int folder, int position) { return (folder - 1) * kSmsFolderSize + position; }

}  // namespace vexlo
