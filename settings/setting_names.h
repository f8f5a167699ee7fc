// The settings of the pages by name, for vexlo-config: every control of the
// Device, Database, Message and Gateway pages under the name of the setting
// it edits (port_index, poll_interval, …), and the four counters of the
// Information page. "Require Log File (1MB)" is left out: its control is
// never shown, nothing reads the setting, and every load sets it to 0. The
// claim script has no control in the window; it is set here alone. Values go
// through the pages' own controls and checks.
#ifndef VEXLO_SETTINGS_SETTING_NAMES_H_
#define VEXLO_SETTINGS_SETTING_NAMES_H_

#include <string>
#include <vector>

#include "settings/set_request.h"

namespace vexlo {

class SettingsPages;

struct SettingLine {
  std::string name;
  std::string value;

  bool operator==(const SettingLine&) const = default;
};

// What the pages' controls show, in tab order (Device, Database, Message,
// Gateway), a list's index with its entry ("3 (COM3)"), a password as "****"
// when it is set and empty when it is not, then the counters Sent, Received, Unsent and
// Failed as the Information page shows them (as of its last timer event).
std::vector<SettingLine> ListSettings(SettingsPages& pages);

// The value of the setting `name` as ListSettings shows it. False, with
// *error, for a name that is no setting.
bool GetSetting(SettingsPages& pages, const std::string& name, std::string* value,
                std::string* error);

// Types `value` into the control of the setting `name` and sends the
// control's change notification, as a person editing the page would; the
// Gateway page's interval field is then left, and a click on "Email Address"
// or "Email Content" applies the page's check-box rule. False, with *error,
// for a name that is no setting, for a counter, and for a value that the
// control cannot hold: a check box holds 0 or 1, a list one of its entries
// (its index, its text in any letter case, or a word of it that no other
// entry has: "COM3", "115200", "AT"), a Gateway page integer field an
// integer; and for a value with a control character (a line break) in it.
// *error is "<name>: <why>", in English with the page's own message beside
// it, and never repeats the value.
bool TypeSetting(SettingsPages& pages, const std::string& name, const std::string& value,
                 std::string* error);

// The tab (SettingsTab) of the page of the setting `name`; -1 for a name
// that is no setting.
int SettingTab(const std::string& name);

// The text settings whose value is longer than its field in the
// configuration record holds (width - 1 bytes): each with the page's message.
std::vector<SettingLine> OverlongSettings(SettingsPages& pages);

// Reads every page's controls as Apply does, without applying. False when a
// page refused a value, or a value is longer than its field; *errors gets
// "<name>: <message>" for each.
bool CheckSettings(SettingsPages& pages, std::vector<std::string>* errors);

// TypeSetting for each of `values`, then CheckSettings: what a set of
// vexlo-config does before it applies. False, with every refusal in *errors
// (each once, so that a person sees them all at once), when any was refused.
bool TypeSettings(SettingsPages& pages, const SettingValues& values,
                  std::vector<std::string>* errors);

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_SETTING_NAMES_H_
