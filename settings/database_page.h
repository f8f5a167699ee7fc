// The Database page of the settings without a toolkit: the database group of
// the configuration (the saved values), the page's edit values, the state of
// its controls, and the rules of the page.
#ifndef VEXLO_SETTINGS_DATABASE_PAGE_H_
#define VEXLO_SETTINGS_DATABASE_PAGE_H_

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "settings/page_exchange.h"
#include "settings/page_fields.h"

namespace vexlo {

class SharedConfig;
struct GatewayState;

// The controls, in the page's exchange order.
enum class DatabaseControl : int {
  kConnection,  // "Connection"
  kUser,        // "User"
  kPassword,    // "Password"
  kInterval,    // "Interval(s)"
  kInsert,      // "Insert"
  kSelect,      // "Select"
  kUpdate,      // "Update"
  kClaim,       // The claim script: no control of the window; vexlo-config sets it.
};

// The poll interval divides the worker's tick count: below 1 it is refused.
inline constexpr int32_t kMinPollInterval = 1;
inline constexpr int32_t kMaxPollInterval = std::numeric_limits<int32_t>::max();

struct DatabaseControls {
  std::string connection;
  std::string user;
  std::string password;
  std::string interval = "5";
  std::string insert_script;
  std::string select_script;
  std::string update_script;
  std::string claim_script;

  bool operator==(const DatabaseControls&) const = default;
};

struct DatabasePageValues {
  std::string connection;
  std::string user;
  std::string password;
  int32_t interval = 5;
  std::string insert_script;
  std::string select_script;
  std::string update_script;
  std::string claim_script;

  bool operator==(const DatabasePageValues&) const = default;
};

class DatabasePage {
 public:
  using Field = PageField<DatabasePageValues, DatabaseControls, DatabaseControl>;
  // The page's settings, in the order the tab shows them.
  static std::span<const Field> Fields();

  // Both must outlive the page.
  DatabasePage(SharedConfig* config, GatewayState* state);

  PageHooks& hooks() { return hooks_; }

  // Each time the window is shown: clears dbSettingsChanged and copies the
  // saved values into the edit values and the controls.
  void LoadPage();
  // Apply: reads the controls (a failure shows its message and the apply goes
  // on), copies the edit values into the saved values and, while
  // dbSettingsChanged is set, clears dbConnected and sets the gateway
  // Running, so that the worker reconnects the database with the new values.
  void ApplyPage();

  // A change of the connection string, user or password sets
  // dbSettingsChanged; every change enables OK and Apply. Ignored while the
  // page exchanges values with its controls.
  void OnEdited(DatabaseControl control);

  // Reads the controls in the exchange order. An interval that is no integer,
  // or is below kMinPollInterval, shows its message, keeps its edit value and
  // ends the read (the scripts after it are not read).
  bool ReadControls(ExchangeFailure* failure = nullptr);

  DatabaseControls& controls() { return controls_; }
  const DatabasePageValues& values() const { return values_; }

 private:
  void WriteControls();

  SharedConfig* const config_;
  GatewayState* const state_;
  PageHooks hooks_;
  DatabaseControls controls_;
  DatabasePageValues values_;
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_DATABASE_PAGE_H_
