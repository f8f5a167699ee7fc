// The command line.
#include "host/host_main.h"

#include <clocale>
#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

TEST(ParseSwitchTest, SwitchesAfterDashOrSlashInAnyCase) {
  struct Case {
    const char* argument;
    HostSwitch expected;
  };
  // Each row pins one rule: exactly one leading dash or slash followed by the whole switch name in
  // any case gives its value, a prefixed word that matches no switch ("-debug", "-apps", "-",
  // "--install") gives kUnknown, and an argument without a prefix gives kNone.
  const Case cases[] = {
      {"-app", HostSwitch::kApp},          {"/APP", HostSwitch::kApp},
      {"-ApP", HostSwitch::kApp},          {"-win9x", HostSwitch::kWin9x},
      {"-install", HostSwitch::kInstall},  {"/Remove", HostSwitch::kRemove},
      {"-start", HostSwitch::kStart},      {"-STOP", HostSwitch::kStop},
      {"-debug", HostSwitch::kUnknown},    {"-apps", HostSwitch::kUnknown},
      {"app", HostSwitch::kNone},          {"-", HostSwitch::kUnknown},
      {"--install", HostSwitch::kUnknown}, {"-Install", HostSwitch::kInstall},
  };
  for (const Case& c : cases) {
    // argc counts the program name, so 2 puts the switch alone at index 1, and the trailing null
    // ends the array the way a real argv ends.
    const char* argv[] = {"vexlo-sms-server", c.argument, nullptr};
    EXPECT_EQ(ParseSwitch(2, argv), c.expected) << c.argument;
  }
  // With no argument after the program name the result is kNone, the same as for a word without a
  // prefix.
  const char* argv[] = {"vexlo-sms-server", nullptr};
  EXPECT_EQ(ParseSwitch(1, argv), HostSwitch::kNone);
}

// Only ASCII letters are folded: under a Turkish locale 'I' lower-cases to a
// dotless i, which must not keep -INSTALL and -WIN9X from acting.
TEST(ParseSwitchTest, CapitalIIsFoldedUnderATurkishLocale) {
  // setlocale may overwrite the text it returns on its next call, so the old locale's name is
  // copied before the switch to tr_TR.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr)
      << "the tr_TR.UTF-8 locale is missing (scripts/install-deps makes it)";
  const char* install[] = {"vexlo-sms-server", "-INSTALL", nullptr};
  const char* win9x[] = {"vexlo-sms-server", "-WIN9X", nullptr};
  const char* stop[] = {"vexlo-sms-server", "/sToP", nullptr};
  HostSwitch parsed_install = ParseSwitch(2, install);
  HostSwitch parsed_win9x = ParseSwitch(2, win9x);
  HostSwitch parsed_stop = ParseSwitch(2, stop);
  // All three switches are parsed and the old locale is back before any check runs, so later tests
  // never run under the Turkish locale.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(parsed_install, HostSwitch::kInstall);
  EXPECT_EQ(parsed_win9x, HostSwitch::kWin9x);
  EXPECT_EQ(parsed_stop, HostSwitch::kStop);
}

}  // namespace
}  // namespace vexlo
