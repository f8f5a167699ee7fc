#include "ui/message_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

namespace vexlo {

MessageTab::MessageTab(MessagePage* page, std::function<void()> edited, QWidget* parent)
    : QWidget(parent), page_(page), edited_(std::move(edited)) {
  auto check = [this](const char* text, const char* name) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(name);
    return box;
  };
  auto hours = [this](const char* name) {
    auto* list = new QComboBox(this);
    list->setObjectName(name);
    for (int hour = 0; hour < kHourListSize; ++hour) {
      list->addItem(QString::fromStdString(HourListEntry(hour)));
    }
    return list;
  };
  sending_period_limit_ = check("Sending Period Limit", "sending_period_limit");
  start_time_ = hours("start_time");
  db_lost_warning_ = check("DB Connection Lost Warning", "db_lost_warning");
  end_time_ = hours("end_time");
  daily_report_ = check("Send Daily Report", "daily_report");
  report_time_ = hours("report_time");
  battery_low_warning_ = check("Battery Low Warning", "battery_low_warning");
  phone_ = new QLineEdit(this);
  phone_->setObjectName("report_phone");
  start_with_os_ = check("Start Service when OS starts", "start_with_os");
  // Kept for the configuration record; never shown.
  require_log_file_ = check("Require Log File (1MB)", "require_log_file");
  require_log_file_->hide();

  // Two columns: a check box on the left, the control it governs on the
  // right.
  auto* grid = new QGridLayout(this);
  int row = 0;
  auto add_row = [&](QWidget* left, const char* label, QWidget* right) {
    grid->addWidget(left, row, 0);
    if (right != nullptr) {
      grid->addWidget(new QLabel(label, this), row, 1);
      grid->addWidget(right, row, 2);
    }
    ++row;
  };
  add_row(sending_period_limit_, "Start Time", start_time_);
  add_row(db_lost_warning_, "End Time", end_time_);
  add_row(daily_report_, "Report Time", report_time_);
  add_row(battery_low_warning_, "Phone No.", phone_);
  add_row(start_with_os_, nullptr, nullptr);
  grid->setRowStretch(row, 1);

  auto on_toggle = [this](QCheckBox* box, MessageControl control) {
    connect(box, &QCheckBox::toggled, this, [this, control] { Edited(control); });
  };
  on_toggle(sending_period_limit_, MessageControl::kSendingPeriodLimit);
  on_toggle(db_lost_warning_, MessageControl::kDbLostWarning);
  on_toggle(daily_report_, MessageControl::kSendDailyReport);
  on_toggle(battery_low_warning_, MessageControl::kBatteryLowWarning);
  on_toggle(start_with_os_, MessageControl::kStartWithOs);
  on_toggle(require_log_file_, MessageControl::kRequireLogFile);
  auto on_index = [this](QComboBox* list, MessageControl control) {
    connect(list, &QComboBox::currentIndexChanged, this, [this, control] { Edited(control); });
  };
  on_index(start_time_, MessageControl::kStartTime);
  on_index(end_time_, MessageControl::kEndTime);
  on_index(report_time_, MessageControl::kReportTime);
  connect(phone_, &QLineEdit::textChanged, this, [this] { Edited(MessageControl::kPhoneNo); });

  page_->set_controls_written([this] { LoadTab(); });
  LoadTab();
}

void MessageTab::LoadTab() {
  const MessageControls& c = page_->controls();
  const QSignalBlocker b1(sending_period_limit_), b2(start_time_), b3(db_lost_warning_),
      b4(end_time_), b5(daily_report_), b6(report_time_), b7(battery_low_warning_), b8(phone_),
      b9(start_with_os_), b10(require_log_file_);
  sending_period_limit_->setChecked(c.sending_period_limit);
  start_time_->setCurrentIndex(c.period_start_index);
  db_lost_warning_->setChecked(c.db_lost_warning);
  end_time_->setCurrentIndex(c.period_end_index);
  daily_report_->setChecked(c.daily_report);
  report_time_->setCurrentIndex(c.report_hour_index);
  battery_low_warning_->setChecked(c.battery_low_warning);
  phone_->setText(QString::fromStdString(c.report_phone));
  start_with_os_->setChecked(c.start_with_os);
  require_log_file_->setChecked(c.require_log_file);
  ShowEnabled();
}

void MessageTab::SaveTab() {
  MessageControls& c = page_->controls();
  c.sending_period_limit = sending_period_limit_->isChecked();
  c.period_start_index = start_time_->currentIndex();
  c.db_lost_warning = db_lost_warning_->isChecked();
  c.period_end_index = end_time_->currentIndex();
  c.daily_report = daily_report_->isChecked();
  c.report_hour_index = report_time_->currentIndex();
  c.battery_low_warning = battery_low_warning_->isChecked();
  c.report_phone = phone_->text().toStdString();
  c.start_with_os = start_with_os_->isChecked();
  c.require_log_file = require_log_file_->isChecked();
}

void MessageTab::ShowEnabled() {
  auto show = [this](QWidget* widget, MessageControl control) {
    widget->setEnabled(page_->enabled(control));
  };
  show(sending_period_limit_, MessageControl::kSendingPeriodLimit);
  show(start_time_, MessageControl::kStartTime);
  show(db_lost_warning_, MessageControl::kDbLostWarning);
  show(end_time_, MessageControl::kEndTime);
  show(daily_report_, MessageControl::kSendDailyReport);
  show(report_time_, MessageControl::kReportTime);
  show(battery_low_warning_, MessageControl::kBatteryLowWarning);
  show(phone_, MessageControl::kPhoneNo);
  show(start_with_os_, MessageControl::kStartWithOs);
  show(require_log_file_, MessageControl::kRequireLogFile);
}

void MessageTab::Edited(MessageControl control) {
  SaveTab();
  page_->OnEdited(control);
  ShowEnabled();
  if (edited_) edited_();
}

}  // namespace vexlo
