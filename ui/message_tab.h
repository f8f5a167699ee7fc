// The Message tab: the widgets of the Message page, bound to its logic in
// settings/ (message_page.h).
#ifndef VEXLO_UI_MESSAGE_TAB_H_
#define VEXLO_UI_MESSAGE_TAB_H_

#include <QWidget>
#include <functional>

#include "settings/message_page.h"

namespace vexlo {

class MessageTab : public QWidget {
 public:
  // `page` must outlive the tab; `edited` is called after every edit.
  MessageTab(MessagePage* page, std::function<void()> edited, QWidget* parent = nullptr);

  // The page's controls into the widgets (the page calls it while it writes
  // them), then the enabled states.
  void LoadTab();
  // The widgets into the page's controls.
  void SaveTab();
  // The widgets enabled as the page's enabling rule left them.
  void ShowEnabled();

 private:
  void Edited(MessageControl control);

  MessagePage* const page_;
  const std::function<void()> edited_;
};

}  // namespace vexlo

#endif  // VEXLO_UI_MESSAGE_TAB_H_
