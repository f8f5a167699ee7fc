// The icon in the notification area with its menu, apart from the window:
// it only reports what the user chose. A tray host that is not there yet is
// tried again every second, without limit; one that goes away and comes back
// (a restarted panel) gets the icon again.
#ifndef VEXLO_UI_TRAY_ICON_H_
#define VEXLO_UI_TRAY_ICON_H_

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>

#include "gateway/window_port.h"

class QAction;

namespace vexlo {

inline constexpr char kTrayToolTip[] = "Vexlo SMS Server";

class TrayIcon {
 public:
  // What the user chose, and whether the gateway runs (for the menu's
  // greyed and checked items).
  struct Actions {
    std::function<void()> configuration;
    std::function<void()> start;
    std::function<void()> pause;
    std::function<void()> stop_and_exit;
    std::function<bool()> running;
  };

  explicit TrayIcon(Actions actions);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // One attempt, made at start-up and then once a second: adds the icon when
  // a tray host is there and the icon is not yet in it; notes a tray host
  // that went away, so that the icon is added again when one comes back.
  void TryAdd();
  // Whether the icon is in a tray host now (re-checked on every call).
  bool active() const;
  // The icon of the gateway's status: running, paused or error.
  void SetIconClass(IconClass icon_class);
  // At exit: the icon leaves the tray.
  void Remove();
  // Greys and checks Start and Pause by the run state; runs before the menu
  // shows.
  void UpdateMenu();

  QSystemTrayIcon& icon() { return icon_; }
  QMenu& menu() { return menu_; }
  QAction* configuration_action() const { return configuration_; }
  QAction* start_action() const { return start_; }
  QAction* pause_action() const { return pause_; }
  QAction* stop_and_exit_action() const { return stop_and_exit_; }
  IconClass icon_class() const { return icon_class_; }

 private:
  const Actions actions_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  QAction* configuration_;
  QAction* start_;
  QAction* pause_;
  QAction* stop_and_exit_;
  IconClass icon_class_ = IconClass::kNormal;
  bool added_ = false;
  bool removed_ = false;
};

// The image of each icon class; a null icon when it cannot be loaded.
QIcon StatusIcon(IconClass icon_class);

}  // namespace vexlo

#endif  // VEXLO_UI_TRAY_ICON_H_
