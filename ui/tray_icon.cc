/*
 * Puts the gateway's status icon with its menu in the system tray. Each menu entry and a
 * double-click forward to an Actions callback. UpdateMenu re-reads the run state before each
 * showing of the menu. TryAdd is called repeatedly: it adds the icon once a tray host exists and
 * notes when the host disappears. Remove makes every later TryAdd do nothing.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QFont>

namespace vexlo {

QIcon StatusIcon(IconClass icon_class) {
  switch (icon_class) {
    case IconClass::kNormal:
      return QIcon(":/vexlo/vexlo-running.png");
    case IconClass::kPaused:
      return QIcon(":/vexlo/vexlo-paused.png");
    case IconClass::kError:
      return QIcon(":/vexlo/vexlo-error.png");
  }
  // Reached only for a value outside the enum, which yields a null icon.
  return QIcon();
}

TrayIcon::TrayIcon(Actions actions) : actions_(std::move(actions)) {
  configuration_ = menu_.addAction("Configuration");
  menu_.addSeparator();
  start_ = menu_.addAction("SMS Server Start");
  pause_ = menu_.addAction("SMS Server Pause");
  menu_.addSeparator();
  // "&&" shows as one '&', as in the menu's resource text.
  stop_and_exit_ = menu_.addAction("Stop && Exit...");
  // Checkable, so that UpdateMenu's setChecked shows a mark.
  start_->setCheckable(true);
  pause_->setCheckable(true);
  menu_.setDefaultAction(configuration_);
  QObject::connect(configuration_, &QAction::triggered, [this] { actions_.configuration(); });
  QObject::connect(start_, &QAction::triggered, [this] { actions_.start(); });
  QObject::connect(pause_, &QAction::triggered, [this] { actions_.pause(); });
  QObject::connect(stop_and_exit_, &QAction::triggered, [this] { actions_.stop_and_exit(); });
  QObject::connect(&menu_, &QMenu::aboutToShow, [this] { UpdateMenu(); });

  icon_.setToolTip(kTrayToolTip);
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick) actions_.configuration();
                   });
  UpdateMenu();
}

void TrayIcon::TryAdd() {
  // After Remove the icon never comes back.
  if (removed_) return;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Gone (a panel that ended or restarts): added again once it is back.
    added_ = false;
    return;
  }
  if (added_) return;
  // Uses the class last set by SetIconClass, even if it was set before the icon was added.
  const QIcon image = StatusIcon(icon_class_);
  // An image that cannot be loaded skips this attempt.
  if (image.isNull()) return;
  icon_.setIcon(image);
  // A fresh icon window, docked into the tray host that is there now.
  icon_.hide();
  icon_.show();
  added_ = true;
}

bool TrayIcon::active() const {
  return added_ && !removed_ && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetIconClass(IconClass icon_class) {
  if (icon_class == icon_class_) return;
  icon_class_ = icon_class;
  const QIcon image = StatusIcon(icon_class);
  // A class that does not change returns early. Before the icon is added only `icon_class_`
  // matters, because TryAdd loads it.
  if (!image.isNull()) icon_.setIcon(image);
}

void TrayIcon::Remove() {
  removed_ = true;
  icon_.hide();
}

void TrayIcon::UpdateMenu() {
  // A missing `running` callback counts as not running. When running, Start is greyed and checked
  // and Pause is enabled and unchecked; otherwise the reverse.
  const bool running = actions_.running && actions_.running();
  start_->setEnabled(!running);
  start_->setChecked(running);
  pause_->setEnabled(running);
  pause_->setChecked(!running);
}

}  // namespace vexlo
