// The Gateway tab: the widgets of the e-mail bridge's page, bound to its
// logic in settings/ (gateway_page.h), and its Test POP3 button.
#ifndef VEXLO_UI_GATEWAY_TAB_H_
#define VEXLO_UI_GATEWAY_TAB_H_

#include <QWidget>
#include <functional>
#include <string>

#include "settings/gateway_page.h"
#include "settings/page_exchange.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vexlo {

class Clock;

class GatewayTab : public QWidget {
 public:
  // `page` and `clock` (for Test POP3) must outlive the tab; `edited` is
  // called after every edit; `message_box` shows the integer message and the
  // result of Test POP3.
  GatewayTab(GatewayPage* page, Clock* clock, std::function<void()> edited, MessageBox message_box,
             QWidget* parent = nullptr);

  // The page's values into the widgets, then the enabled states.
  void LoadTab();
  // The two integer fields into the page, as the framework reads them: a
  // field that holds no integer shows the message and keeps its value.
  void SaveTab();

 private:
  void ShowEnabled();
  // A text field changed: the page's value follows it.
  void TextEdited(GatewayControl control, std::string* value, QLineEdit* edit);
  // A click on "Email Content" or "Email Address".
  void TextOptionClicked(GatewayControl control);
  void TestPop3();

  GatewayPage* const page_;
  Clock* const clock_;
  const std::function<void()> edited_;
  const MessageBox message_box_;
  QLineEdit* server_;
  QLineEdit* account_;
  QLineEdit* password_;
  QLineEdit* port_;
  QLineEdit* default_number_;
  QLineEdit* interval_;
  QLineEdit* prefix_;
  QCheckBox* content_;
  QCheckBox* address_;
  QCheckBox* subject_;
  QPushButton* test_pop3_;
};

}  // namespace vexlo

#endif  // VEXLO_UI_GATEWAY_TAB_H_
