#include "settings/message_page.h"

#include <cstdio>

#include "gateway/config.h"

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

MessagePage::MessagePage(SharedConfig* config) : config_(config) { enabled_.fill(true); }

void MessagePage::LoadPage() {
  const GatewayConfig c = config_->Get();
  values_.require_log_file = c.require_log_file != 0;
  values_.daily_report = c.daily_report != 0;
  values_.report_hour_index = static_cast<int>(c.report_hour_index);
  values_.report_phone = c.report_phone;
  values_.sending_period_limit = c.sending_period_limit != 0;
  values_.period_start_index = static_cast<int>(c.period_start_index);
  values_.period_end_index = static_cast<int>(c.period_end_index);
  values_.battery_low_warning = c.battery_low_warning != 0;
  values_.db_lost_warning = c.db_lost_warning != 0;
  values_.start_with_os = c.start_with_os != 0;
  WriteControls();
  ApplyEnablingRule();
}

void MessagePage::ApplyPage() {
  ReadControls();
  const MessagePageValues v = values_;
  config_->Update([&v](GatewayConfig& c) {
    c.require_log_file = v.require_log_file ? 1 : 0;
    c.daily_report = v.daily_report ? 1 : 0;
    c.report_hour_index = static_cast<uint32_t>(v.report_hour_index);
    c.report_phone = v.report_phone;
    c.sending_period_limit = v.sending_period_limit ? 1 : 0;
    c.period_start_index = static_cast<uint32_t>(v.period_start_index);
    c.period_end_index = static_cast<uint32_t>(v.period_end_index);
    c.battery_low_warning = v.battery_low_warning ? 1 : 0;
    c.db_lost_warning = v.db_lost_warning ? 1 : 0;
    c.start_with_os = v.start_with_os ? 1 : 0;
  });
}

void MessagePage::OnEdited(MessageControl control) {
  if (exchanging_) return;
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
  if (edit_listener_) edit_listener_();
}

void MessagePage::ReadControls() {
  ExchangeScope scope(&exchanging_);
  values_ = controls_;
}

void MessagePage::WriteControls() {
  ExchangeScope scope(&exchanging_);
  controls_ = values_;
  if (controls_written_) controls_written_();
}

void MessagePage::ApplyEnablingRule() {
  ReadControls();
  auto set = [this](MessageControl control, bool on) { enabled_[static_cast<int>(control)] = on; };
  const bool has_phone = !values_.report_phone.empty();
  for (MessageControl box : {MessageControl::kRequireLogFile, MessageControl::kSendingPeriodLimit,
                             MessageControl::kDbLostWarning, MessageControl::kSendDailyReport,
                             MessageControl::kBatteryLowWarning}) {
    set(box, has_phone);
  }
  set(MessageControl::kReportTime,
      values_.daily_report && enabled(MessageControl::kSendDailyReport));
  const bool period = values_.sending_period_limit && enabled(MessageControl::kSendingPeriodLimit);
  set(MessageControl::kStartTime, period);
  set(MessageControl::kEndTime, period);
}

}  // namespace vexlo
