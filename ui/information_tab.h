// The Information tab: what the Information page shows of the engine
// (information_page.h), refreshed by the page's 200 ms timer whether or not
// the tab is visible; and the About tab.
#ifndef VEXLO_UI_INFORMATION_TAB_H_
#define VEXLO_UI_INFORMATION_TAB_H_

#include <QTimer>
#include <QWidget>

#include "settings/information_page.h"

class QLabel;
class QProgressBar;

namespace vexlo {

class InformationTab : public QWidget {
 public:
  // `page` must outlive the tab. Starts the timer.
  explicit InformationTab(InformationPage* page, QWidget* parent = nullptr);

  // One timer event: the page's values into the widgets.
  void Refresh();

 private:
  InformationPage* const page_;
  QTimer timer_;
  QLabel* manufacturer_;
  QLabel* model_;
  QLabel* imei_;
  QProgressBar* battery_;
  QProgressBar* signal_;
  QLabel* sent_;
  QLabel* received_;
  QLabel* unsent_;
  QLabel* failed_;
  QLabel* status_;
};

// The product line, with the program's version and build number.
class AboutTab : public QWidget {
 public:
  explicit AboutTab(QWidget* parent = nullptr);
};

// The text of the About tab.
QString AboutText();

}  // namespace vexlo

#endif  // VEXLO_UI_INFORMATION_TAB_H_
