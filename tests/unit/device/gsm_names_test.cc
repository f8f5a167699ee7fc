// Connection names from the settings, and where a device name lives.
#include "device/gsm_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/config.h"
#include "device/gammu_errors.h"
#include "gtest/gtest.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

TEST(ConnectionNamesTest, FromConfiguration) {
  struct Case {
    uint32_t port;
    uint32_t baud;
    uint32_t protocol_index;  // 0 AT, 1 FBus, 2 MBus.
    std::string port_text;
    std::string device;  // "" for infrared: left as it was ("kept").
    std::string connection;
  };
  // Baud indexes 0, 1, 2 and 4 give 9600, 19200, 38400 and 115200. Port index 0 means infrared,
  // with empty port text, an unchanged device name, and irda or, for AT, irdaat.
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
    // The protocol number is the protocol index plus one.
    EXPECT_EQ(settings.protocol, static_cast<int32_t>(c.protocol_index) + 1);
    EXPECT_EQ(settings.pin_code, "1234");
    EXPECT_EQ(settings.concatenated, 1);

    // device starts as "kept" so the infrared cases can show that it is left untouched.
    std::string device = "kept";
    std::string connection;
    // Only AT keeps the baud in the connection name; FBus and MBus give fbus or mbus whatever the
    // baud.
    ASSERT_EQ(DeriveConnectionNames(settings, &device, &connection).code(), kGsmOk) << c.port_text;
    EXPECT_EQ(device, c.device) << c.port_text;
    EXPECT_EQ(connection, c.connection) << c.port_text;
  }
}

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
    // Each refused case returns kGsmDeviceNotOpen and leaves both outputs as they were. Serial
    // text must hold com and a comma, and protocol 0, protocol 4 and connection kind 3 are
    // rejected.
    EXPECT_EQ(DeriveConnectionNames(settings, &device, &connection).code(), kGsmDeviceNotOpen)
        << c.port_text << " " << c.protocol << " " << c.kind;
    EXPECT_EQ(device, "before");
    EXPECT_EQ(connection, "before");
  }
}

TEST(ConnectionNamesTest, BaudTextIsCutToSixCharacters) {
  GsmSettings settings;
  // Case is folded, spaces around the number are dropped, and the baud text keeps its first six
  // characters, so 1152000000 becomes 115200.
  settings.port_text = "Com 2 , 1152000000";
  std::string device;
  std::string connection;
  ASSERT_EQ(DeriveConnectionNames(settings, &device, &connection).code(), kGsmOk);
  EXPECT_EQ(device, "com2");
  EXPECT_EQ(connection, "at115200");
}

TEST(ResolveDeviceNameTest, ProgramDirectoryEntryWinsOverSerialPort) {
  testing::TempDir dir;
  // With nothing in the program directory, comN maps to /dev/ttyS followed by N minus one, so com1
  // is ttyS0 and com32 is ttyS31.
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com1"), "/dev/ttyS0");
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com3"), "/dev/ttyS2");
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com32"), "/dev/ttyS31");

  ASSERT_EQ(symlink("/dev/ttyUSB0", dir.File("com3").c_str()), 0);
  // A link counts even while its target is missing (the modem is unplugged).
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com3"), dir.File("com3"));
  ASSERT_EQ(mkdir(dir.File("com1").c_str(), 0700), 0);
  // An entry of another kind takes precedence as well, as a directory named com1 does here.
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com1"), dir.File("com1"));
  // Not a serial port name: looked for in the program directory only.
  EXPECT_EQ(ResolveDeviceName(dir.path(), "xcom3"), dir.File("xcom3"));
  // com0 is handled like xcom3, as a plain name in the program directory.
  EXPECT_EQ(ResolveDeviceName(dir.path(), "com0"), dir.File("com0"));
}

}  // namespace
}  // namespace vexlo
