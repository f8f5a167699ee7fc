#include "settings/setting_names.h"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "config/config.h"
#include "settings/page_exchange.h"
#include "settings/settings_pages.h"

namespace vexlo {
namespace {

constexpr char kMasked[] = "****";

struct Setting {
  const char* name;
  // The tab of its page (SettingsTab).
  int tab;
  bool secret;
  // The width of its text field in the configuration record; 0 for the
  // settings that are no text there.
  size_t width;
  std::function<std::string(SettingsPages&)> get;
  // Types the text into the control; false with *error when it cannot hold it.
  std::function<bool(SettingsPages&, const std::string&, std::string*)> set;
};

bool ParseSwitch(const std::string& text, bool* on, std::string* error) {
  if (text == "0" || text == "1") {
    *on = text == "1";
    return true;
  }
  *error = "a check box is 0 or 1";
  return false;
}

// Blanks around and repeated blanks dropped, in lower case: how a typed list
// entry is compared.
std::string Normalized(const std::string& text) {
  std::string normalized;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!normalized.empty() && normalized.back() != ' ') normalized += ' ';
      continue;
    }
    normalized += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  while (!normalized.empty() && normalized.back() == ' ') normalized.pop_back();
  return normalized;
}

// An entry of a list without the blank that aligns the hours.
std::string EntryText(ListLabel label, int index) {
  std::string entry = label(index);
  entry.erase(0, std::min(entry.find_first_not_of(' '), entry.size()));
  return entry;
}

// The entries of a list, for a message: all of a short one, the ends of a
// long one.
std::string Entries(int size, ListLabel label) {
  std::string text;
  for (int index = 0; index < size; ++index) {
    if (size > 6 && index == 2) {
      text += ", …";
      index = size - 2;
      continue;
    }
    if (!text.empty()) text += ", ";
    text += EntryText(label, index);
  }
  return text;
}

// An index of the list, or one of its entries as the window shows it (any
// letter case), or one word of an entry that no other entry has ("AT"). An
// index goes first: "3" is COM3, "115200" the baud rate.
bool ParseIndex(const std::string& text, int size, ListLabel label, int* index,
                std::string* error) {
  int32_t value = 0;
  const bool integer = ParseInteger(text, &value);
  if (integer && value >= 0 && value < size) {
    *index = value;
    return true;
  }
  const std::string typed = Normalized(text);
  int whole = -1;
  int by_word = -1;
  int words_matched = 0;
  for (int i = 0; i < size && !typed.empty(); ++i) {
    const std::string entry = Normalized(label(i));
    if (entry == typed && whole < 0) whole = i;
    size_t start = 0;
    while (start <= entry.size()) {
      const size_t blank = std::min(entry.find(' ', start), entry.size());
      if (entry.compare(start, blank - start, typed) == 0 && blank - start == typed.size()) {
        by_word = i;
        ++words_matched;
      }
      start = blank + 1;
    }
  }
  if (whole >= 0 || words_matched == 1) {
    *index = whole >= 0 ? whole : by_word;
    return true;
  }
  // A number that is neither an index nor an entry ("115200" is one) gets
  // the page's range message.
  *error = integer ? RangeMessage(0, size - 1)
                   : "must be an index from 0 to " + std::to_string(size - 1) +
                         " or an entry of the list (" + Entries(size, label) + ")";
  return false;
}

// "3 (COM3)": the index and the entry the window shows.
std::string ListValue(int index, ListLabel label) {
  const std::string entry = EntryText(label, index);
  return std::to_string(index) + (entry.empty() ? "" : " (" + entry + ")");
}

std::string Switch(bool on) { return on ? "1" : "0"; }

// What a page's controls hold: the Gateway page keeps its values as its
// controls show them.
template <typename Page>
auto& ControlsOf(Page& page) {
  if constexpr (requires { page.controls(); }) {
    return page.controls();
  } else {
    return page.values();
  }
}

// The control of `field` as a listing shows it.
template <typename Field, typename Controls>
std::string ShownValue(const Field& field, const Controls& controls) {
  return std::visit(
      [&](auto shown) -> std::string {
        const auto& value = controls.*shown;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<Value, bool>) {
          return Switch(value);
        } else {
          return field.kind == FieldKind::kList ? ListValue(value, field.label)
                                                : std::to_string(value);
        }
      },
      field.shown);
}

// Types `text` into the control of `field`; false with *error when the
// control cannot hold it. An integer edit field holds any text (the page
// checks it when it reads the field); one whose control is the integer
// itself takes it as the framework reads it.
template <typename Field, typename Controls>
bool TypeValue(const Field& field, const std::string& text, Controls* controls,
               std::string* error) {
  return std::visit(
      [&](auto shown) -> bool {
        auto& value = controls->*shown;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          value = text;
          return true;
        } else if constexpr (std::is_same_v<Value, bool>) {
          return ParseSwitch(text, &value, error);
        } else {
          if (field.kind == FieldKind::kList) {
            return ParseIndex(text, field.list_size, field.label, &value, error);
          }
          if (!ParseInteger(text, &value)) {
            *error = kIntegerMessage;
            return false;
          }
          return true;
        }
      },
      field.shown);
}

// What the Gateway page does once a value is typed whole: the interval field
// is left, and a click on "Email Address" or "Email Content" applies the
// check-box rule.
void GatewayTyped(GatewayPage& page, GatewayControl control) {
  if (control == GatewayControl::kQueryInterval) page.OnIntervalFocusLost();
  if (control == GatewayControl::kEmailAddress || control == GatewayControl::kEmailContent) {
    page.OnTextOptionClicked();
  }
}

// The settings of one page, from its field table; each typed value sends the
// control's change notification, as a person editing the page would.
template <typename Page>
void AddPage(Page& (SettingsPages::*pick)(), int tab, std::vector<Setting>* settings,
             void (*typed)(Page&, typename Page::Field::Control) = nullptr) {
  for (const typename Page::Field& field : Page::Fields()) {
    if (field.name == nullptr) continue;
    const typename Page::Field* row = &field;
    settings->push_back(
        {field.name, tab, field.secret, field.width,
         [pick, row](SettingsPages& p) { return ShownValue(*row, ControlsOf((p.*pick)())); },
         [pick, row, typed](SettingsPages& p, const std::string& v, std::string* error) {
           Page& page = (p.*pick)();
           if (!TypeValue(*row, v, &ControlsOf(page), error)) return false;
           page.OnEdited(row->control);
           if (typed != nullptr) typed(page, row->control);
           return true;
         }});
  }
}

// The name of the setting of `control` on `Page`.
template <typename Page>
std::string FieldName(int control) {
  for (const typename Page::Field& field : Page::Fields()) {
    if (static_cast<int>(field.control) == control && field.name != nullptr) return field.name;
  }
  return "";
}

Setting Counter(const char* name, int32_t InformationValues::*field) {
  return {name,
          kInformationTab,
          false,
          0,
          [field](SettingsPages& p) { return std::to_string(p.information().values().*field); },
          [name](SettingsPages&, const std::string&, std::string* error) {
            *error = std::string(name) + " is a message counter of the gateway; it cannot be set";
            return false;
          }};
}

const std::vector<Setting>& Settings() {
  static const std::vector<Setting> kSettings = [] {
    std::vector<Setting> settings;
    AddPage(&SettingsPages::device, kDeviceTab, &settings);
    AddPage(&SettingsPages::database, kDatabaseTab, &settings);
    AddPage(&SettingsPages::message, kMessageTab, &settings);
    AddPage(&SettingsPages::gateway, kGatewayTab, &settings, GatewayTyped);
    for (Setting& counter : std::vector<Setting>{
             Counter("sent_count", &InformationValues::sent),
             Counter("received_count", &InformationValues::received),
             Counter("unsent_count", &InformationValues::unsent),
             Counter("failed_count", &InformationValues::failed),
         }) {
      settings.push_back(std::move(counter));
    }
    return settings;
  }();
  return kSettings;
}

}  // namespace

std::vector<SettingLine> ListSettings(SettingsPages& pages) {
  std::vector<SettingLine> lines;
  bool extension_listed = false;
  for (const Setting& setting : Settings()) {
    // The settings beyond the classic ones go after the pages' settings,
    // before the counters.
    if (setting.tab == kInformationTab && !extension_listed) {
      for (const auto& [name, value] : pages.extension().Lines()) lines.push_back({name, value});
      extension_listed = true;
    }
    std::string value = setting.get(pages);
    // A secret shows only whether it is set.
    if (setting.secret && !value.empty()) value = kMasked;
    lines.push_back({setting.name, value});
  }
  return lines;
}

bool TypeSetting(SettingsPages& pages, const std::string& name, const std::string& value,
                 std::string* error) {
  for (const Setting& setting : Settings()) {
    if (name != setting.name) continue;
    std::string reason;
    for (char c : value) {
      // A line break would end the value in every log and listing.
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        reason = "must not hold a control character such as a line break";
      }
    }
    if (reason.empty() && setting.set(pages, value, &reason)) return true;
    // The value itself is not repeated: it may be a password.
    *error = name + ": " + ExplainPageMessage(reason);
    return false;
  }
  if (pages.extension().Has(name)) {
    std::string reason;
    if (pages.extension().Type(name, value, &reason)) return true;
    *error = name + ": " + reason;
    return false;
  }
  *error = name + " is no setting (vexlo-config lists them)";
  return false;
}

bool GetSetting(SettingsPages& pages, const std::string& name, std::string* value,
                std::string* error) {
  for (const SettingLine& line : ListSettings(pages)) {
    if (line.name != name) continue;
    *value = line.value;
    return true;
  }
  *error = name + " is no setting (vexlo-config lists them)";
  return false;
}

int SettingTab(const std::string& name) {
  for (const Setting& setting : Settings()) {
    if (name == setting.name) return setting.tab;
  }
  return -1;
}

std::vector<SettingLine> OverlongSettings(SettingsPages& pages) {
  std::vector<SettingLine> overlong;
  for (const Setting& setting : Settings()) {
    if (setting.width != 0 && setting.get(pages).size() >= setting.width) {
      overlong.push_back({setting.name, TooLongMessage(setting.width - 1)});
    }
  }
  return overlong;
}

bool CheckSettings(SettingsPages& pages, std::vector<std::string>* errors) {
  bool ok = true;
  for (const SettingLine& line : OverlongSettings(pages)) {
    errors->push_back(line.name + ": " + ExplainPageMessage(line.value));
    ok = false;
  }
  ExchangeFailure failure;
  if (!pages.device().ReadControls(&failure)) {
    errors->push_back(FieldName<DevicePage>(failure.control) + ": " +
                      ExplainPageMessage(failure.message));
    ok = false;
  }
  if (!pages.database().ReadControls(&failure)) {
    errors->push_back(FieldName<DatabasePage>(failure.control) + ": " +
                      ExplainPageMessage(failure.message));
    ok = false;
  }
  return ok;
}

bool TypeSettings(SettingsPages& pages, const SettingValues& values,
                  std::vector<std::string>* errors) {
  const size_t before = errors->size();
  for (const auto& [name, value] : values) {
    std::string error;
    if (!TypeSetting(pages, name, value, &error)) errors->push_back(error);
  }
  CheckSettings(pages, errors);
  return errors->size() == before;
}

}  // namespace vexlo
