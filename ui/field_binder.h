// Binds a tab's widgets to its page's field table: the widget of a row is the
// tab's child named as the row says. One load, one save, one set of change
// notifications and one enabling pass per tab, whatever its settings.
#ifndef VEXLO_UI_FIELD_BINDER_H_
#define VEXLO_UI_FIELD_BINDER_H_

#include <QWidget>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "settings/page_fields.h"

namespace vexlo {

// The tab's widget named `name`; nullptr for a row without one.
QWidget* FieldWidget(const QWidget* tab, const char* name);

// An edit field (QLineEdit or SpinEdit), a list (QComboBox) or a check box
// (QCheckBox) written without its change notification, and read.
void ShowWidgetText(QWidget* widget, const std::string& text);
std::string WidgetText(const QWidget* widget);
void ShowWidgetIndex(QWidget* widget, int index);
int WidgetIndex(const QWidget* widget);
void ShowWidgetChecked(QWidget* widget, bool checked);
bool WidgetChecked(const QWidget* widget);
// Calls `changed` on every change that the person makes in the widget.
void OnWidgetChanged(QWidget* widget, QWidget* tab, std::function<void()> changed);

// The page's controls into the widgets.
template <typename Field, typename Controls>
void LoadWidgets(const QWidget* tab, std::span<const Field> fields, const Controls& controls) {
  for (const Field& field : fields) {
    QWidget* widget = FieldWidget(tab, field.widget);
    if (widget == nullptr) continue;
    std::visit(
        [&](auto shown) {
          const auto& value = controls.*shown;
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            ShowWidgetText(widget, value);
          } else if constexpr (std::is_same_v<Value, bool>) {
            ShowWidgetChecked(widget, value);
          } else if (field.kind == FieldKind::kList) {
            ShowWidgetIndex(widget, value);
          } else {
            ShowWidgetText(widget, std::to_string(value));
          }
        },
        field.shown);
  }
}

// The widgets into the page's controls. A control that is an integer itself
// (not the text of its field) is left to the page, which reads it with its
// own checks and messages.
template <typename Field, typename Controls>
void SaveWidgets(const QWidget* tab, std::span<const Field> fields, Controls* controls) {
  for (const Field& field : fields) {
    const QWidget* widget = FieldWidget(tab, field.widget);
    if (widget == nullptr) continue;
    std::visit(
        [&](auto shown) {
          auto& value = controls->*shown;
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            value = WidgetText(widget);
          } else if constexpr (std::is_same_v<Value, bool>) {
            value = WidgetChecked(widget);
          } else if (field.kind == FieldKind::kList) {
            value = WidgetIndex(widget);
          }
        },
        field.shown);
  }
}

// Calls `edited` with the row's control on every change of its widget.
template <typename Field>
void ConnectWidgets(QWidget* tab, std::span<const Field> fields,
                    const std::function<void(typename Field::Control)>& edited) {
  for (const Field& field : fields) {
    QWidget* widget = FieldWidget(tab, field.widget);
    if (widget == nullptr) continue;
    const auto control = field.control;
    OnWidgetChanged(widget, tab, [edited, control] { edited(control); });
  }
}

// Each widget enabled as `enabled` says of its control.
template <typename Field>
void ShowEnabledWidgets(const QWidget* tab, std::span<const Field> fields,
                        const std::function<bool(typename Field::Control)>& enabled) {
  for (const Field& field : fields) {
    QWidget* widget = FieldWidget(tab, field.widget);
    if (widget != nullptr) widget->setEnabled(enabled(field.control));
  }
}

}  // namespace vexlo

#endif  // VEXLO_UI_FIELD_BINDER_H_
