/*
 * Builds each page from the shared context and ties the window's OK and Apply state to the Device,
 * Database, Message and Gateway pages: any edit on them enables the buttons, and OnWindowShown
 * reloads the pages and disables them again. Apply calls CheckFields first, which looks for
 * overlong text values before the Device and Database pages read their controls, and it stops at
 * the first failure with that page selected. Only then are the pages applied, the file saved, the
 * start mode set and the Information tab selected.
 */
#include "settings/settings_pages.h"

#include "config/config.h"
#include "gateway/service_start_mode.h"
#include "gateway/window_port.h"
#include "settings/setting_names.h"

namespace vexlo {

SettingsPages::SettingsPages(const SettingsContext& context)
    : context_(context),
      device_(context.config, context.state),
      database_(context.config, context.state),
      message_(context.config),
      gateway_(context.config, context.bridge),
      information_(context.state, context.config, context.status),
      extension_(context.config, context.extension_settings) {
  // The listener captures this; that pointer stays valid because copying is deleted, and that also
  // leaves no implicit move.
  for (PageHooks* hooks : AllHooks()) hooks->edit_listener = [this] { ok_apply_enabled_ = true; };
}

std::array<PageHooks*, 4> SettingsPages::AllHooks() {
  return {&device_.hooks(), &database_.hooks(), &message_.hooks(), &gateway_.hooks()};
}

void SettingsPages::set_message_box(MessageBox message_box) {
  message_box_ = message_box;
  // Kept here for CheckFields' overlong message, and given to each hooked page for its own
  // refusals.
  for (PageHooks* hooks : AllHooks()) hooks->message_box = message_box;
}

void SettingsPages::OnWindowShown() {
  device_.LoadPage();
  database_.LoadPage();
  message_.LoadPage();
  gateway_.LoadPage();
  extension_.LoadPage();
  ok_apply_enabled_ = false;
}

bool SettingsPages::CheckFields() {
  // Runs before the pages read their controls, so a value the record would cut short is reported
  // first; only the first overlong setting is shown, and its page is selected.
  const std::vector<SettingLine> overlong = OverlongSettings(*this);
  if (!overlong.empty()) {
    if (message_box_) message_box_(overlong.front().value);
    selected_tab_ = SettingTab(overlong.front().name);
    return false;
  }
  // Each read shows its own message.
  if (!device_.ReadControls()) {
    selected_tab_ = kDeviceTab;
    return false;
  }
  if (!database_.ReadControls()) {
    selected_tab_ = kDatabaseTab;
    return false;
  }
  return true;
}

bool SettingsPages::Apply() {
  // A PIN cut short by the record, or a retry count the page refused, would
  // otherwise be saved, and a reconnect forced for it.
  if (!CheckFields()) return false;
  device_.ApplyPage();
  database_.ApplyPage();
  message_.ApplyPage();
  gateway_.ApplyPage();
  extension_.ApplyPage();
  ok_apply_enabled_ = false;
  const ConfigFileResult saved = SaveConfigFile(context_.config_path, context_.config);
  ShowErrorBoxes(context_.owner, kConfigErrorCaption, saved.errors);
  if (context_.start_mode != nullptr) {
    // Read back from the configuration the pages just applied, so it follows this Apply's value.
    context_.start_mode->SetServiceStartMode(context_.config->Get().start_with_os != 0);
  }
  selected_tab_ = kInformationTab;
  return saved.ok();
}

}  // namespace vexlo
