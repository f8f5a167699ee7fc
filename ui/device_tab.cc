#include "ui/device_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/spin_edit.h"

namespace vexlo {
namespace {

// The spin buttons' ranges, each within what its page accepts: a step never
// makes a value that Apply refuses. (The buttons of Retry Times would go up
// to 32767, the page takes 1000 at most.)
constexpr int kRetryIntervalSpinMin = 1;
constexpr int kRetryIntervalSpinMax = 32767;
static_assert(kRetryIntervalSpinMin >= kMinRetryInterval &&
              kRetryIntervalSpinMax <= kMaxRetryInterval);
constexpr int kRetryTimesSpinMin = kMinRetryTimes;
constexpr int kRetryTimesSpinMax = kMaxRetryTimes;

}  // namespace

DeviceTab::DeviceTab(DevicePage* page, std::function<void()> edited, QWidget* parent)
    : QWidget(parent), page_(page), edited_(std::move(edited)) {
  port_ = new QComboBox(this);
  port_->setObjectName("port_number");
  for (int port = 0; port < kPortListSize; ++port) {
    port_->addItem(QString::fromStdString(PortListEntry(port)));
  }
  baud_ = new QComboBox(this);
  baud_->setObjectName("com_baudrate");
  for (int rate = 0; rate < kBaudListSize; ++rate) {
    baud_->addItem(QString::fromStdString(BaudListEntry(rate)));
  }
  protocol_ = new QComboBox(this);
  protocol_->setObjectName("protocol");
  for (int protocol = 0; protocol < kProtocolListSize; ++protocol) {
    protocol_->addItem(QString::fromStdString(ProtocolListEntry(protocol)));
  }
  pin_ = new QLineEdit(this);
  pin_->setObjectName("pin");
  retry_interval_ = new SpinEdit(kRetryIntervalSpinMin, kRetryIntervalSpinMax, this);
  retry_interval_->setObjectName("retry_interval");
  retry_times_ = new SpinEdit(kRetryTimesSpinMin, kRetryTimesSpinMax, this);
  retry_times_->setObjectName("retry_times");
  smsc_ = new QLineEdit(this);
  smsc_->setObjectName("smsc_number");
  concatenated_ = new QCheckBox("Concatenated SMS Mode", this);
  concatenated_->setObjectName("concatenated_sms");

  auto* grid = new QGridLayout(this);
  int row = 0;
  auto add_row = [&](const char* label, QWidget* field) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  };
  add_row("Port Number", port_);
  add_row("COM Baudrate", baud_);
  add_row("Protocol", protocol_);
  add_row("PIN", pin_);
  add_row("Retry Interval(s)", retry_interval_);
  add_row("Retry Times", retry_times_);
  add_row("SMS Center Number", smsc_);
  grid->addWidget(concatenated_, row++, 1);
  grid->setRowStretch(row, 1);

  auto on_index = [this](QComboBox* box, DeviceControl control) {
    connect(box, &QComboBox::currentIndexChanged, this, [this, control] { Edited(control); });
  };
  on_index(port_, DeviceControl::kPortNumber);
  on_index(baud_, DeviceControl::kComBaudrate);
  on_index(protocol_, DeviceControl::kProtocol);
  connect(pin_, &QLineEdit::textChanged, this, [this] { Edited(DeviceControl::kPin); });
  connect(smsc_, &QLineEdit::textChanged, this, [this] { Edited(DeviceControl::kSmscNumber); });
  retry_interval_->set_change_listener([this] { Edited(DeviceControl::kRetryInterval); });
  retry_times_->set_change_listener([this] { Edited(DeviceControl::kRetryTimes); });
  connect(concatenated_, &QCheckBox::toggled, this,
          [this] { Edited(DeviceControl::kConcatenatedSms); });

  page_->set_controls_written([this] { LoadTab(); });
  LoadTab();
}

void DeviceTab::LoadTab() {
  const DeviceControls& c = page_->controls();
  {
    const QSignalBlocker b1(port_), b2(baud_), b3(protocol_), b4(pin_), b5(smsc_),
        b6(concatenated_);
    port_->setCurrentIndex(c.port_index);
    baud_->setCurrentIndex(c.baud_index);
    protocol_->setCurrentIndex(c.protocol_index);
    pin_->setText(QString::fromStdString(c.pin));
    smsc_->setText(QString::fromStdString(c.smsc_number));
    concatenated_->setChecked(c.concatenated_sms);
  }
  retry_interval_->SetText(QString::fromStdString(c.retry_interval));
  retry_times_->SetText(QString::fromStdString(c.retry_times));
  ShowEnabled();
}

void DeviceTab::SaveTab() {
  DeviceControls& c = page_->controls();
  c.port_index = port_->currentIndex();
  c.baud_index = baud_->currentIndex();
  c.protocol_index = protocol_->currentIndex();
  c.pin = pin_->text().toStdString();
  c.retry_interval = retry_interval_->Text().toStdString();
  c.retry_times = retry_times_->Text().toStdString();
  c.smsc_number = smsc_->text().toStdString();
  c.concatenated_sms = concatenated_->isChecked();
}

void DeviceTab::ShowEnabled() {
  port_->setEnabled(page_->enabled(DeviceControl::kPortNumber));
  baud_->setEnabled(page_->enabled(DeviceControl::kComBaudrate));
  protocol_->setEnabled(page_->enabled(DeviceControl::kProtocol));
  pin_->setEnabled(page_->enabled(DeviceControl::kPin));
  retry_interval_->setEnabled(page_->enabled(DeviceControl::kRetryInterval));
  retry_times_->setEnabled(page_->enabled(DeviceControl::kRetryTimes));
  smsc_->setEnabled(page_->enabled(DeviceControl::kSmscNumber));
  concatenated_->setEnabled(page_->enabled(DeviceControl::kConcatenatedSms));
}

void DeviceTab::Edited(DeviceControl control) {
  SaveTab();
  page_->OnEdited(control);
  ShowEnabled();
  if (edited_) edited_();
}

}  // namespace vexlo
