// The rules by which a stored message becomes the gateway's received-message
// fields, and the library's unicode text in the locale charset.
#include "device/sms_read_rules.h"

#include <gammu.h>

#include <string>

#include "device/gsm_session.h"
#include "gtest/gtest.h"
#include "platform/charset.h"

namespace vexlo {
namespace {

TEST(SmsReadRulesTest, ReceiveTimeKeepsOnlyTheYears2001To2049) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* time;
  };
  const Case cases[] = {
      {2024, 5, 17, 9, 30, 15, "2024-05-17 09:30:15"},
      {2001, 1, 1, 0, 0, 0, "2001-01-01 00:00:00"},
      {2049, 12, 31, 23, 59, 59, "2049-12-31 23:59:59"},
      {2050, 3, 4, 5, 6, 7, "2000-01-01 00:00:00"},
      {2000, 6, 7, 8, 9, 10, "2000-01-01 00:00:00"},
      {1999, 12, 31, 23, 59, 59, "2000-01-01 00:00:00"},
      {0, 0, 0, 0, 0, 0, "2000-01-01 00:00:00"},  // No stamp at all.
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatReceiveTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.time)
        << c.year;
  }
}

TEST(SmsReadRulesTest, OnlyPlainAndLinkedTextIsStoredAsText) {
  struct Case {
    GSM_UDH kind;
    GSM_Coding_Type coding;
    bool text;
  };
  const Case cases[] = {
      {UDH_NoUDH, SMS_Coding_Default_No_Compression, true},
      {UDH_NoUDH, SMS_Coding_Unicode_No_Compression, true},
      {UDH_ConcatenatedMessages, SMS_Coding_Default_No_Compression, true},
      {UDH_ConcatenatedMessages16bit, SMS_Coding_Unicode_No_Compression, true},
      {UDH_NoUDH, SMS_Coding_8bit, false},
      {UDH_ConcatenatedMessages, SMS_Coding_8bit, false},
      {UDH_NokiaCallerLogo, SMS_Coding_8bit, false},
      {UDH_NokiaRingtone, SMS_Coding_8bit, false},
      {UDH_MMSIndicatorLong, SMS_Coding_8bit, false},
      {UDH_UserUDH, SMS_Coding_Default_No_Compression, false},
      {UDH_EnableVoice, SMS_Coding_Default_No_Compression, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextMessage(c.kind, c.coding), c.text) << c.kind << " " << c.coding;
  }
}

TEST(SmsReadRulesTest, FolderAndPositionArithmetic) {
  struct Case {
    int location;
    int position;
  };
  const Case positions[] = {{1, 1}, {199, 199}, {200, 0}, {205, 5}, {10001, 1}, {100003, 3}};
  for (const Case& c : positions) EXPECT_EQ(SmsPositionInFolder(c.location), c.position);

  struct Address {
    int folder;
    int position;
    bool valid;
    int flat;
  };
  const Address addresses[] = {
      {1, 1, true, 1},       {1, 200, true, 200}, {2, 3, true, 203},
      {24, 200, true, 4800}, {0, 5, true, -195},  {25, 1, false, 0},
      {1, 0, false, 0},      {1, 201, false, 0},  {3, -1, false, 0},
  };
  for (const Address& a : addresses) {
    EXPECT_EQ(IsValidSmsAddress(a.folder, a.position), a.valid) << a.folder << "/" << a.position;
    if (a.valid) {
      EXPECT_EQ(FlatSmsLocation(a.folder, a.position), a.flat);
    }
  }
}

TEST(SmsReadRulesTest, FromUcs2StopsAtTheEndMarkOrTheBuffer) {
  InitLocale();
  const unsigned char text[] = {0x04, 0x1F, 0x20, 0xAC, 0xD8, 0x3D, 0xDE,
                                0x00, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00};
  EXPECT_EQ(GsmSession::FromUcs2(text, sizeof(text)), "П€😀");
  // No end mark within the buffer: the conversion ends with it.
  EXPECT_EQ(GsmSession::FromUcs2(text, 4), "П€");
  EXPECT_EQ(GsmSession::FromUcs2(text, 5), "П€");
  EXPECT_EQ(GsmSession::FromUcs2(text + 8, 6), "");
}

}  // namespace
}  // namespace vexlo
