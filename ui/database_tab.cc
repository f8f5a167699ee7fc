#include "ui/database_tab.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/spin_edit.h"

namespace vexlo {
namespace {

// The spin button's range, within what the page accepts (1 and above).
constexpr int kIntervalSpinMin = 3;
constexpr int kIntervalSpinMax = 32767;
static_assert(kIntervalSpinMin >= kMinPollInterval && kIntervalSpinMax <= kMaxPollInterval);

}  // namespace

DatabaseTab::DatabaseTab(DatabasePage* page, std::function<void()> edited, QWidget* parent)
    : QWidget(parent), page_(page), edited_(std::move(edited)) {
  auto line = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    return edit;
  };
  connection_ = line("connection");
  interval_ = new SpinEdit(kIntervalSpinMin, kIntervalSpinMax, this);
  interval_->setObjectName("interval");
  user_ = line("user");
  password_ = line("password");
  password_->setEchoMode(QLineEdit::Password);
  select_ = line("select");
  update_ = line("update");
  insert_ = line("insert");

  // The connection string and the scripts take the full width; the
  // interval, the user and the password share the rows between them.
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Connection", this), 0, 0);
  grid->addWidget(connection_, 0, 1, 1, 3);
  grid->addWidget(new QLabel("Interval(s)", this), 1, 0);
  grid->addWidget(interval_, 1, 1);
  grid->addWidget(new QLabel("User", this), 2, 0);
  grid->addWidget(user_, 2, 1);
  grid->addWidget(new QLabel("Password", this), 2, 2);
  grid->addWidget(password_, 2, 3);
  grid->addWidget(new QLabel("Select", this), 3, 0);
  grid->addWidget(select_, 3, 1, 1, 3);
  grid->addWidget(new QLabel("Update", this), 4, 0);
  grid->addWidget(update_, 4, 1, 1, 3);
  grid->addWidget(new QLabel("Insert", this), 5, 0);
  grid->addWidget(insert_, 5, 1, 1, 3);
  grid->setRowStretch(6, 1);

  auto on_text = [this](QLineEdit* edit, DatabaseControl control) {
    connect(edit, &QLineEdit::textChanged, this, [this, control] { Edited(control); });
  };
  on_text(connection_, DatabaseControl::kConnection);
  on_text(user_, DatabaseControl::kUser);
  on_text(password_, DatabaseControl::kPassword);
  on_text(select_, DatabaseControl::kSelect);
  on_text(update_, DatabaseControl::kUpdate);
  on_text(insert_, DatabaseControl::kInsert);
  interval_->set_change_listener([this] { Edited(DatabaseControl::kInterval); });

  page_->set_controls_written([this] { LoadTab(); });
  LoadTab();
}

void DatabaseTab::LoadTab() {
  const DatabaseControls& c = page_->controls();
  {
    const QSignalBlocker b1(connection_), b2(user_), b3(password_), b4(select_), b5(update_),
        b6(insert_);
    connection_->setText(QString::fromStdString(c.connection));
    user_->setText(QString::fromStdString(c.user));
    password_->setText(QString::fromStdString(c.password));
    select_->setText(QString::fromStdString(c.select_script));
    update_->setText(QString::fromStdString(c.update_script));
    insert_->setText(QString::fromStdString(c.insert_script));
  }
  interval_->SetText(QString::fromStdString(c.interval));
}

void DatabaseTab::SaveTab() {
  DatabaseControls& c = page_->controls();
  c.connection = connection_->text().toStdString();
  c.interval = interval_->Text().toStdString();
  c.user = user_->text().toStdString();
  c.password = password_->text().toStdString();
  c.select_script = select_->text().toStdString();
  c.update_script = update_->text().toStdString();
  c.insert_script = insert_->text().toStdString();
}

void DatabaseTab::Edited(DatabaseControl control) {
  SaveTab();
  page_->OnEdited(control);
  if (edited_) edited_();
}

}  // namespace vexlo
