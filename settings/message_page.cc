/*
 * Builds the Message page's field table and hour-list labels, and runs its load, apply, edit and
 * enabling steps. LoadPage copies the saved values into values_ and controls_ and then recomputes
 * enabled_; ApplyPage reads controls_ back and stores values_ in the configuration. The enabling
 * rule reads the controls first, so it reflects what is typed or checked even before Apply.
 */
#include "settings/message_page.h"

#include <cstdio>

#include "config/config.h"

namespace vexlo {

std::string HourListEntry(int index) {
  if (index < 0 || index >= kHourListSize) return "";
  // Index 12 is noon, labelled "12:00 AM"; index 24, the end of the day,
  // "12:00 PM".
  const int shown = index <= 12 ? index : index - 12;
  char text[16];
  std::snprintf(text, sizeof(text), "%2d:00 %s", shown, index <= 12 ? "AM" : "PM");
  return text;
}

std::span<const MessagePage::Field> MessagePage::Fields() {
  using C = MessageControl;
  using K = FieldKind;
  using G = GatewayConfig;
  using V = MessagePageValues;
  // Built once, on the first call; the three hour lists share HourListEntry for their labels.
  static const Field kFields[] = {
      {.name = "sending_period_limit",
       .widget = "sending_period_limit",
       .control = C::kSendingPeriodLimit,
       .kind = K::kCheckBox,
       .saved = &G::sending_period_limit,
       .value = &V::sending_period_limit,
       .shown = &V::sending_period_limit},
      {.name = "period_start_index",
       .widget = "start_time",
       .control = C::kStartTime,
       .kind = K::kList,
       .saved = &G::period_start_index,
       .value = &V::period_start_index,
       .shown = &V::period_start_index,
       .list_size = kHourListSize,
       .label = HourListEntry},
      {.name = "db_lost_warning",
       .widget = "db_lost_warning",
       .control = C::kDbLostWarning,
       .kind = K::kCheckBox,
       .saved = &G::db_lost_warning,
       .value = &V::db_lost_warning,
       .shown = &V::db_lost_warning},
      {.name = "period_end_index",
       .widget = "end_time",
       .control = C::kEndTime,
       .kind = K::kList,
       .saved = &G::period_end_index,
       .value = &V::period_end_index,
       .shown = &V::period_end_index,
       .list_size = kHourListSize,
       .label = HourListEntry},
      {.name = "daily_report",
       .widget = "daily_report",
       .control = C::kSendDailyReport,
       .kind = K::kCheckBox,
       .saved = &G::daily_report,
       .value = &V::daily_report,
       .shown = &V::daily_report},
      {.name = "report_hour_index",
       .widget = "report_time",
       .control = C::kReportTime,
       .kind = K::kList,
       .saved = &G::report_hour_index,
       .value = &V::report_hour_index,
       .shown = &V::report_hour_index,
       .list_size = kHourListSize,
       .label = HourListEntry},
      {.name = "battery_low_warning",
       .widget = "battery_low_warning",
       .control = C::kBatteryLowWarning,
       .kind = K::kCheckBox,
       .saved = &G::battery_low_warning,
       .value = &V::battery_low_warning,
       .shown = &V::battery_low_warning},
      {.name = "report_phone",
       .widget = "report_phone",
       .control = C::kPhoneNo,
       .kind = K::kText,
       .saved = &G::report_phone,
       .value = &V::report_phone,
       .shown = &V::report_phone,
       .width = kReportPhoneWidth},
      {.name = "start_with_os",
       .widget = "start_with_os",
       .control = C::kStartWithOs,
       .kind = K::kCheckBox,
       .saved = &G::start_with_os,
       .value = &V::start_with_os,
       .shown = &V::start_with_os},
      // Its control is never shown and nothing reads it: vexlo-config leaves
      // it out.
      {.name = nullptr,
       .widget = "require_log_file",
       .control = C::kRequireLogFile,
       .kind = K::kCheckBox,
       .saved = &G::require_log_file,
       .value = &V::require_log_file,
       .shown = &V::require_log_file},
  };
  return kFields;
}

// Unlike the Device page, the enabling rule is not run here: every control stays enabled until the
// first LoadPage.
MessagePage::MessagePage(SharedConfig* config) : config_(config) { enabled_.fill(true); }

void MessagePage::LoadPage() {
  LoadFields(Fields(), config_->Get(), &values_);
  WriteControls();
  ApplyEnablingRule();
}

void MessagePage::ApplyPage() {
  ReadControls();
  const MessagePageValues v = values_;
  config_->Update([&v](GatewayConfig& c) { StoreFields(Fields(), v, &c); });
}

void MessagePage::OnEdited(MessageControl control) {
  if (hooks_.exchanging) return;
  // The phone number and the five check boxes drive the enabling rule; the hour lists and
  // start-with-OS only enable OK and Apply.
  switch (control) {
    case MessageControl::kPhoneNo:
    case MessageControl::kRequireLogFile:
    case MessageControl::kSendingPeriodLimit:
    case MessageControl::kDbLostWarning:
    case MessageControl::kSendDailyReport:
    case MessageControl::kBatteryLowWarning:
      ApplyEnablingRule();
      break;
    case MessageControl::kStartTime:
    case MessageControl::kEndTime:
    case MessageControl::kReportTime:
    case MessageControl::kStartWithOs:
      break;
  }
  hooks_.Edited();
}

void MessagePage::ReadControls() {
  ExchangeScope scope(&hooks_.exchanging);
  // No failure is passed out and the result is dropped, so a read that stops early leaves the
  // later fields at their previous edit values.
  ReadFields(Fields(), controls_, hooks_, &values_, nullptr);
}

void MessagePage::WriteControls() {
  ExchangeScope scope(&hooks_.exchanging);
  WriteFields(Fields(), values_, &controls_);
  hooks_.ControlsWritten();
}

void MessagePage::ApplyEnablingRule() {
  // Reads the controls first, so clearing the phone number disables the dependent controls at
  // once, before the change is applied.
  ReadControls();
  auto set = [this](MessageControl control, bool on) { enabled_[static_cast<int>(control)] = on; };
  const bool has_phone = !values_.report_phone.empty();
  // The five check boxes depend only on whether a phone number is present; they are set before the
  // lists below, which read their enabled state.
  for (MessageControl box : {MessageControl::kRequireLogFile, MessageControl::kSendingPeriodLimit,
                             MessageControl::kDbLostWarning, MessageControl::kSendDailyReport,
                             MessageControl::kBatteryLowWarning}) {
    set(box, has_phone);
  }
  set(MessageControl::kReportTime,
      values_.daily_report && enabled(MessageControl::kSendDailyReport));
  // With an empty phone the report time and both period lists are off even when their boxes stay
  // checked: daily_report true but no phone still leaves the report time disabled.
  const bool period = values_.sending_period_limit && enabled(MessageControl::kSendingPeriodLimit);
  set(MessageControl::kStartTime, period);
  set(MessageControl::kEndTime, period);
}

}  // namespace vexlo
