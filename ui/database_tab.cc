/*
 * Builds the Database page's form and keeps it in step with the page's controls in both
 * directions. Each widget gets the object name of its field, so the binder functions can find it
 * by name. An edit runs Edited, which saves every widget into the page's controls, lets the page
 * react, then calls the owner's callback. When the page writes its controls, it calls the
 * controls_written hook, and LoadTab copies them back into the widgets.
 */
#include "ui/database_tab.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ui/field_binder.h"
#include "ui/spin_edit.h"

namespace vexlo {
namespace {

// The spin button's range, within what the page accepts (1 and above).
constexpr int kIntervalSpinMin = 3;
constexpr int kIntervalSpinMax = 32767;
// Fails the build if the constants drift, so a spin step can never make a value that the page
// rejects.
static_assert(kIntervalSpinMin >= kMinPollInterval && kIntervalSpinMax <= kMaxPollInterval);

}  // namespace

DatabaseTab::DatabaseTab(DatabasePage* page, std::function<void()> edited, QWidget* parent)
    : QWidget(parent), page_(page), edited_(std::move(edited)) {
  // Parenting each widget to the tab gives Qt ownership, so the widget is deleted with the tab.
  auto line = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    return edit;
  };
  QLineEdit* connection = line("connection");
  auto* interval = new SpinEdit(kIntervalSpinMin, kIntervalSpinMax, this);
  interval->setObjectName("interval");
  // Created in the order of the keyboard focus.
  QLineEdit* user = line("user");
  QLineEdit* password = line("password");
  password->setEchoMode(QLineEdit::Password);
  QLineEdit* select = line("select");
  QLineEdit* update = line("update");
  QLineEdit* insert = line("insert");

  // The connection string and the scripts take the full width; the
  // interval, the user and the password share the rows between them.
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Connection", this), 0, 0);
  // Spans one row and three columns (1 to 3), the width of the User and Password pair below.
  grid->addWidget(connection, 0, 1, 1, 3);
  grid->addWidget(new QLabel("Interval(s)", this), 1, 0);
  grid->addWidget(interval, 1, 1);
  grid->addWidget(new QLabel("User", this), 2, 0);
  grid->addWidget(user, 2, 1);
  grid->addWidget(new QLabel("Password", this), 2, 2);
  grid->addWidget(password, 2, 3);
  grid->addWidget(new QLabel("Select", this), 3, 0);
  grid->addWidget(select, 3, 1, 1, 3);
  grid->addWidget(new QLabel("Update", this), 4, 0);
  grid->addWidget(update, 4, 1, 1, 3);
  grid->addWidget(new QLabel("Insert", this), 5, 0);
  grid->addWidget(insert, 5, 1, 1, 3);
  // The empty row below the last field takes all spare height and keeps the fields packed at the
  // top.
  grid->setRowStretch(6, 1);

  // Each field's change arrives here with its DatabaseControl, and that value picks what OnEdited
  // handles.
  ConnectWidgets(this, DatabasePage::Fields(),
                 std::function<void(DatabaseControl)>([this](DatabaseControl c) { Edited(c); }));
  // Replaces any hook set earlier, so only this tab is refreshed when the page rewrites its
  // controls.
  page_->hooks().controls_written = [this] { LoadTab(); };
  // First fill. Setting the hook before it means no later write is missed.
  LoadTab();
}

void DatabaseTab::LoadTab() { LoadWidgets(this, DatabasePage::Fields(), page_->controls()); }

void DatabaseTab::SaveTab() { SaveWidgets(this, DatabasePage::Fields(), &page_->controls()); }

void DatabaseTab::Edited(DatabaseControl control) {
  // Saves first, so OnEdited sees the value the user just typed and not the previous one.
  SaveTab();
  page_->OnEdited(control);
  if (edited_) edited_();
}

}  // namespace vexlo
