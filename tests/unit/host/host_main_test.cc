// The command line.
#include "host/host_main.h"

#include "gtest/gtest.h"

namespace vexlo {
namespace {

TEST(ParseSwitchTest, SwitchesAfterDashOrSlashInAnyCase) {
  struct Case {
    const char* argument;
    HostSwitch expected;
  };
  const Case cases[] = {
      {"-app", HostSwitch::kApp},         {"/APP", HostSwitch::kApp},
      {"-ApP", HostSwitch::kApp},         {"-win9x", HostSwitch::kWin9x},
      {"-install", HostSwitch::kInstall}, {"/Remove", HostSwitch::kRemove},
      {"-start", HostSwitch::kStart},     {"-STOP", HostSwitch::kStop},
      {"-debug", HostSwitch::kUnknown},   {"-apps", HostSwitch::kUnknown},
      {"app", HostSwitch::kNone},         {"-", HostSwitch::kUnknown},
  };
  for (const Case& c : cases) {
    const char* argv[] = {"vexlo-sms-server", c.argument, nullptr};
    EXPECT_EQ(ParseSwitch(2, argv), c.expected) << c.argument;
  }
  const char* argv[] = {"vexlo-sms-server", nullptr};
  EXPECT_EQ(ParseSwitch(1, argv), HostSwitch::kNone);
}

}  // namespace
}  // namespace vexlo
