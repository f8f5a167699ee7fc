// The Database page's rules, without a toolkit.
#include "settings/database_page.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"

namespace vexlo {
namespace {

// Each case edits one control, reports it through OnEdited and applies. Only the password, user
// and connection edits drop db_connected to 0 and set run_state to kRunning; the script and
// interval edits leave both as they were. The device flag stays 1 in every case.
TEST(DatabasePageTest, ApplyReconnectsTheDatabaseOnlyForItsConnectionSettings) {
  const struct {
    const char* what;
    void (*edit)(DatabaseControls&);
    DatabaseControl control;
    bool reconnect;
  } cases[] = {
      {"Select", [](DatabaseControls& c) { c.select_script = "select 1"; },
       DatabaseControl::kSelect, false},
      {"Update", [](DatabaseControls& c) { c.update_script = "update x"; },
       DatabaseControl::kUpdate, false},
      {"Insert", [](DatabaseControls& c) { c.insert_script = "insert x"; },
       DatabaseControl::kInsert, false},
      {"Claim", [](DatabaseControls& c) { c.claim_script = "select claim(<MSGID>)"; },
       DatabaseControl::kClaim, false},
      {"Interval", [](DatabaseControls& c) { c.interval = "9"; }, DatabaseControl::kInterval,
       false},
      {"Password", [](DatabaseControls& c) { c.password = "secret"; }, DatabaseControl::kPassword,
       true},
      {"User", [](DatabaseControls& c) { c.user = "sms"; }, DatabaseControl::kUser, true},
      {"Connection", [](DatabaseControls& c) { c.connection = "Driver=PostgreSQL Unicode"; },
       DatabaseControl::kConnection, true},
  };
  // Running every case both paused and running shows that a reconnecting edit also sets a paused
  // gateway running.
  for (uint32_t run_state : {kPaused, kRunning}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (run_state == kPaused ? " paused" : " running"));
      SharedConfig config;
      GatewayState state;
      state.db_connected = 1;
      state.device_connected = 1;
      state.run_state = run_state;
      DatabasePage page(&config, &state);
      page.LoadPage();
      c.edit(page.controls());
      // The control named here decides whether ApplyPage reconnects, so it must be the one the
      // edit changed.
      page.OnEdited(c.control);
      page.ApplyPage();
      EXPECT_EQ(state.db_connected, c.reconnect ? 0u : 1u);
      EXPECT_EQ(state.run_state, c.reconnect ? kRunning : run_state);
      EXPECT_EQ(state.device_connected, 1u);  // The device is not touched.
      // A second page loaded from the same config must show the edit, so the edit is saved whether
      // or not it reconnects.
      DatabasePage reference(&config, &state);
      reference.LoadPage();
      EXPECT_EQ(reference.controls(), page.controls());
    }
  }
}

// The interval divides the worker's tick count: a value below 1 is refused
// with the range message and never saved.
TEST(DatabasePageTest, AnIntervalBelowOneIsRefusedAndTheScriptsAfterItAreNotSaved) {
  // The value 5 in saved is what a fresh SharedConfig already holds, so it shows that a refused
  // interval leaves the stored value unchanged.
  const struct {
    const char* interval;
    const char* message;  // Empty: none.
    uint32_t saved;
  } cases[] = {
      {"1", "", 1},
      {"3600", "", 3600},
      {"0", "“请填入一个在1和2147483647之间的整数。”", 5},
      {"-3", "“请填入一个在1和2147483647之间的整数。”", 5},
      {"five", "请键入一个整数。", 5},
      {"", "请键入一个整数。", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    SharedConfig config;
    GatewayState state;
    DatabasePage page(&config, &state);
    std::vector<std::string> shown;
    // Collecting the texts instead of showing a box lets the test check exactly which messages
    // were shown.
    page.hooks().message_box = [&shown](const std::string& text) { shown.push_back(text); };
    page.LoadPage();
    DatabaseControls& controls = page.controls();
    controls.connection = "Driver=PostgreSQL Unicode;Server=127.0.0.1";
    controls.password = "secret";
    controls.interval = c.interval;
    controls.insert_script = "insert x";
    controls.select_script = "select x";
    controls.update_script = "update x";
    controls.claim_script = "claim x";
    page.ApplyPage();
    // Text that is not an integer, including the empty string, gets the type message, and an
    // integer below 1 gets the range message; either one stops the read at the interval.
    const bool failed = *c.message != '\0';
    EXPECT_EQ(shown, failed ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    const GatewayConfig saved = config.Get();
    EXPECT_EQ(saved.poll_interval, c.saved);
    // The connection string and password come before the interval, so they are saved even when it
    // fails.
    EXPECT_EQ(saved.db_connection_string, "Driver=PostgreSQL Unicode;Server=127.0.0.1");
    EXPECT_EQ(saved.db_password, "secret");
    // After a failure the scripts keep their defaults, and the claim script's default is empty.
    EXPECT_EQ(saved.insert_script, failed ? kDefaultInsertScript : "insert x");
    EXPECT_EQ(saved.select_script, failed ? kDefaultSelectScript : "select x");
    EXPECT_EQ(saved.update_script, failed ? kDefaultUpdateScript : "update x");
    EXPECT_EQ(saved.claim_script, failed ? "" : "claim x");
  }
}

}  // namespace
}  // namespace vexlo
