/*
 * Builds the Information tab's read-only labels and two progress bars, and the About tab. A member
 * timer, started in the constructor, calls Refresh on every tick whether the tab is visible or
 * not. Each Refresh gets the values from the page's OnTimer and writes all of them into the
 * widgets.
 */
#include "ui/information_tab.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace vexlo {
namespace {

constexpr int kBarMax = 100;

}  // namespace

InformationTab::InformationTab(InformationPage* page, QWidget* parent)
    : QWidget(parent), page_(page) {
  auto value = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    // The labels are selectable, so a value such as the IMEI can be copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  auto bar = [this](const char* name) {
    auto* progress = new QProgressBar(this);
    progress->setObjectName(name);
    // The bars run from 0 to kBarMax, so battery_bar and signal_bar are shown on a 0 to 100 scale.
    progress->setRange(0, kBarMax);
    progress->setValue(0);
    return progress;
  };
  manufacturer_ = value("manufacturer");
  model_ = value("model");
  imei_ = value("imei");
  battery_ = bar("battery_level");
  signal_ = bar("signal_level");
  sent_ = value("sent");
  received_ = value("received");
  unsent_ = value("unsent");
  failed_ = value("failed");
  status_ = value("service_status");
  status_->setWordWrap(true);

  auto* grid = new QGridLayout(this);
  int row = 0;
  auto add_row = [&](const char* label, QWidget* field) {
    grid->addWidget(new QLabel(label, this), row, 0);
    // Spanning columns 1 to 3 lines up single values with the counter rows, which use all four
    // columns.
    grid->addWidget(field, row, 1, 1, 3);
    ++row;
  };
  add_row("Manufacturer", manufacturer_);
  add_row("Model", model_);
  add_row("IMEI", imei_);
  add_row("Battery Level", battery_);
  add_row("Signal Level", signal_);
  // The four counters in two pairs.
  grid->addWidget(new QLabel("Sent", this), row, 0);
  grid->addWidget(sent_, row, 1);
  grid->addWidget(new QLabel("Received", this), row, 2);
  grid->addWidget(received_, row, 3);
  ++row;
  grid->addWidget(new QLabel("Unsent", this), row, 0);
  grid->addWidget(unsent_, row, 1);
  grid->addWidget(new QLabel("Failed", this), row, 2);
  grid->addWidget(failed_, row, 3);
  ++row;
  add_row("Service Status", status_);
  grid->setRowStretch(row, 1);

  timer_.setInterval(kInformationTimerMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_.start();
}

void InformationTab::Refresh() {
  // Each tick goes through the page's OnTimer, which returns the values to show; they are copied
  // into the widgets at once.
  const InformationValues& v = page_->OnTimer();
  manufacturer_->setText(QString::fromStdString(v.manufacturer));
  model_->setText(QString::fromStdString(v.model));
  imei_->setText(QString::fromStdString(v.imei));
  battery_->setValue(v.battery_bar);
  signal_->setValue(v.signal_bar);
  sent_->setText(QString::number(v.sent));
  received_->setText(QString::number(v.received));
  unsent_->setText(QString::number(v.unsent));
  failed_->setText(QString::number(v.failed));
  status_->setText(QString::fromStdString(v.status_text));
}

QString AboutText() {
  // VEXLO_VERSION and VEXLO_BUILD_NUMBER must expand to string literals, because QStringLiteral
  // takes only literals.
  return QStringLiteral("      Vexlo SMS Server Version %1 Build %2")
      .arg(QStringLiteral(VEXLO_VERSION), QStringLiteral(VEXLO_BUILD_NUMBER));
}

AboutTab::AboutTab(QWidget* parent) : QWidget(parent) {
  auto* text = new QLabel(AboutText(), this);
  text->setObjectName("about");
  auto* layout = new QVBoxLayout(this);
  // This leaves 24 pixels of space above the text, and the stretch below keeps the text at the
  // top.
  layout->addSpacing(24);
  layout->addWidget(text);
  layout->addStretch(1);
}

}  // namespace vexlo
