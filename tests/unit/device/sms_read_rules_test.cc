// The rules by which a stored message becomes the gateway's received-message
// fields, and the library's unicode text in the locale charset.
#include "device/sms_read_rules.h"

#include <gammu.h>

#include <string>
#include <string_view>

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

// The sender as the library hands it over (its 16-bit units) and as stored.
std::string SenderOf(std::u16string_view units) {
  std::string utf16be;
  for (char16_t unit : units) {
    utf16be.push_back(static_cast<char>(unit >> 8));
    utf16be.push_back(static_cast<char>(unit & 0xFF));
  }
  return Utf16BeToLocale(GsmAlphabetSender(utf16be));
}

TEST(SmsReadRulesTest, AlphanumericSendersAreReadInTheGsmAlphabet) {
  InitLocale();
  struct Case {
    std::u16string library;
    const char* stored;
  };
  const Case cases[] = {
      // Gammu 1.42 hands the GSM codes over unmapped.
      {u"O2\u0011", "O2_"},
      {u"mts\u0011vodic", "mts_vodic"},
      {u"\u0002hop\u0001\u0003", "$hop£¥"},
      {u"Caf\u0005 \u007F \u005B\u005C\u005D\u005E \u0040 \u0024", "Café à ÄÖÑÜ ¡ ¤"},
      {u"\u0010\u0013\u0015 \u001C\u001F", "ΔΓΩ ÆÉ"},
      // The extension table, and an escape before a code it lacks.
      {u"Pay\u001B\u0065 \u001B\u003Cx\u001B\u003E\u001B\u0040", "Pay€ [x]|"},
      {u"A\u001BB", "AB"},
      {u"End\u001B", "End"},
      // Phone numbers are never alphabet codes.
      {u"+4915155501234", "+4915155501234"},
      {u"5036710", "5036710"},
      {u"", ""},
      // Characters beyond the alphabet's codes: not a GSM-coded sender.
      {u"Grüße_Shop", "Grüße_Shop"},
  };
  for (const Case& c : cases) EXPECT_EQ(SenderOf(c.library), c.stored) << c.stored;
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
