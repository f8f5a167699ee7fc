/*
 * Builds the widgets of the Message page and keeps them in step with the page's controls. Each
 * widget gets an object name, and the binder calls take the page's field list. The constructor
 * lays out a three-column grid and routes every widget edit to Edited. It also sets LoadTab as the
 * page's controls_written hook, then loads once. An edit saves the widgets into the page, lets the
 * page react, re-applies the enabling rule and then calls the `edited` callback.
 */
#include "ui/message_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ui/field_binder.h"

namespace vexlo {

MessageTab::MessageTab(MessagePage* page, std::function<void()> edited, QWidget* parent)
    : QWidget(parent), page_(page), edited_(std::move(edited)) {
  auto check = [this](const char* text, const char* name) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(name);
    return box;
  };
  // Item i holds HourListEntry(i) for i from 0 to kHourListSize - 1, so an item's index is the
  // hour it was built from.
  auto hours = [this](const char* name) {
    auto* list = new QComboBox(this);
    list->setObjectName(name);
    for (int hour = 0; hour < kHourListSize; ++hour) {
      list->addItem(QString::fromStdString(HourListEntry(hour)));
    }
    return list;
  };
  auto* sending_period_limit = check("Sending Period Limit", "sending_period_limit");
  auto* start_time = hours("start_time");
  auto* db_lost_warning = check("DB Connection Lost Warning", "db_lost_warning");
  auto* end_time = hours("end_time");
  auto* daily_report = check("Send Daily Report", "daily_report");
  auto* report_time = hours("report_time");
  auto* battery_low_warning = check("Battery Low Warning", "battery_low_warning");
  auto* phone = new QLineEdit(this);
  phone->setObjectName("report_phone");
  auto* start_with_os = check("Start Service when OS starts", "start_with_os");
  // Kept for the configuration record; never shown.
  auto* require_log_file = check("Require Log File (1MB)", "require_log_file");
  // The box is not placed in the grid; without this hide it would still show as a loose child
  // widget.
  require_log_file->hide();

  // Two columns: a check box on the left, the control it governs on the
  // right.
  auto* grid = new QGridLayout(this);
  int row = 0;
  // The label and the right-hand control are added only when `right` is given, but the row always
  // advances. The five calls below fill rows 0 to 4, which leaves `row` at 5.
  auto add_row = [&](QWidget* left, const char* label, QWidget* right) {
    grid->addWidget(left, row, 0);
    if (right != nullptr) {
      grid->addWidget(new QLabel(label, this), row, 1);
      grid->addWidget(right, row, 2);
    }
    ++row;
  };
  add_row(sending_period_limit, "Start Time", start_time);
  add_row(db_lost_warning, "End Time", end_time);
  add_row(daily_report, "Report Time", report_time);
  add_row(battery_low_warning, "Phone No.", phone);
  add_row(start_with_os, nullptr, nullptr);
  // Row 5 is empty and takes all spare height, so the rows above stay packed at the top.
  grid->setRowStretch(row, 1);

  ConnectWidgets(this, MessagePage::Fields(),
                 std::function<void(MessageControl)>([this](MessageControl c) { Edited(c); }));
  // Set before the first LoadTab, so that later writes by the page also refresh the widgets.
  page_->hooks().controls_written = [this] { LoadTab(); };
  LoadTab();
}

void MessageTab::LoadTab() {
  LoadWidgets(this, MessagePage::Fields(), page_->controls());
  ShowEnabled();
}

void MessageTab::SaveTab() { SaveWidgets(this, MessagePage::Fields(), &page_->controls()); }

void MessageTab::ShowEnabled() {
  ShowEnabledWidgets(
      this, MessagePage::Fields(),
      std::function<bool(MessageControl)>([this](MessageControl c) { return page_->enabled(c); }));
}

void MessageTab::Edited(MessageControl control) {
  // Saving comes first so that OnEdited sees the new widget value. ShowEnabled comes after so that
  // it reflects whatever OnEdited changed.
  SaveTab();
  page_->OnEdited(control);
  ShowEnabled();
  if (edited_) edited_();
}

}  // namespace vexlo
