// The Device tab: the widgets of the Device page, bound to its logic in
// settings/ (device_page.h). The tab only copies values between its widgets
// and the page's controls and reports edits; every rule is the page's.
#ifndef VEXLO_UI_DEVICE_TAB_H_
#define VEXLO_UI_DEVICE_TAB_H_

#include <QWidget>
#include <functional>

#include "settings/device_page.h"

namespace vexlo {

class DeviceTab : public QWidget {
 public:
  // `page` must outlive the tab; `edited` is called after every edit.
  DeviceTab(DevicePage* page, std::function<void()> edited, QWidget* parent = nullptr);

  // The page's controls into the widgets (the page calls it while it writes
  // them), then the enabled states.
  void LoadTab();
  // The widgets into the page's controls.
  void SaveTab();
  // The widgets enabled as the page's enabling rule left them.
  void ShowEnabled();

 private:
  void Edited(DeviceControl control);

  DevicePage* const page_;
  const std::function<void()> edited_;
};

}  // namespace vexlo

#endif  // VEXLO_UI_DEVICE_TAB_H_
