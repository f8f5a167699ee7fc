/*
 * Moves values between named child widgets and strings, indexes or flags, and connects a change
 * callback to each widget. Each helper checks the widget's type and does nothing, or returns an
 * empty default, for any other kind. Writes block the widget's signals, so loading a value does
 * not fire the change callback and start a save cycle.
 */
#include "ui/field_binder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/spin_edit.h"

namespace vexlo {

QWidget* FieldWidget(const QWidget* tab, const char* name) {
  // A field without a name has no widget.
  if (name == nullptr) return nullptr;
  // findChild searches all descendants of the tab by object name.
  return tab->findChild<QWidget*>(QString::fromLatin1(name));
}

void ShowWidgetText(QWidget* widget, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  // A spin field's own write sends no notification; its inner edit would
  // not be quieted by blocking the field.
  if (auto* spin = dynamic_cast<SpinEdit*>(widget)) {
    spin->SetText(shown);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    const QSignalBlocker block(edit);
    edit->setText(shown);
  }
}

std::string WidgetText(const QWidget* widget) {
  // Other widget types read as the empty string.
  if (const auto* spin = dynamic_cast<const SpinEdit*>(widget)) return spin->Text().toStdString();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
  return "";
}

void ShowWidgetIndex(QWidget* widget, int index) {
  if (auto* list = qobject_cast<QComboBox*>(widget)) {
    // Without the blocker, setting the index would emit currentIndexChanged and call the tab's
    // edit handler.
    const QSignalBlocker block(list);
    list->setCurrentIndex(index);
  }
}

int WidgetIndex(const QWidget* widget) {
  const auto* list = qobject_cast<const QComboBox*>(widget);
  // -1 for anything but a combo box, the same value Qt uses for a combo box with no current item.
  return list != nullptr ? list->currentIndex() : -1;
}

void ShowWidgetChecked(QWidget* widget, bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    const QSignalBlocker block(box);
    box->setChecked(checked);
  }
}

bool WidgetChecked(const QWidget* widget) {
  const auto* box = qobject_cast<const QCheckBox*>(widget);
  // false for anything but a check box.
  return box != nullptr && box->isChecked();
}

void OnWidgetChanged(QWidget* widget, QWidget* tab, std::function<void()> changed) {
  // SpinEdit is tested first; it takes a listener instead of a signal connection.
  if (auto* spin = dynamic_cast<SpinEdit*>(widget)) {
    spin->set_change_listener(std::move(changed));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Using the tab as the context object drops the connection when the tab is destroyed.
    QObject::connect(edit, &QLineEdit::textChanged, tab, std::move(changed));
  } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
    QObject::connect(list, &QComboBox::currentIndexChanged, tab, std::move(changed));
  } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    QObject::connect(box, &QCheckBox::toggled, tab, std::move(changed));
  }
}

}  // namespace vexlo
