/*
 * Builds the Gateway tab's fields, check boxes and Test POP3 button, and wires them to the
 * GatewayPage. Each widget is named after its row in the page's field table, so LoadWidgets can
 * find it. Text fields write into the page's values on every keystroke. The port and interval
 * fields only mark the edit; the page converts their text when they lose the focus, in SaveTab and
 * before Test POP3. LoadTab refills every widget from the page and reapplies the enabled states.
 */
#include "ui/gateway_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/field_binder.h"

namespace vexlo {

GatewayTab::GatewayTab(GatewayPage* page, Clock* clock, std::function<void()> edited,
                       MessageBox message_box, QWidget* parent)
    : QWidget(parent),
      page_(page),
      clock_(clock),
      edited_(std::move(edited)),
      message_box_(std::move(message_box)) {
  // FieldWidget looks each edit up by its object name, so a renamed edit must still match its
  // row's widget name in the field table.
  auto line = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    return edit;
  };
  server_ = line("pop3_server");
  account_ = line("pop3_account");
  password_ = line("pop3_password");
  password_->setEchoMode(QLineEdit::Password);
  port_ = line("pop3_port");
  default_number_ = line("default_number");
  interval_ = line("query_interval");
  prefix_ = line("number_prefix");
  content_ = new QCheckBox("Email Content", this);
  content_->setObjectName("email_content");
  address_ = new QCheckBox("Email Address", this);
  address_->setObjectName("email_address");
  // Present but never shown: it follows the configuration and the check-box
  // rule.
  subject_ = new QCheckBox("EMail Subject", this);
  subject_->setObjectName("email_subject");
  subject_->hide();
  test_pop3_ = new QPushButton("Test POP3", this);
  test_pop3_->setObjectName("test_pop3");
  test_pop3_->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  int row = 0;
  // The label goes in column 0 and the field in column 1; the check boxes and the button take
  // column 1 alone. The stretch on the row after the last one keeps the rows at the top.
  auto add_row = [&](const char* label, QWidget* field) {
    grid->addWidget(new QLabel(label, this), row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  };
  add_row("POP3 Server", server_);
  add_row("POP3 Account", account_);
  add_row("POP3 Password", password_);
  add_row("POP3 Port", port_);
  add_row("Default Number", default_number_);
  add_row("Query Interval(s)", interval_);
  add_row("Number Prefix", prefix_);
  grid->addWidget(content_, row++, 1);
  grid->addWidget(address_, row++, 1);
  grid->addWidget(test_pop3_, row++, 1, Qt::AlignLeft);
  grid->setRowStretch(row, 1);

  // The lambdas below write into this values object directly, so page_->values() must return the
  // same object for as long as the tab lives.
  auto& v = page_->values();
  connect(server_, &QLineEdit::textChanged, this,
          [this, &v] { TextEdited(GatewayControl::kPop3Server, &v.pop3_server, server_); });
  connect(account_, &QLineEdit::textChanged, this,
          [this, &v] { TextEdited(GatewayControl::kPop3Account, &v.pop3_account, account_); });
  connect(password_, &QLineEdit::textChanged, this,
          [this, &v] { TextEdited(GatewayControl::kPop3Password, &v.pop3_password, password_); });
  connect(default_number_, &QLineEdit::textChanged, this, [this, &v] {
    TextEdited(GatewayControl::kDefaultNumber, &v.default_number, default_number_);
  });
  connect(prefix_, &QLineEdit::textChanged, this,
          [this, &v] { TextEdited(GatewayControl::kNumberPrefix, &v.number_prefix, prefix_); });
  // The integer fields are read when they lose the focus and before Apply
  // and Test POP3; each change enables OK and Apply.
  connect(port_, &QLineEdit::textChanged, this, [this] {
    page_->OnEdited(GatewayControl::kPop3Port);
    if (edited_) edited_();
  });
  connect(interval_, &QLineEdit::textChanged, this, [this] {
    page_->OnEdited(GatewayControl::kQueryInterval);
    if (edited_) edited_();
  });
  // editingFinished comes on Return or loss of focus. SetIntegerText runs first in the condition,
  // so the page gets the text even without a message box; the message is shown only when the text
  // is refused.
  connect(port_, &QLineEdit::editingFinished, this, [this] {
    std::string message;
    if (!page_->SetIntegerText(GatewayControl::kPop3Port, port_->text().toStdString(), &message) &&
        message_box_) {
      message_box_(message);
    }
  });
  connect(interval_, &QLineEdit::editingFinished, this, [this] {
    std::string message;
    if (!page_->SetIntegerText(GatewayControl::kQueryInterval, interval_->text().toStdString(),
                               &message)) {
      if (message_box_) message_box_(message);
      return;
    }
    // On success the page may adjust the interval. The field is then rewritten from pop3_interval
    // with its signals blocked, so the rewrite does not count as another edit.
    page_->OnIntervalFocusLost();
    const QSignalBlocker block(interval_);
    interval_->setText(QString::number(page_->values().pop3_interval));
  });
  // clicked fires only on the person's clicks, not on setChecked from LoadWidgets, so a load
  // records no edit.
  connect(content_, &QCheckBox::clicked, this, [this, &v](bool checked) {
    v.use_email_content = checked;
    TextOptionClicked(GatewayControl::kEmailContent);
  });
  connect(address_, &QCheckBox::clicked, this, [this, &v](bool checked) {
    v.use_email_address = checked;
    TextOptionClicked(GatewayControl::kEmailAddress);
  });
  connect(test_pop3_, &QPushButton::clicked, this, [this] { TestPop3(); });
  LoadTab();
}

void GatewayTab::LoadTab() {
  LoadWidgets(this, GatewayPage::Fields(), page_->values());
  ShowEnabled();
}

void GatewayTab::SaveTab() {
  std::string message;
  // Both fields are tried even when the first is refused, so each refusal gets its own message
  // box.
  if (!page_->SetIntegerText(GatewayControl::kPop3Port, port_->text().toStdString(), &message) &&
      message_box_) {
    message_box_(message);
  }
  if (!page_->SetIntegerText(GatewayControl::kQueryInterval, interval_->text().toStdString(),
                             &message) &&
      message_box_) {
    message_box_(message);
  }
}

void GatewayTab::ShowEnabled() {
  const bool enabled = page_->FieldsEnabled();
  // default_number_ and prefix_ are not in this list, so they stay enabled whatever FieldsEnabled
  // says.
  for (QWidget* widget : std::initializer_list<QWidget*>{
           server_, account_, password_, port_, interval_, content_, address_, test_pop3_}) {
    widget->setEnabled(enabled);
  }
}

void GatewayTab::TextEdited(GatewayControl control, std::string* value, QLineEdit* edit) {
  *value = edit->text().toStdString();
  page_->OnEdited(control);
  // Only edits to these two controls recompute the other fields' enabled states.
  if (control == GatewayControl::kDefaultNumber || control == GatewayControl::kNumberPrefix) {
    ShowEnabled();
  }
  if (edited_) edited_();
}

void GatewayTab::TextOptionClicked(GatewayControl control) {
  // The click handler has already stored the new check state when OnTextOptionClicked runs. The
  // hidden subject box then copies use_email_subject, with its signals blocked.
  page_->OnTextOptionClicked();
  {
    const QSignalBlocker block(subject_);
    subject_->setChecked(page_->values().use_email_subject);
  }
  page_->OnEdited(control);
  if (edited_) edited_();
}

void GatewayTab::TestPop3() {
  // The port and interval are saved first, so the test uses what is typed now. A refused value
  // shows its message, and the test still runs.
  SaveTab();
  // The test holds the window for as long as the server takes to answer.
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  const std::string result = page_->OnTestPop3(clock_);
  QApplication::restoreOverrideCursor();
  // The result text goes to message_box_ whatever it says, once the cursor is back.
  if (message_box_) message_box_(result);
}

}  // namespace vexlo
