/*
 * Builds the Device page's form: three drop-down lists, two text lines, two spin fields and a
 * check box, each named after its field. Edits pass through Edited, which saves every widget into
 * the page's controls, then calls the page's OnEdited, then reapplies the page's enabled states,
 * then calls the owner's callback. When the page writes its controls, its controls_written hook
 * reloads the widgets and their enabled states.
 */
#include "ui/device_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ui/field_binder.h"
#include "ui/spin_edit.h"

namespace vexlo {
namespace {

// The spin buttons' ranges, each within what its page accepts: a step never
// makes a value that Apply refuses. (The buttons of Retry Times would go up
// to 32767, the page takes 1000 at most.)
constexpr int kRetryIntervalSpinMin = 1;
constexpr int kRetryIntervalSpinMax = 32767;
// Breaks the build if the spin range leaves the page's range.
static_assert(kRetryIntervalSpinMin >= kMinRetryInterval &&
              kRetryIntervalSpinMax <= kMaxRetryInterval);
// Retry Times takes the page's own limits, so it cannot drift and needs no check.
constexpr int kRetryTimesSpinMin = kMinRetryTimes;
constexpr int kRetryTimesSpinMax = kMaxRetryTimes;

}  // namespace

DeviceTab::DeviceTab(DevicePage* page, std::function<void()> edited, QWidget* parent)
    : QWidget(parent), page_(page), edited_(std::move(edited)) {
  // Each widget takes the object name of its row of the page's table.
  auto list = [this](const char* name, int size, std::string (*label)(int)) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    // The item at index i is label(i), so a list's current index is the same number as the page's
    // index.
    for (int index = 0; index < size; ++index) box->addItem(QString::fromStdString(label(index)));
    return box;
  };
  auto line = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    return edit;
  };
  auto spin = [this](const char* name, int minimum, int maximum) {
    auto* edit = new SpinEdit(minimum, maximum, this);
    edit->setObjectName(name);
    return edit;
  };
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Captures row by reference, so each call adds the next grid row.
  auto add_row = [&](const char* label, QWidget* field) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  };
  add_row("Port Number", list("port_number", kPortListSize, PortListEntry));
  add_row("COM Baudrate", list("com_baudrate", kBaudListSize, BaudListEntry));
  add_row("Protocol", list("protocol", kProtocolListSize, ProtocolListEntry));
  add_row("PIN", line("pin"));
  add_row("Retry Interval(s)",
          spin("retry_interval", kRetryIntervalSpinMin, kRetryIntervalSpinMax));
  add_row("Retry Times", spin("retry_times", kRetryTimesSpinMin, kRetryTimesSpinMax));
  add_row("SMS Center Number", line("smsc_number"));
  auto* concatenated = new QCheckBox("Concatenated SMS Mode", this);
  concatenated->setObjectName("concatenated_sms");
  // The check box carries its own text and sits under the fields in column 1, with no label in
  // column 0.
  grid->addWidget(concatenated, row++, 1);
  // Lets the empty row after the last field absorb spare height.
  grid->setRowStretch(row, 1);

  ConnectWidgets(this, DevicePage::Fields(),
                 std::function<void(DeviceControl)>([this](DeviceControl c) { Edited(c); }));
  page_->hooks().controls_written = [this] { LoadTab(); };
  LoadTab();
}

void DeviceTab::LoadTab() {
  LoadWidgets(this, DevicePage::Fields(), page_->controls());
  // Enabled states come after the values, because the page's rule may depend on the values just
  // loaded.
  ShowEnabled();
}

void DeviceTab::SaveTab() { SaveWidgets(this, DevicePage::Fields(), &page_->controls()); }

void DeviceTab::ShowEnabled() {
  ShowEnabledWidgets(
      this, DevicePage::Fields(),
      std::function<bool(DeviceControl)>([this](DeviceControl c) { return page_->enabled(c); }));
}

void DeviceTab::Edited(DeviceControl control) {
  SaveTab();
  // The page handles the saved value before ShowEnabled reads its enabling rule, so the states
  // match the edit.
  page_->OnEdited(control);
  ShowEnabled();
  if (edited_) edited_();
}

}  // namespace vexlo
