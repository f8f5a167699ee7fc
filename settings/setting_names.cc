#include "settings/setting_names.h"

#include <algorithm>
#include <functional>

#include "gateway/config.h"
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

using ListLabel = std::string (*)(int index);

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

// The settings of the pages whose state lives in controls(): `Page` is the
// page's type, `page` picks it from the pages.
template <typename Page, typename Control>
struct PageFields {
  Page& (SettingsPages::*page)();
  int tab;

  template <typename Controls>
  Setting Text(const char* name, std::string Controls::*field, Control control, size_t width,
               bool secret = false) const {
    auto pick = page;
    return {name,
            tab,
            secret,
            width,
            [pick, field](SettingsPages& p) { return ((p.*pick)().controls().*field); },
            [pick, field, control](SettingsPages& p, const std::string& v, std::string*) {
              (p.*pick)().controls().*field = v;
              (p.*pick)().OnEdited(control);
              return true;
            }};
  }
  template <typename Controls>
  Setting Box(const char* name, bool Controls::*field, Control control) const {
    auto pick = page;
    return {name,
            tab,
            false,
            0,
            [pick, field](SettingsPages& p) { return Switch((p.*pick)().controls().*field); },
            [pick, field, control](SettingsPages& p, const std::string& v, std::string* error) {
              bool on = false;
              if (!ParseSwitch(v, &on, error)) return false;
              (p.*pick)().controls().*field = on;
              (p.*pick)().OnEdited(control);
              return true;
            }};
  }
  template <typename Controls>
  Setting List(const char* name, int Controls::*field, int size, ListLabel label,
               Control control) const {
    auto pick = page;
    return {name,
            tab,
            false,
            0,
            [pick, field, label](SettingsPages& p) {
              return ListValue((p.*pick)().controls().*field, label);
            },
            [pick, field, size, label, control](SettingsPages& p, const std::string& v,
                                                std::string* error) {
              int index = 0;
              if (!ParseIndex(v, size, label, &index, error)) return false;
              (p.*pick)().controls().*field = index;
              (p.*pick)().OnEdited(control);
              return true;
            }};
  }
};

// The Gateway page keeps its values as its controls show them.
Setting GatewayText(const char* name, std::string GatewayPageValues::*field, GatewayControl control,
                    size_t width, bool secret = false) {
  return {name,
          kGatewayTab,
          secret,
          width,
          [field](SettingsPages& p) { return p.gateway().values().*field; },
          [field, control](SettingsPages& p, const std::string& v, std::string*) {
            p.gateway().values().*field = v;
            p.gateway().OnEdited(control);
            return true;
          }};
}

Setting GatewayBox(const char* name, bool GatewayPageValues::*field, GatewayControl control) {
  return {name,
          kGatewayTab,
          false,
          0,
          [field](SettingsPages& p) { return Switch(p.gateway().values().*field); },
          [field, control](SettingsPages& p, const std::string& v, std::string* error) {
            bool on = false;
            if (!ParseSwitch(v, &on, error)) return false;
            p.gateway().values().*field = on;
            p.gateway().OnEdited(control);
            if (control != GatewayControl::kEmailSubject) p.gateway().OnTextOptionClicked();
            return true;
          }};
}

Setting GatewayInteger(const char* name, int32_t GatewayPageValues::*field,
                       GatewayControl control) {
  return {name,
          kGatewayTab,
          false,
          0,
          [field](SettingsPages& p) { return std::to_string(p.gateway().values().*field); },
          [control](SettingsPages& p, const std::string& v, std::string* error) {
            if (!p.gateway().SetIntegerText(control, v, error)) return false;
            p.gateway().OnEdited(control);
            if (control == GatewayControl::kQueryInterval) p.gateway().OnIntervalFocusLost();
            return true;
          }};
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
    using DC = DeviceControl;
    using BC = DatabaseControl;
    using MC = MessageControl;
    using GC = GatewayControl;
    const PageFields<DevicePage, DC> device{&SettingsPages::device, kDeviceTab};
    const PageFields<DatabasePage, BC> database{&SettingsPages::database, kDatabaseTab};
    const PageFields<MessagePage, MC> message{&SettingsPages::message, kMessageTab};
    using DV = DeviceControls;
    using BV = DatabaseControls;
    using MV = MessageControls;
    using GV = GatewayPageValues;
    return std::vector<Setting>{
        device.List("port_index", &DV::port_index, kPortListSize, PortListEntry, DC::kPortNumber),
        device.List("baud_index", &DV::baud_index, kBaudListSize, BaudListEntry, DC::kComBaudrate),
        device.List("protocol_index", &DV::protocol_index, kProtocolListSize, ProtocolListEntry,
                    DC::kProtocol),
        device.Text("pin", &DV::pin, DC::kPin, kPinWidth, true),
        device.Text("retry_interval", &DV::retry_interval, DC::kRetryInterval, 0),
        device.Text("retry_times", &DV::retry_times, DC::kRetryTimes, 0),
        device.Text("smsc_number", &DV::smsc_number, DC::kSmscNumber, kSmscNumberWidth),
        device.Box("concatenated_sms", &DV::concatenated_sms, DC::kConcatenatedSms),
        database.Text("db_connection_string", &BV::connection, BC::kConnection,
                      kConnectionStringWidth),
        database.Text("poll_interval", &BV::interval, BC::kInterval, 0),
        database.Text("db_user", &BV::user, BC::kUser, kDbUserWidth),
        database.Text("db_password", &BV::password, BC::kPassword, kDbPasswordWidth, true),
        database.Text("select_script", &BV::select_script, BC::kSelect, kScriptWidth),
        database.Text("update_script", &BV::update_script, BC::kUpdate, kScriptWidth),
        database.Text("insert_script", &BV::insert_script, BC::kInsert, kScriptWidth),
        database.Text("claim_script", &BV::claim_script, BC::kClaim, kScriptWidth),
        message.Box("sending_period_limit", &MV::sending_period_limit, MC::kSendingPeriodLimit),
        message.List("period_start_index", &MV::period_start_index, kHourListSize, HourListEntry,
                     MC::kStartTime),
        message.Box("db_lost_warning", &MV::db_lost_warning, MC::kDbLostWarning),
        message.List("period_end_index", &MV::period_end_index, kHourListSize, HourListEntry,
                     MC::kEndTime),
        message.Box("daily_report", &MV::daily_report, MC::kSendDailyReport),
        message.List("report_hour_index", &MV::report_hour_index, kHourListSize, HourListEntry,
                     MC::kReportTime),
        message.Box("battery_low_warning", &MV::battery_low_warning, MC::kBatteryLowWarning),
        message.Text("report_phone", &MV::report_phone, MC::kPhoneNo, kReportPhoneWidth),
        message.Box("start_with_os", &MV::start_with_os, MC::kStartWithOs),
        GatewayText("pop3_server", &GV::pop3_server, GC::kPop3Server, kPop3ServerWidth),
        GatewayText("pop3_account", &GV::pop3_account, GC::kPop3Account, kPop3AccountWidth),
        GatewayText("pop3_password", &GV::pop3_password, GC::kPop3Password, kPop3PasswordWidth,
                    true),
        GatewayInteger("pop3_port", &GV::pop3_port, GC::kPop3Port),
        GatewayInteger("pop3_interval", &GV::pop3_interval, GC::kQueryInterval),
        GatewayText("default_number", &GV::default_number, GC::kDefaultNumber, kDefaultNumberWidth),
        GatewayText("number_prefix", &GV::number_prefix, GC::kNumberPrefix, kNumberPrefixWidth),
        GatewayBox("use_email_address", &GV::use_email_address, GC::kEmailAddress),
        GatewayBox("use_email_content", &GV::use_email_content, GC::kEmailContent),
        GatewayBox("use_email_subject", &GV::use_email_subject, GC::kEmailSubject),
        Counter("sent_count", &InformationValues::sent),
        Counter("received_count", &InformationValues::received),
        Counter("unsent_count", &InformationValues::unsent),
        Counter("failed_count", &InformationValues::failed),
    };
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
    const auto control = static_cast<DeviceControl>(failure.control);
    const char* name = control == DeviceControl::kRetryTimes ? "retry_times" : "retry_interval";
    errors->push_back(std::string(name) + ": " + ExplainPageMessage(failure.message));
    ok = false;
  }
  if (!pages.database().ReadControls(&failure)) {
    errors->push_back("poll_interval: " + ExplainPageMessage(failure.message));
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
