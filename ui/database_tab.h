// The Database tab: the widgets of the Database page, bound to its logic in
// settings/ (database_page.h).
#ifndef VEXLO_UI_DATABASE_TAB_H_
#define VEXLO_UI_DATABASE_TAB_H_

#include <QWidget>
#include <functional>

#include "settings/database_page.h"

namespace vexlo {

class DatabaseTab : public QWidget {
 public:
  // `page` must outlive the tab; `edited` is called after every edit.
  DatabaseTab(DatabasePage* page, std::function<void()> edited, QWidget* parent = nullptr);

  // The page's controls into the widgets (the page calls it while it writes
  // them).
  void LoadTab();
  // The widgets into the page's controls.
  void SaveTab();

 private:
  void Edited(DatabaseControl control);

  DatabasePage* const page_;
  const std::function<void()> edited_;
};

}  // namespace vexlo

#endif  // VEXLO_UI_DATABASE_TAB_H_
