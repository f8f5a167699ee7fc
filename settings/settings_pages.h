// The settings pages of the main window and the window's part in them,
// without a toolkit: each page's load when the window is shown, OK and Apply
// enabled by the first edit, the Apply sequence and the selected tab. The
// desktop window and the headless window both drive it, and so does
// vexlo-config.
#ifndef VEXLO_SETTINGS_SETTINGS_PAGES_H_
#define VEXLO_SETTINGS_SETTINGS_PAGES_H_

#include <array>
#include <string>

#include "settings/database_page.h"
#include "settings/device_page.h"
#include "settings/extension_page.h"
#include "settings/gateway_page.h"
#include "settings/information_page.h"
#include "settings/message_page.h"

namespace vexlo {

class EmailBridge;
class ServiceStartMode;
class SharedConfig;
class StatusReporter;
class WindowPort;
struct GatewayState;

// The tabs, in order.
enum SettingsTab : int {
  kDeviceTab = 0,
  kDatabaseTab = 1,
  kMessageTab = 2,
  kInformationTab = 3,
  kGatewayTab = 4,
  kAboutTab = 5,
};

// What the pages work on. Every pointer must outlive the pages; `status`,
// `bridge`, `start_mode` and `owner` may be null.
struct SettingsContext {
  SharedConfig* config = nullptr;
  GatewayState* state = nullptr;
  const StatusReporter* status = nullptr;
  EmailBridge* bridge = nullptr;
  // The configuration file that Apply writes.
  std::string config_path;
  // How the service starts; Apply sets it from "Start Service when OS starts".
  ServiceStartMode* start_mode = nullptr;
  // Shows the error box of a failed save.
  WindowPort* owner = nullptr;
  // The settings beyond the classic ones.
  std::span<const ExtensionSetting> extension_settings = ExtensionSettings();
};

class SettingsPages {
 public:
  explicit SettingsPages(const SettingsContext& context);
  SettingsPages(const SettingsPages&) = delete;
  SettingsPages& operator=(const SettingsPages&) = delete;

  // Shows the validation messages of every page.
  void set_message_box(MessageBox message_box);

  // The window becomes visible (also its first show at start-up): the pages
  // load their saved values in the order Device, Database, Message, Gateway,
  // which discards edits not applied, and OK and Apply are disabled until the
  // next edit.
  void OnWindowShown();
  // Whether every field holds what its page accepts: every text value fits
  // its field in the configuration record, and the Device and Database pages
  // read their controls without a refusal. Otherwise shows the message of
  // the first field that fails and selects its page.
  bool CheckFields();

  // Refused, with nothing applied, saved or handed to the gateway, while
  // CheckFields fails: a person who saw "must be between…" has changed
  // nothing.
  // Apply: ApplyPage of Device, Database, Message and Gateway in this order;
  // OK and Apply disabled; the configuration file written; the service's
  // start mode set from startWithOs; the Information tab selected. Returns
  // whether the file was written (a failed save has shown its error box and
  // the sequence went on).
  bool Apply();

  bool ok_apply_enabled() const { return ok_apply_enabled_; }
  int selected_tab() const { return selected_tab_; }
  void SelectTab(int tab) { selected_tab_ = tab; }

  DevicePage& device() { return device_; }
  DatabasePage& database() { return database_; }
  MessagePage& message() { return message_; }
  GatewayPage& gateway() { return gateway_; }
  InformationPage& information() { return information_; }
  ExtensionPage& extension() { return extension_; }

 private:
  // The hooks of the Device, Database, Message and Gateway pages.
  std::array<PageHooks*, 4> AllHooks();

  const SettingsContext context_;
  DevicePage device_;
  DatabasePage database_;
  MessagePage message_;
  GatewayPage gateway_;
  InformationPage information_;
  ExtensionPage extension_;
  bool ok_apply_enabled_ = false;
  int selected_tab_ = kInformationTab;
  MessageBox message_box_;
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_SETTINGS_PAGES_H_
