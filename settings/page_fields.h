// The field table of a settings page: one row per setting names its saved
// field in GatewayConfig, the page's edit value, the page's control and how
// the control holds it. The page's load, apply and read, vexlo-config's names
// and the desktop tab's widgets are all driven by the rows, so a setting is
// described once. The page's own rules stay beside its table.
#ifndef VEXLO_SETTINGS_PAGE_FIELDS_H_
#define VEXLO_SETTINGS_PAGE_FIELDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.h"
#include "settings/page_exchange.h"

namespace vexlo {

// How a control holds its setting.
enum class FieldKind {
  kText,      // An edit field; `width` is its field in the configuration record.
  kInteger,   // An edit field that holds an integer within [low, high].
  kList,      // A drop-down list of `list_size` entries labelled by `label`.
  kCheckBox,  // A check box.
};

using ListLabel = std::string (*)(int index);

// The hooks of a page: set by the window (or vexlo-config) that shows it.
struct PageHooks {
  // Called on the first real edit: the main window enables OK and Apply.
  std::function<void()> edit_listener;
  // Shows the validation messages; none are shown without one.
  MessageBox message_box;
  // Called while the page writes its edit values into its controls: a
  // desktop page copies them into its widgets here, and the change
  // notifications that this sends are ignored.
  std::function<void()> controls_written;
  // Set while the page exchanges values with its controls (ExchangeScope).
  bool exchanging = false;

  void Edited() const {
    if (edit_listener) edit_listener();
  }
  void Show(const std::string& message) const {
    if (message_box) message_box(message);
  }
  void ControlsWritten() const {
    if (controls_written) controls_written();
  }
};

// One row of a page's table. `Values` are the page's edit values, `Controls`
// what its controls hold (the same struct on pages whose controls are their
// values), `ControlEnum` the page's control enum.
template <typename Values, typename Controls, typename ControlEnum>
struct PageField {
  using Control = ControlEnum;

  // The setting's name for vexlo-config; nullptr for a control it leaves out.
  const char* name;
  // The object name of the desktop tab's widget; nullptr for none.
  const char* widget;
  Control control;
  FieldKind kind;
  std::variant<std::string GatewayConfig::*, int32_t GatewayConfig::*, uint32_t GatewayConfig::*>
      saved;
  std::variant<std::string Values::*, int32_t Values::*, bool Values::*> value;
  std::variant<std::string Controls::*, int32_t Controls::*, bool Controls::*> shown;
  size_t width = 0;
  int32_t low = 0;
  int32_t high = 0;
  int list_size = 0;
  ListLabel label = nullptr;
  // A value out of the range stays out of the edit value (and so out of the
  // saved one); otherwise it is taken before its message is shown.
  bool refused_kept = false;
  // A change makes the gateway reconnect the page's device or database.
  bool reconnect = false;
  // Listed only as whether it is set.
  bool secret = false;
};

namespace page_fields_internal {

// Copies one representation of a setting into another: the saved flags are
// 0 or 1, the lists' indexes unsigned in the record, an integer control text.
template <typename To, typename From>
void Convert(To* to, const From& from) {
  if constexpr (std::is_same_v<To, From>) {
    *to = from;
  } else if constexpr (std::is_same_v<To, bool> && std::is_integral_v<From>) {
    *to = from != 0;
  } else if constexpr (std::is_same_v<From, bool> && std::is_integral_v<To>) {
    *to = from ? 1 : 0;
  } else if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
    *to = static_cast<To>(from);
  } else if constexpr (std::is_same_v<To, std::string> && std::is_integral_v<From> &&
                       !std::is_same_v<From, bool>) {
    *to = std::to_string(from);
  }
  // A control's text becomes an integer only through ReadFields, with its
  // checks.
}

// The rows in the page's exchange order, the order of its control enum.
template <typename Field>
std::vector<const Field*> ExchangeOrder(std::span<const Field> fields) {
  std::vector<const Field*> order;
  for (const Field& field : fields) order.push_back(&field);
  std::stable_sort(order.begin(), order.end(), [](const Field* a, const Field* b) {
    return static_cast<int>(a->control) < static_cast<int>(b->control);
  });
  return order;
}

}  // namespace page_fields_internal

// The row of `control`; nullptr when the table has none.
template <typename Field, typename Control>
const Field* FindField(std::span<const Field> fields, Control control) {
  for (const Field& field : fields) {
    if (field.control == control) return &field;
  }
  return nullptr;
}

// The saved values into the edit values.
template <typename Field, typename Values>
void LoadFields(std::span<const Field> fields, const GatewayConfig& config, Values* values) {
  for (const Field& field : fields) {
    std::visit([&](auto saved,
                   auto value) { page_fields_internal::Convert(&(values->*value), config.*saved); },
               field.saved, field.value);
  }
}

// The edit values into the saved values. A refused value that stayed out of
// the edit value (one loaded from outside the range) is not saved either.
template <typename Field, typename Values>
void StoreFields(std::span<const Field> fields, const Values& values, GatewayConfig* config) {
  for (const Field& field : fields) {
    std::visit(
        [&](auto saved, auto value) {
          const auto& edit = values.*value;
          if constexpr (std::is_same_v<std::decay_t<decltype(edit)>, int32_t>) {
            if (field.refused_kept && (edit < field.low || edit > field.high)) return;
          }
          page_fields_internal::Convert(&(config->*saved), edit);
        },
        field.saved, field.value);
  }
}

// The edit values into the controls, in the exchange order.
template <typename Field, typename Values, typename Controls>
void WriteFields(std::span<const Field> fields, const Values& values, Controls* controls) {
  for (const Field* field : page_fields_internal::ExchangeOrder(fields)) {
    std::visit(
        [&](auto value, auto shown) {
          page_fields_internal::Convert(&(controls->*shown), values.*value);
        },
        field->value, field->shown);
  }
}

// The controls into the edit values, in the exchange order, as the dialog
// framework reads them: an integer field takes an integer before it checks
// its range. A field that fails shows its message and ends the read (the
// fields after it are not read); false then, with *failure when given.
template <typename Field, typename Values, typename Controls>
bool ReadFields(std::span<const Field> fields, const Controls& controls, const PageHooks& hooks,
                Values* values, ExchangeFailure* failure) {
  for (const Field* field : page_fields_internal::ExchangeOrder(fields)) {
    std::string message;
    std::visit(
        [&](auto shown, auto value) {
          auto& edit = values->*value;
          const auto& text = controls.*shown;
          if constexpr (std::is_same_v<std::decay_t<decltype(text)>, std::string> &&
                        std::is_same_v<std::decay_t<decltype(edit)>, int32_t>) {
            int32_t parsed = 0;
            if (!ParseInteger(text, &parsed)) {
              message = kIntegerMessage;
              return;
            }
            const bool in_range = parsed >= field->low && parsed <= field->high;
            if (in_range || !field->refused_kept) edit = parsed;
            if (!in_range) message = RangeMessage(field->low, field->high);
          } else {
            page_fields_internal::Convert(&edit, text);
          }
        },
        field->shown, field->value);
    if (message.empty()) continue;
    hooks.Show(message);
    if (failure != nullptr) *failure = ExchangeFailure{static_cast<int>(field->control), message};
    return false;
  }
  return true;
}

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_PAGE_FIELDS_H_
