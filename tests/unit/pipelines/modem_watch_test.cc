// The modem's warnings on a scripted device and on virtual time.
#include "pipelines/modem_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_extension.h"
#include "gateway/window_port.h"
#include "tests/fixtures/fake_pipeline_context.h"

namespace vexlo {
namespace {

using testing::FakePipelineContext;

constexpr char kReportPhone[] = "+15550109999";

class Gateway {
 public:
  Gateway() {
    fakes.context.modem_watch = &watch_;
    fakes.UpdateConfig([](GatewayConfig& c) { c.report_phone = kReportPhone; });
  }
  void Set(const std::string& name, const std::string& value) {
    fakes.UpdateConfig(
        [&](GatewayConfig& c) { SetExtensionValue(&c.extension, name.c_str(), value); });
  }
  void SetNetwork(const std::string& network) {
    DeviceInfo info;
    info.network = network;
    fakes.state.set_device_info(info);
  }
  // Checks once a minute for `minutes` minutes.
  void Watch(int minutes) {
    for (int minute = 0; minute < minutes; ++minute) {
      watch_.Check(fakes.context);
      fakes.clock.Advance(60'000);
    }
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> texts;
    for (const auto& sent : fakes.device.sent()) {
      EXPECT_EQ(sent.number, kReportPhone);
      texts.push_back(sent.text);
    }
    return texts;
  }

  FakePipelineContext fakes;

 private:
  ModemWatch watch_;
};

// A network lost for longer than the setting is reported once, when it is
// back and the modem can send; a shorter loss is not.
TEST(ModemWatchTest, ALostNetworkIsReportedOncePerEpisode) {
  Gateway gateway;
  gateway.Set("no_network_warning_minutes", "5");
  gateway.SetNetwork("none");
  gateway.Watch(4);
  gateway.SetNetwork("home");
  gateway.Watch(2);
  EXPECT_TRUE(gateway.Warnings().empty());

  gateway.SetNetwork("denied");
  gateway.Watch(10);
  EXPECT_TRUE(gateway.Warnings().empty());  // It cannot send yet.
  gateway.SetNetwork("roaming");
  gateway.Watch(3);
  EXPECT_EQ(gateway.Warnings(), std::vector<std::string>{kNoNetworkWarningText});
}

// Rows waiting with nothing sent for longer than the setting: one warning
// per stall; a send ends the stall.
TEST(ModemWatchTest, AStalledQueueIsReportedOncePerStall) {
  Gateway gateway;
  gateway.Set("stalled_warning_minutes", "10");
  gateway.fakes.UpdateConfig([](GatewayConfig& c) { c.unsent_count = 3; });
  gateway.Watch(10);
  EXPECT_TRUE(gateway.Warnings().empty());
  gateway.Watch(20);
  EXPECT_EQ(gateway.Warnings(), std::vector<std::string>{kStalledWarningText});

  gateway.fakes.UpdateConfig([](GatewayConfig& c) { ++c.sent_count; });
  gateway.Watch(10);
  EXPECT_EQ(gateway.Warnings().size(), 1u);
  gateway.Watch(2);
  EXPECT_EQ(gateway.Warnings().size(), 2u);

  // Paused, or nothing waiting: no stall.
  Gateway paused;
  paused.Set("stalled_warning_minutes", "10");
  paused.fakes.UpdateConfig([](GatewayConfig& c) { c.unsent_count = 3; });
  paused.fakes.state.run_state.store(kPaused);
  paused.Watch(30);
  EXPECT_TRUE(paused.Warnings().empty());
}

TEST(ModemWatchTest, OffNothingIsReported) {
  Gateway gateway;
  gateway.SetNetwork("none");
  gateway.fakes.UpdateConfig([](GatewayConfig& c) { c.unsent_count = 3; });
  gateway.Watch(600);
  gateway.SetNetwork("home");
  gateway.Watch(1);
  EXPECT_TRUE(gateway.Warnings().empty());
}

}  // namespace
}  // namespace vexlo
