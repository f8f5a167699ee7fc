#include "ui/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/settings_pages.h"
#include "ui/database_tab.h"
#include "ui/device_tab.h"
#include "ui/gateway_tab.h"
#include "ui/information_tab.h"
#include "ui/message_tab.h"

namespace vexlo {
namespace {

constexpr char kMessageCaption[] = "Vexlo SMS Server";
constexpr int kFontPoints = 9;

QPushButton* NewButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // Enter presses no button, not even the focused one.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

MainDialog::MainDialog(SettingsPages* pages, Clock* clock, QWidget* parent)
    : QDialog(parent), pages_(pages) {
  setWindowTitle(kMainWindowCaption);
  // A caption with the system menu and the close box; no minimise or
  // maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(QFont("Verdana", kFontPoints));

  auto message_box = [this](const std::string& text) { ShowMessage(text); };
  pages_->set_message_box(message_box);
  auto edited = [this] { ShowButtons(); };

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  // All six tabs in view, none behind scroll buttons.
  tabs_->setUsesScrollButtons(false);
  device_ = new DeviceTab(&pages_->device(), edited);
  database_ = new DatabaseTab(&pages_->database(), edited);
  message_ = new MessageTab(&pages_->message(), edited);
  information_ = new InformationTab(&pages_->information());
  gateway_ = new GatewayTab(&pages_->gateway(), clock, edited, message_box);
  tabs_->addTab(device_, "Device");
  tabs_->addTab(database_, "Database");
  tabs_->addTab(message_, "Message");
  tabs_->addTab(information_, "Information");
  tabs_->addTab(gateway_, "Gateway");
  tabs_->addTab(new AboutTab, "About");
  connect(tabs_, &QTabWidget::currentChanged, this,
          [this](int index) { pages_->SelectTab(index); });

  help_ = NewButton("Help", "help", this);
  help_->hide();
  ok_ = NewButton("OK", "ok", this);
  apply_ = NewButton("Apply", "apply", this);
  cancel_ = NewButton("Cancel", "cancel", this);
  connect(help_, &QPushButton::clicked, this, [] {
    // A missing manual is not reported.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::current().absoluteFilePath(kManualFileName)));
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (Apply()) HideWindow();
  });
  connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { HideWindow(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(help_);
  buttons->addWidget(ok_);
  buttons->addWidget(apply_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addLayout(buttons);

  ShowSelectedTab();
  ShowButtons();
  QApplication::instance()->installEventFilter(this);
}

MainDialog::~MainDialog() {
  QApplication::instance()->removeEventFilter(this);
  for (const QPointer<QMessageBox>& box : message_boxes_) delete box.data();
}

void MainDialog::ShowMessage(const std::string& text) {
  // Not modal, and shown from the event loop: a page that complains while the
  // window starts (a stored value out of range) holds neither the worker's
  // start nor the tray icon nor the timers, and no box ever blocks the
  // window thread.
  auto* box = new QMessageBox(QMessageBox::Warning, kMessageCaption, QString::fromStdString(text),
                              QMessageBox::Ok);
  box->setObjectName("page_message");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  message_boxes_.emplace_back(box);
  QTimer::singleShot(0, box, [box] {
    box->show();
    box->raise();
  });
  // The closed ones are gone.
  std::erase_if(message_boxes_, [](const QPointer<QMessageBox>& kept) { return kept.isNull(); });
}

void MainDialog::ShowWindow() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void MainDialog::HideWindow() {
  if (!can_hide_ || can_hide_()) {
    hide();
  } else {
    // Brought back, it shows the saved values as after a hide, though the
    // show event of a restore is spontaneous (or none at all).
    reload_when_restored_ = true;
    showMinimized();
  }
}

void MainDialog::ReloadPages() {
  pages_->OnWindowShown();
  // The Device, Database and Message tabs were written by their pages.
  gateway_->LoadTab();
  device_->ShowEnabled();
  message_->ShowEnabled();
  ShowButtons();
}

bool MainDialog::Apply() {
  device_->SaveTab();
  database_->SaveTab();
  message_->SaveTab();
  gateway_->SaveTab();
  // A value its page refuses: the message is shown, nothing applied, and the
  // window shows the page of the value, for it to be corrected.
  if (!pages_->CheckFields()) {
    ShowSelectedTab();
    return false;
  }
  pages_->Apply();
  // The Gateway page shows the filtered default number.
  gateway_->LoadTab();
  device_->ShowEnabled();
  message_->ShowEnabled();
  ShowButtons();
  ShowSelectedTab();
  return true;
}

void MainDialog::showEvent(QShowEvent* event) {
  if (!event->spontaneous() || (reload_when_restored_ && !isMinimized())) {
    reload_when_restored_ = false;
    ReloadPages();
  }
  QDialog::showEvent(event);
}

void MainDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && reload_when_restored_ && !isMinimized() &&
      isVisible()) {
    reload_when_restored_ = false;
    ReloadPages();
  }
  QDialog::changeEvent(event);
}

void MainDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  HideWindow();
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void MainDialog::ShowButtons() {
  ok_->setEnabled(pages_->ok_apply_enabled());
  apply_->setEnabled(pages_->ok_apply_enabled());
}

void MainDialog::ShowSelectedTab() {
  const QSignalBlocker block(tabs_);
  tabs_->setCurrentIndex(pages_->selected_tab());
}

}  // namespace vexlo
