// The values shown for the phone: IMEI, signal, identity and battery.
#include "device/gsm_values.h"

#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

// CleanImei drops echoed commands, "OK", prefixes and separators, keeps the digits and always
// returns 15 of them. The 13-digit "3569380356438" gets two zeros on the right, 17 digits are cut
// to their first 15, and empty input gives fifteen zeros.
TEST(ImeiTest, Cleaning) {
  struct Case {
    std::string raw;
    std::string imei;
  };
  const Case cases[] = {
      {"AT+CGSN\r\r\n356938035643809\r\n\r\nOK\r\n", "356938035643809"},
      {"\r\n356938035643809\r\n\r\nOK\r\n", "356938035643809"},
      {"+CGSN: 356938035643809", "356938035643809"},
      {"IMEI: 35-693803-564380-9", "356938035643809"},
      {"3569380356438", "356938035643800"},
      {"", "000000000000000"},
      {"35693803564380912", "356938035643809"},
      // In order: removing "OK" leaves an "AT", which goes next.
      {"AOKT123", "123000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanImei(c.raw), c.imei) << c.raw;
}

// The table fixes -113 dBm at 0 and -51 dBm at 100, and shows that nothing is clamped outside that
// span: -50 gives 101, -115 gives -3 and 42 gives 249.
TEST(SignalTest, PercentFromDbm) {
  const std::map<int, int> cases = {
      {-80, 53}, {-51, 100}, {-113, 0}, {-81, 51}, {-50, 101}, {-115, -3}, {42, 249},
  };
  for (const auto& [dbm, percent] : cases) EXPECT_EQ(SignalPercentFromDbm(dbm), percent) << dbm;
}

// Leading spaces are removed, as is a leading "unknown" with the spaces after it, and the rest is
// upper-cased. "unknown" alone and empty input both give an empty string.
TEST(IdentityTest, Normalizing) {
  const std::map<std::string, std::string> cases = {
      {"Vexlo Test Modem", "VEXLO TEST MODEM"},
      {"unknown VX-100", "VX-100"},
      {"unknown  mc35i", "MC35I"},
      {"Nokia 6310i", "NOKIA 6310I"},
      {"  Wavecom", "WAVECOM"},
      {"", ""},
      {"unknown", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeIdentity(in), out) << in;
}

// The rows show that letter case and a leading "unknown" in the model are ignored. For some makers
// every model matches, for others only certain models do, and empty strings give false.
TEST(BatteryTest, ModemsWithoutAChargeReading) {
  struct Case {
    std::string manufacturer;
    std::string model;
    bool no_reading;
  };
  const Case cases[] = {
      {"Wavecom", "WAVECOM WIRELESS CPU", true},
      {"WAVECOM MODEM", "Q2406B", true},
      {"SIEMENS", "MC35i", true},
      {"Siemens", "TC35", true},
      {"Siemens", "unknown tc35i", true},
      {"Huawei", "E173", false},
      {"Siemens", "MC55", false},
      {"Vexlo Test Modem", "VX-100", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasNoBatteryReading(c.manufacturer, c.model), c.no_reading)
        << c.manufacturer << " / " << c.model;
  }
}

}  // namespace
}  // namespace vexlo
