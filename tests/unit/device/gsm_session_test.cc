// What a device session does without an open connection.
#include "device/gsm_session.h"

#include <gammu.h>

#include <string>

#include "device/gammu_errors.h"
#include "device/phone_log.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// Every query on a session that was never opened fails with an error code. The IMEI and IsReady
// checks report kGsmNotConnected, the IMEI one carrying the library's ERR_NOTCONNECTED, while the
// others report kGsmDeviceNotOpen. A virtual sleep total of zero shows that no call waited on the
// device.
TEST(ClosedSessionTest, QueriesFailWithoutTouchingTheDevice) {
  testing::TempDir dir;
  VirtualClock clock;
  GsmSession session(&clock, dir.path());
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.GetSignalLevel().status().code(), kGsmDeviceNotOpen);
  EXPECT_EQ(session.GetBatteryLevel().status().code(), kGsmDeviceNotOpen);
  EXPECT_EQ(session.SetSmsc("+15550001111").code(), kGsmDeviceNotOpen);
  const GsmValue<std::string> reply = session.SendAtCommand("AT+CGSN\r", "", 2000);
  EXPECT_EQ(reply.status().code(), kGsmDeviceNotOpen);
  // A failed call still yields a value, and that value is empty.
  EXPECT_EQ(reply.value(), "");
  const GsmValue<std::string> imei = session.GetImei();
  EXPECT_EQ(imei.status().code(), kGsmNotConnected);
  EXPECT_EQ(imei.status().library_error(), ERR_NOTCONNECTED);
  EXPECT_EQ(imei.value(), "");
  EXPECT_FALSE(session.GetManufacturer().ok());
  EXPECT_FALSE(session.GetModel().ok());
  EXPECT_EQ(session.IsReady().code(), kGsmNotConnected);
  const SmsSendResult sent = session.SendSms("+15550001111", "Hello");
  EXPECT_EQ(sent.status.code(), kGsmDeviceNotOpen);
  EXPECT_TRUE(sent.references.empty());
  EXPECT_EQ(session.ReadNextSms(1).code(), kGsmDeviceNotOpen);
  // Disconnect on a session that never opened reports success rather than an error.
  EXPECT_TRUE(session.Disconnect().ok());
  EXPECT_EQ(clock.slept_ms(), 0u);
}

TEST(ClosedSessionTest, UnusablePortTextFailsWithoutTouchingTheLibrary) {
  testing::TempDir dir;
  VirtualClock clock;
  GsmSession session(&clock, dir.path());
  // With the log format on, any connect the library started would write its banner into the phone
  // log file that is checked at the end.
  session.SetLogFormat(true);
  GsmSettings settings;
  settings.port_text = "LPT1, 9600";
  session.set_settings(settings);
  // Connect rejects this port text by itself: library error 0 and an empty connection name show
  // the library was never asked to open it.
  const GsmStatus connected = session.Connect();
  EXPECT_EQ(connected.code(), kGsmDeviceNotOpen);
  EXPECT_EQ(connected.library_error(), 0);
  EXPECT_EQ(session.connection_name(), "");
  // The library logs a banner on every connect it starts: none was started.
  EXPECT_NE(access(dir.File(kPhoneLogFileName).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vexlo
