// The Gateway page's rules, without a toolkit.
#include "settings/gateway_page.h"

#include <string>

#include "config/config.h"
#include "gtest/gtest.h"
#include "pipelines/email_bridge.h"
#include "platform/clock.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// Each case pairs a stored interval with the one loading yields: anything below 60, zero included,
// is raised to 60 and written back to the config, while 60 and above are kept, e.g. 30 becomes 60
// and 300 stays 300.
TEST(GatewayPageTest, LoadRaisesAShortIntervalAndSetsTheBridgeTimeOut) {
  const struct {
    uint32_t stored;
    uint32_t loaded;
  } cases[] = {{30, 60}, {0, 60}, {59, 60}, {60, 60}, {300, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SharedConfig config;
    config.Update([&](GatewayConfig& g) {
      g.pop3_interval = c.stored;
      g.pop3_server = "mail.example.org";
      g.default_number = "555";
    });
    VirtualClock clock;
    EmailBridge bridge(&clock);
    // The bridge starts at 2000 ms, so the later check proves LoadPage itself switched it to the
    // POP3 timeout.
    EXPECT_EQ(bridge.timeout_ms(), 2000u);
    GatewayPage page(&config, &bridge);
    page.LoadPage();
    EXPECT_EQ(config.Get().pop3_interval, c.loaded);  // The saved value itself.
    // The page holds the interval as a signed int32_t while the config keeps uint32_t, hence the
    // cast.
    EXPECT_EQ(page.values().pop3_interval, static_cast<int32_t>(c.loaded));
    EXPECT_EQ(page.values().pop3_server, "mail.example.org");
    EXPECT_EQ(page.values().default_number, "555");
    EXPECT_EQ(bridge.timeout_ms(), kBridgePop3TimeoutMs);
  }
}

TEST(GatewayPageTest, ApplyFiltersTheDefaultNumberAndSavesEveryValue) {
  SharedConfig config;
  // No bridge is given, so loading and applying must work without one.
  GatewayPage page(&config, nullptr);
  page.LoadPage();
  GatewayPageValues& values = page.values();
  values.default_number = "+49-30 1234";
  values.number_prefix = "SMS:";
  values.pop3_server = "10.0.0.1";
  values.pop3_account = "gateway";
  values.pop3_password = "secret";
  values.pop3_port = 995;
  values.pop3_interval = 120;
  values.use_email_content = true;
  page.ApplyPage();
  // The filter keeps only the leading run it accepts: "+49-30 1234" stops at the space, and the
  // shortened value replaces the typed one on the page as well as in the saved config.
  EXPECT_EQ(page.values().default_number, "+49-30");
  const GatewayConfig saved = config.Get();
  EXPECT_EQ(saved.default_number, "+49-30");
  EXPECT_EQ(saved.number_prefix, "SMS:");
  EXPECT_EQ(saved.pop3_server, "10.0.0.1");
  EXPECT_EQ(saved.pop3_account, "gateway");
  EXPECT_EQ(saved.pop3_password, "secret");
  EXPECT_EQ(saved.pop3_port, 995u);
  EXPECT_EQ(saved.pop3_interval, 120u);
  EXPECT_EQ(saved.use_email_content, 1u);
  // use_email_subject is never set in this test, yet it has to be saved as 1.
  EXPECT_EQ(saved.use_email_subject, 1u);
}

// A leading '+' is kept, then digits and '-' until the first other character: "12+3" stops at the
// later '+', "++1" keeps only the first, and text with no accepted start gives "".
TEST(GatewayPageTest, DefaultNumberFilter) {
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {{"+49-30-1234", "+49-30-1234"},
               {"0049 30", "0049"},
               {"12+3", "12"},
               {"++1", "+"},
               {"abc", ""},
               {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(GatewayPage::FilterDefaultNumber(c.typed), c.kept) << c.typed;
}

// One page serves every case; each sets both strings before asking, and only both empty disables
// the fields.
TEST(GatewayPageTest, TheFieldsNeedADefaultNumberOrAPrefix) {
  const struct {
    const char* default_number;
    const char* prefix;
    bool enabled;
  } cases[] = {{"", "", false}, {"555", "", true}, {"", "SMS:", true}, {"555", "SMS:", true}};
  SharedConfig config;
  GatewayPage page(&config, nullptr);
  for (const auto& c : cases) {
    page.values().default_number = c.default_number;
    page.values().number_prefix = c.prefix;
    EXPECT_EQ(page.FieldsEnabled(), c.enabled) << c.default_number << "|" << c.prefix;
  }
}

// With no part of the mail chosen a click turns the subject back on; once any part is chosen the
// subject stays as it was set.
TEST(GatewayPageTest, SomePartOfTheMailAlwaysGoesIntoTheText) {
  const struct {
    bool address;
    bool content;
    bool subject;
    bool subject_after;
  } cases[] = {{false, false, false, true},
               {true, false, false, false},
               {false, true, false, false},
               {false, false, true, true}};
  SharedConfig config;
  GatewayPage page(&config, nullptr);
  for (const auto& c : cases) {
    page.values().use_email_address = c.address;
    page.values().use_email_content = c.content;
    page.values().use_email_subject = c.subject;
    page.OnTextOptionClicked();
    EXPECT_EQ(page.values().use_email_subject, c.subject_after);
  }
}

// The 60-second minimum is applied when the field loses focus too: 30 becomes 60, while 90 is left
// alone.
TEST(GatewayPageTest, AnIntervalTypedBelowSixtyBecomesSixtyWhenTheFieldIsLeft) {
  SharedConfig config;
  GatewayPage page(&config, nullptr);
  page.values().pop3_interval = 30;
  page.OnIntervalFocusLost();
  EXPECT_EQ(page.values().pop3_interval, 60);
  page.values().pop3_interval = 90;
  page.OnIntervalFocusLost();
  EXPECT_EQ(page.values().pop3_interval, 90);
}

}  // namespace
}  // namespace vexlo
