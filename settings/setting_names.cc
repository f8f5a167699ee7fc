#include "settings/setting_names.h"

#include <functional>

#include "settings/settings_pages.h"

namespace vexlo {
namespace {

constexpr char kMasked[] = "****";

struct Setting {
  const char* name;
  bool secret;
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

bool ParseIndex(const std::string& text, int size, int* index, std::string* error) {
  int32_t value = 0;
  if (!ParseInteger(text, &value)) {
    *error = kIntegerMessage;
    return false;
  }
  if (value < 0 || value >= size) {
    *error = RangeMessage(0, size - 1);
    return false;
  }
  *index = value;
  return true;
}

std::string Switch(bool on) { return on ? "1" : "0"; }

// The settings of the pages whose state lives in controls(): `Page` is the
// page's type, `page` picks it from the pages.
template <typename Page, typename Control>
struct PageFields {
  Page& (SettingsPages::*page)();

  template <typename Controls>
  Setting Text(const char* name, std::string Controls::*field, Control control,
               bool secret = false) const {
    auto pick = page;
    return {name, secret,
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
    return {name, false,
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
  Setting List(const char* name, int Controls::*field, int size, Control control) const {
    auto pick = page;
    return {
        name, false,
        [pick, field](SettingsPages& p) { return std::to_string((p.*pick)().controls().*field); },
        [pick, field, size, control](SettingsPages& p, const std::string& v, std::string* error) {
          int index = 0;
          if (!ParseIndex(v, size, &index, error)) return false;
          (p.*pick)().controls().*field = index;
          (p.*pick)().OnEdited(control);
          return true;
        }};
  }
};

// The Gateway page keeps its values as its controls show them.
Setting GatewayText(const char* name, std::string GatewayPageValues::*field, GatewayControl control,
                    bool secret = false) {
  return {name, secret, [field](SettingsPages& p) { return p.gateway().values().*field; },
          [field, control](SettingsPages& p, const std::string& v, std::string*) {
            p.gateway().values().*field = v;
            p.gateway().OnEdited(control);
            return true;
          }};
}

Setting GatewayBox(const char* name, bool GatewayPageValues::*field, GatewayControl control) {
  return {name, false, [field](SettingsPages& p) { return Switch(p.gateway().values().*field); },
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
  return {name, false,
          [field](SettingsPages& p) { return std::to_string(p.gateway().values().*field); },
          [control](SettingsPages& p, const std::string& v, std::string* error) {
            if (!p.gateway().SetIntegerText(control, v, error)) return false;
            p.gateway().OnEdited(control);
            if (control == GatewayControl::kQueryInterval) p.gateway().OnIntervalFocusLost();
            return true;
          }};
}

Setting Counter(const char* name, int32_t InformationValues::*field) {
  return {name, false,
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
    const PageFields<DevicePage, DC> device{&SettingsPages::device};
    const PageFields<DatabasePage, BC> database{&SettingsPages::database};
    const PageFields<MessagePage, MC> message{&SettingsPages::message};
    using DV = DeviceControls;
    using BV = DatabaseControls;
    using MV = MessageControls;
    using GV = GatewayPageValues;
    return std::vector<Setting>{
        device.List("port_index", &DV::port_index, kPortListSize, DC::kPortNumber),
        device.List("baud_index", &DV::baud_index, kBaudListSize, DC::kComBaudrate),
        device.List("protocol_index", &DV::protocol_index, kProtocolListSize, DC::kProtocol),
        device.Text("pin", &DV::pin, DC::kPin, true),
        device.Text("retry_interval", &DV::retry_interval, DC::kRetryInterval),
        device.Text("retry_times", &DV::retry_times, DC::kRetryTimes),
        device.Text("smsc_number", &DV::smsc_number, DC::kSmscNumber),
        device.Box("concatenated_sms", &DV::concatenated_sms, DC::kConcatenatedSms),
        database.Text("db_connection_string", &BV::connection, BC::kConnection),
        database.Text("poll_interval", &BV::interval, BC::kInterval),
        database.Text("db_user", &BV::user, BC::kUser),
        database.Text("db_password", &BV::password, BC::kPassword, true),
        database.Text("select_script", &BV::select_script, BC::kSelect),
        database.Text("update_script", &BV::update_script, BC::kUpdate),
        database.Text("insert_script", &BV::insert_script, BC::kInsert),
        database.Text("claim_script", &BV::claim_script, BC::kClaim),
        message.Box("sending_period_limit", &MV::sending_period_limit, MC::kSendingPeriodLimit),
        message.List("period_start_index", &MV::period_start_index, kHourListSize, MC::kStartTime),
        message.Box("db_lost_warning", &MV::db_lost_warning, MC::kDbLostWarning),
        message.List("period_end_index", &MV::period_end_index, kHourListSize, MC::kEndTime),
        message.Box("daily_report", &MV::daily_report, MC::kSendDailyReport),
        message.List("report_hour_index", &MV::report_hour_index, kHourListSize, MC::kReportTime),
        message.Box("battery_low_warning", &MV::battery_low_warning, MC::kBatteryLowWarning),
        message.Text("report_phone", &MV::report_phone, MC::kPhoneNo),
        message.Box("start_with_os", &MV::start_with_os, MC::kStartWithOs),
        GatewayText("pop3_server", &GV::pop3_server, GC::kPop3Server),
        GatewayText("pop3_account", &GV::pop3_account, GC::kPop3Account),
        GatewayText("pop3_password", &GV::pop3_password, GC::kPop3Password, true),
        GatewayInteger("pop3_port", &GV::pop3_port, GC::kPop3Port),
        GatewayInteger("pop3_interval", &GV::pop3_interval, GC::kQueryInterval),
        GatewayText("default_number", &GV::default_number, GC::kDefaultNumber),
        GatewayText("number_prefix", &GV::number_prefix, GC::kNumberPrefix),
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
  for (const Setting& setting : Settings()) {
    lines.push_back({setting.name, setting.secret ? kMasked : setting.get(pages)});
  }
  return lines;
}

bool TypeSetting(SettingsPages& pages, const std::string& name, const std::string& value,
                 std::string* error) {
  for (const Setting& setting : Settings()) {
    if (name != setting.name) continue;
    std::string reason;
    if (setting.set(pages, value, &reason)) return true;
    *error = name + " = " + value + ": " + reason;
    return false;
  }
  *error = name + " is no setting (vexlo-config lists them)";
  return false;
}

bool CheckSettings(SettingsPages& pages, std::vector<std::string>* errors) {
  bool ok = true;
  ExchangeFailure failure;
  if (!pages.device().ReadControls(&failure)) {
    const auto control = static_cast<DeviceControl>(failure.control);
    const char* name = control == DeviceControl::kRetryTimes ? "retry_times" : "retry_interval";
    errors->push_back(std::string(name) + ": " + failure.message);
    ok = false;
  }
  if (!pages.database().ReadControls(&failure)) {
    errors->push_back("poll_interval: " + failure.message);
    ok = false;
  }
  return ok;
}

}  // namespace vexlo
