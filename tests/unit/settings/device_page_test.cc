// The Device page's rules, without a toolkit.
#include "settings/device_page.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"

namespace vexlo {
namespace {

TEST(DevicePageTest, InfraredDisablesTheBaudRateAndAnyComPortEnablesIt) {
  SharedConfig config;
  GatewayState state;
  DevicePage page(&config, &state);
  page.LoadPage();
  const struct {
    int port;
    bool baud_enabled;
  } cases[] = {{0, false}, {1, true}, {0, false}, {7, true}, {32, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    page.controls().port_index = c.port;
    page.OnEdited(DeviceControl::kPortNumber);
    EXPECT_EQ(page.enabled(DeviceControl::kComBaudrate), c.baud_enabled);
    // The others stay enabled whatever the port.
    EXPECT_TRUE(page.enabled(DeviceControl::kPortNumber));
    EXPECT_TRUE(page.enabled(DeviceControl::kRetryInterval));
    EXPECT_TRUE(page.enabled(DeviceControl::kProtocol));
    EXPECT_TRUE(page.enabled(DeviceControl::kPin));
  }
  // A stored infrared port loads with the baud rate disabled.
  config.Update([](GatewayConfig& c) { c.port_index = 0; });
  page.LoadPage();
  EXPECT_FALSE(page.enabled(DeviceControl::kComBaudrate));
}

// Only the fields that the device session is opened with make the worker
// connect anew, and they do so also while the gateway is paused.
TEST(DevicePageTest, ApplyReconnectsTheDeviceOnlyForItsConnectionSettings) {
  const struct {
    const char* what;
    void (*edit)(DeviceControls&);
    DeviceControl control;
    bool reconnect;
  } cases[] = {
      {"Retry Times", [](DeviceControls& c) { c.retry_times = "5"; }, DeviceControl::kRetryTimes,
       false},
      {"Retry Interval", [](DeviceControls& c) { c.retry_interval = "9"; },
       DeviceControl::kRetryInterval, false},
      {"Concatenated", [](DeviceControls& c) { c.concatenated_sms = true; },
       DeviceControl::kConcatenatedSms, false},
      {"SMS Center Number", [](DeviceControls& c) { c.smsc_number = "+4917"; },
       DeviceControl::kSmscNumber, true},
      {"PIN", [](DeviceControls& c) { c.pin = "1234"; }, DeviceControl::kPin, true},
      {"Port", [](DeviceControls& c) { c.port_index = 3; }, DeviceControl::kPortNumber, true},
      {"Baud", [](DeviceControls& c) { c.baud_index = 4; }, DeviceControl::kComBaudrate, true},
      {"Protocol", [](DeviceControls& c) { c.protocol_index = 1; }, DeviceControl::kProtocol, true},
  };
  for (uint32_t run_state : {kPaused, kRunning}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (run_state == kPaused ? " paused" : " running"));
      SharedConfig config;
      GatewayState state;
      state.device_connected = 1;
      state.run_state = run_state;
      DevicePage page(&config, &state);
      page.LoadPage();
      c.edit(page.controls());
      page.OnEdited(c.control);
      page.ApplyPage();
      EXPECT_EQ(state.device_connected, c.reconnect ? 0u : 1u);
      EXPECT_EQ(state.run_state, c.reconnect ? kRunning : run_state);
      // The edit itself is saved either way.
      DevicePage reference(&config, &state);
      reference.LoadPage();
      EXPECT_EQ(reference.controls(), page.controls());
      // The next load clears the mark: a second apply does not reconnect.
      state.device_connected = 1;
      state.run_state = kPaused;
      page.LoadPage();
      page.ApplyPage();
      EXPECT_EQ(state.device_connected, 1u);
      EXPECT_EQ(state.run_state, kPaused);
    }
  }
}

// The framework's exchange: a field that fails shows its message and ends
// the read; Apply saves what was read up to it.
TEST(DevicePageTest, AFailingFieldGivesItsMessageAndTheFieldsAfterItAreNotSaved) {
  const struct {
    const char* retry_interval;
    const char* retry_times;
    const char* message;  // Empty: no message.
    int32_t saved_interval;
    int32_t saved_times;
    bool rest_saved;  // The SMS centre, protocol and PIN after the retry fields.
  } cases[] = {
      {"30", "7", "", 30, 7, true},
      {" -0 ", "1000", "", 0, 1000, true},
      {"abc", "7", "请键入一个整数。", 1, 1, false},
      {"", "7", "请键入一个整数。", 1, 1, false},
      {"3.5", "7", "请键入一个整数。", 1, 1, false},
      {"99999999999", "7", "请键入一个整数。", 1, 1, false},
      // An integer out of range is taken before its range is checked.
      {"86401", "7", "“请填入一个在0和86400之间的整数。”", 86401, 1, false},
      {"-1", "7", "“请填入一个在0和86400之间的整数。”", -1, 1, false},
      {"30", "x", "请键入一个整数。", 30, 1, false},
      {"30", "1001", "“请填入一个在0和1000之间的整数。”", 30, 1001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.retry_interval) + " / " + c.retry_times);
    SharedConfig config;
    GatewayState state;
    DevicePage page(&config, &state);
    std::vector<std::string> shown;
    page.hooks().message_box = [&shown](const std::string& text) { shown.push_back(text); };
    page.LoadPage();
    DeviceControls& controls = page.controls();
    controls.concatenated_sms = true;  // Read before the retry fields.
    controls.port_index = 5;
    controls.retry_interval = c.retry_interval;
    controls.retry_times = c.retry_times;
    controls.smsc_number = "+4917";
    controls.protocol_index = 2;
    controls.pin = "1234";
    page.ApplyPage();
    if (*c.message == '\0') {
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{c.message});
    }
    const GatewayConfig saved = config.Get();
    EXPECT_EQ(saved.concatenated_sms, 1u);
    EXPECT_EQ(saved.port_index, 5u);
    EXPECT_EQ(saved.retry_interval, c.saved_interval);
    EXPECT_EQ(saved.retry_times, c.saved_times);
    EXPECT_EQ(saved.smsc_number, c.rest_saved ? "+4917" : "");
    EXPECT_EQ(saved.protocol_index, c.rest_saved ? 2u : 0u);
    EXPECT_EQ(saved.pin, c.rest_saved ? "1234" : "");
  }
}

}  // namespace
}  // namespace vexlo
