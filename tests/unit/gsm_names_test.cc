// The device session's pure parts: connection names, device resolution, the
// values shown for the phone and the translation of the library's errors; and
// what a session does without an open connection.
#include "device/gsm_names.h"

#include <gammu.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "device/gammu_errors.h"
#include "device/gsm_session.h"
#include "device/gsm_values.h"
#include "device/phone_log.h"
#include "gateway/config.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

// Port index N gives "COMN", and the baud index picks from a table: 0, 1, 2 and 4 give 9600,
// 19200, 38400 and 115200. The protocol setting is the index plus one, and port 0 means infrared.
// Derivation lower-cases the port into the device name. AT gets "at" plus the baud, while FBus and
// MBus get their own names. Infrared gives "irdaat" for AT and "irda" otherwise, and leaves the
// device as it was.
TEST(ConnectionNamesTest, FromConfiguration) {
  struct Case {
    uint32_t port;
    uint32_t baud;
    uint32_t protocol_index;  // 0 AT, 1 FBus, 2 MBus.
    std::string port_text;
    std::string device;  // "" for infrared: left as it was ("kept").
    std::string connection;
  };
  const Case cases[] = {
      {3, 4, 0, "COM3, 115200", "com3", "at115200"},
      {3, 1, 0, "COM3, 19200", "com3", "at19200"},
      {1, 0, 0, "COM1, 9600", "com1", "at9600"},
      {3, 4, 1, "COM3, 115200", "com3", "fbus"},
      {12, 2, 2, "COM12, 38400", "com12", "mbus"},
      {0, 4, 2, "", "kept", "irda"},
      {0, 0, 1, "", "kept", "irda"},
      {0, 0, 0, "", "kept", "irdaat"},
  };
  for (const Case& c : cases) {
    GatewayConfig config;
    config.port_index = c.port;
    config.baud_index = c.baud;
    config.protocol_index = c.protocol_index;
    config.pin = "1234";
    config.concatenated_sms = 1;
    GsmSettings settings = DeviceSettingsFor(config);
    EXPECT_EQ(settings.port_text, c.port_text) << c.port;
    EXPECT_EQ(settings.connection_kind, c.port == 0 ? kConnectionInfrared : kConnectionSerial);
    EXPECT_EQ(settings.protocol, static_cast<int32_t>(c.protocol_index) + 1);
    EXPECT_EQ(settings.pin_code, "1234");
    EXPECT_EQ(settings.concatenated, 1);

    // The device starts as "kept", so the infrared rows prove it is not written.
    std::string device = "kept";
    std::string connection;
    ASSERT_EQ(DeriveConnectionNames(settings, &device, &connection), kGsmOk) << c.port_text;
    EXPECT_EQ(device, c.device) << c.port_text;
    EXPECT_EQ(connection, c.connection) << c.port_text;
  }
}

// Refused are port text without a leading "com", port text without a comma, empty serial text,
// protocol 0 or 4, and an unknown connection kind. On each refusal both outputs keep their
// "before" values.
TEST(ConnectionNamesTest, RefusedSettings) {
  struct Case {
    std::string port_text;
    int32_t protocol;
    int32_t kind;
  };
  const Case cases[] = {
      {"LPT1, 9600", kProtocolAt, kConnectionSerial},  // No "com".
      {"COM3 19200", kProtocolAt, kConnectionSerial},  // No comma.
      {"", kProtocolAt, kConnectionSerial},
      {"COM3, 19200", 4, kConnectionSerial},
      {"COM3, 19200", 0, kConnectionSerial},
      {"", 4, kConnectionInfrared},
      {"COM3, 19200", kProtocolAt, 3},
  };
  for (const Case& c : cases) {
    GsmSettings settings;
    settings.port_text = c.port_text;
    settings.protocol = c.protocol;
    settings.connection_kind = c.kind;
    std::string device = "before";
    std::string connection = "before";
    EXPECT_EQ(DeriveConnectionNames(settings, &device, &connection), kGsmDeviceNotOpen)
        << c.port_text << " " << c.protocol << " " << c.kind;
    EXPECT_EQ(device, "before");
    EXPECT_EQ(connection, "before");
  }
}

// Blanks in the port text are dropped and letters lowered, so "Com 2" becomes "com2". The digits
// after the comma are cut to six, so "1152000000" becomes "115200".
TEST(ConnectionNamesTest, BaudTextIsCutToSixCharacters) {
  GsmSettings settings;
  settings.port_text = "Com 2 , 1152000000";
  std::string device;
  std::string connection;
  ASSERT_EQ(DeriveConnectionNames(settings, &device, &connection), kGsmOk);
  EXPECT_EQ(device, "com2");
  EXPECT_EQ(connection, "at115200");
}

// With no matching entry in the program directory, "comN" maps to /dev/ttyS(N-1): com1 gives ttyS0
// and com32 gives ttyS31. An entry of that name in the directory, whether a link or a directory,
// is preferred.
TEST(ResolveDeviceNameTest, ProgramDirectoryEntryWinsOverSerialPort) {
  testing::TempDir dir;
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com1"), "/dev/ttyS0");
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com3"), "/dev/ttyS2");
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com32"), "/dev/ttyS31");

  ASSERT_EQ(symlink("/dev/ttyUSB0", dir.File("com3").c_str()), 0);
  // A link counts even while its target is missing (the modem is unplugged).
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com3"), dir.File("com3"));
  ASSERT_EQ(mkdir(dir.File("com1").c_str(), 0700), 0);
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com1"), dir.File("com1"));
  // Not a serial port name: looked for in the program directory only.
  EXPECT_EQ(ResolveDeviceName(dir.path(), "xcom3"), dir.File("xcom3"));
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com0"), dir.File("com0"));
}

// The command echo, "OK" and non-digits are removed, then the result is padded with zeros or cut
// to 15 digits. The removals run in order: "AOKT123" loses "OK" to become "AT123", then loses "AT"
// to leave "123", which is padded to "123000000000000".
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

// The percentage is not clamped. -51 dBm gives 100 and -113 gives 0, but -50 gives 101, -115 gives
// -3, and 42 gives 249.
TEST(SignalTest, PercentFromDbm) {
  const std::map<int, int> cases = {
      {-80, 53}, {-51, 100}, {-113, 0}, {-81, 51}, {-50, 101}, {-115, -3}, {42, 249},
  };
  for (const auto& [dbm, percent] : cases) EXPECT_EQ(SignalPercentFromDbm(dbm), percent) << dbm;
}

// Text is upper-cased after dropping leading blanks and a leading "unknown" word with the blanks
// after it. "unknown" alone leaves an empty string.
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

// Wavecom in either the manufacturer or the model, and Siemens MC35 or TC35 models, are matched in
// any case. A leading "unknown" in the model is ignored. MC55 and other modems have a reading.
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

// Every library error from ERR_NONE up to ERR_LAST_VALUE is checked. Listed errors must give their
// code, with ERR_NONE giving 1, and any unlisted error must give -1. Several library errors share
// one code.
TEST(GammuErrorTest, EveryErrorHasItsCode) {
  const std::map<GSM_Error, int> table = {
      {ERR_NONE, 1},
      {ERR_DEVICEOPENERROR, -2},
      {ERR_DEVICENOTEXIST, -2},
      {ERR_DEVICENODRIVER, -2},
      {ERR_DEVICENOTWORK, -2},
      {ERR_DEVICELOCKED, -3},
      {ERR_DEVICEDTRRTSERROR, -3},
      {ERR_DEVICECHANGESPEEDERROR, -3},
      {ERR_DEVICEPARITYERROR, -3},
      {ERR_UNKNOWNCONNECTIONTYPESTRING, -3},
      {ERR_SOURCENOTAVAILABLE, -4},
      {ERR_NOTCONNECTED, -5},
      {ERR_PHONEOFF, -5},
      {ERR_DEVICEWRITEERROR, -6},
      {ERR_DEVICEREADERROR, -7},
      {ERR_WRONGCRC, -7},
      {ERR_UNKNOWNMODELSTRING, -8},
      {ERR_INSIDEPHONEMENU, -8},
      {ERR_DEVICEBUSY, -9},
      {ERR_WORKINPROGRESS, -9},
      {ERR_OTHERCONNECTIONREQUIRED, -9},
      {ERR_DEVICENOPERMISSION, -10},
      {ERR_SECURITYERROR, -10},
      {ERR_PERMISSION, -10},
      {ERR_SHOULDBEFOLDER, -12},
      {ERR_SHOULDBEFILE, -12},
      {ERR_INVALIDLOCATION, -13},
      {ERR_EMPTY, -14},
      {ERR_EMPTYSMSC, -19},
      {ERR_FULL, -25},
      {ERR_MOREMEMORY, -26},
      {ERR_MEMORY, -26},
      {ERR_TIMEOUT, -35},
      {ERR_FRAMENOTREQUESTED, -39},
      {ERR_NOTSUPPORTED, -40},
      {ERR_NOTIMPLEMENTED, -40},
      {ERR_UNKNOWNRESPONSE, -41},
      {ERR_NEEDANOTHERANSWER, -41},
      {ERR_INVALIDDATETIME, -41},
      {ERR_INVALIDDATA, -41},
      {ERR_UNKNOWNFRAME, -42},
      {ERR_UNKNOWN, -42},
      {ERR_CANTOPENFILE, -47},
      {ERR_FILENOTSUPPORTED, -47},
      {ERR_FILENOTEXIST, -47},
      {ERR_FILEALREADYEXIST, -48},
  };
  // Gammu's numbers of the three errors that have no message text.
  EXPECT_EQ(ERR_NOTCONNECTED, 33);
  EXPECT_EQ(ERR_FRAMENOTREQUESTED, 15);
  EXPECT_EQ(ERR_NEEDANOTHERANSWER, 39);
  EXPECT_EQ(ERR_UNKNOWNFRAME, 17);
  // The int is cast back to GSM_Error both for the lookup and to name a failing error in the
  // message.
  for (int error = ERR_NONE; error < ERR_LAST_VALUE; ++error) {
    auto row = table.find(static_cast<GSM_Error>(error));
    int expected = row == table.end() ? -1 : row->second;
    EXPECT_EQ(TranslateGammuError(error), expected) << GSM_ErrorName(static_cast<GSM_Error>(error));
  }
  EXPECT_EQ(TranslateGammuError(ERR_BUG), -1);
  EXPECT_EQ(TranslateGammuError(ERR_CANCELED), -1);
}

// Before any connect, signal, battery, SMSC and AT commands report kGsmDeviceNotOpen. The IMEI and
// readiness queries report kGsmNotConnected instead. last_result follows the most recent call,
// Disconnect succeeds, and the clock is never slept.
TEST(ClosedSessionTest, QueriesFailWithoutTouchingTheDevice) {
  testing::TempDir dir;
  VirtualClock clock;
  GsmSession session(&clock, dir.path());
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.GetSignalLevel().code(), kGsmDeviceNotOpen);
  EXPECT_EQ(session.GetBatteryLevel().code(), kGsmDeviceNotOpen);
  EXPECT_EQ(session.SetSmsc("+15550001111"), kGsmDeviceNotOpen);
  const GsmValue<std::string> reply = session.SendAtCommand("AT+CGSN\r", "", 2000);
  EXPECT_EQ(reply.code(), kGsmDeviceNotOpen);
  EXPECT_EQ(reply.value(), "");
  EXPECT_EQ(session.last_result(), kGsmDeviceNotOpen);
  const GsmValue<std::string> imei = session.GetImei();
  EXPECT_EQ(imei.code(), kGsmNotConnected);
  EXPECT_EQ(imei.value(), "");
  EXPECT_EQ(session.last_result(), kGsmNotConnected);
  EXPECT_FALSE(session.GetManufacturer().ok());
  EXPECT_FALSE(session.GetModel().ok());
  EXPECT_EQ(session.IsReady(), kGsmNotConnected);
  EXPECT_EQ(session.Disconnect(), kGsmOk);
  EXPECT_EQ(clock.slept_ms(), 0u);
}

// Connect refuses the port text before starting the library, so no library error is set and no
// connection name is stored.
TEST(ClosedSessionTest, UnusablePortTextFailsWithoutTouchingTheLibrary) {
  testing::TempDir dir;
  VirtualClock clock;
  GsmSession session(&clock, dir.path());
  session.SetLogFormat(true);
  GsmSettings settings;
  settings.port_text = "LPT1, 9600";
  session.set_settings(settings);
  EXPECT_EQ(session.Connect(), kGsmDeviceNotOpen);
  EXPECT_EQ(session.last_result(), kGsmDeviceNotOpen);
  EXPECT_EQ(session.library_error(), 0);
  EXPECT_EQ(session.connection_name(), "");
  // The library logs a banner on every connect it starts: none was started.
  EXPECT_NE(access(dir.File(kPhoneLogFileName).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vexlo
