// What the settings pages share when they exchange values with their
// controls: the integer parsing and range check of the dialog framework, with
// its two messages, and the failure that ends one read of a page's controls.
#ifndef VEXLO_SETTINGS_PAGE_EXCHANGE_H_
#define VEXLO_SETTINGS_PAGE_EXCHANGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vexlo {

// The framework's message for an integer field that holds no integer.
inline constexpr char kIntegerMessage[] = "请键入一个整数。";

// The framework's range message with its two bounds filled in.
std::string RangeMessage(int64_t low, int64_t high);

// The framework's message for a text field that holds more than `max_chars`.
std::string TooLongMessage(size_t max_chars);

// The page's message in English, with the page's own text beside it:
// "must be a whole number from 0 to 86400 (“请填入一个在0和86400之间的整数。”)".
// A message that is no page's comes back unchanged.
std::string ExplainPageMessage(const std::string& message);

// Reads an integer as the framework does: blanks around it, an optional sign,
// decimal digits, and a value that fits 32 bits. False for anything else.
bool ParseInteger(std::string_view text, int32_t* value);

// Shows a validation message to the person (a message box on the desktop,
// standard error for vexlo-config).
using MessageBox = std::function<void(const std::string& text)>;

// Where a read of a page's controls stopped: the control (the page's control
// enum as an int) and the message that was shown.
struct ExchangeFailure {
  int control = -1;
  std::string message;
};

// Marks a page as exchanging values with its controls for its lifetime; the
// change notifications that arrive meanwhile are the page's own, not edits.
class ExchangeScope {
 public:
  explicit ExchangeScope(bool* flag) : flag_(flag), was_set_(*flag) { *flag_ = true; }
  ~ExchangeScope() { *flag_ = was_set_; }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  bool* const flag_;
  const bool was_set_;
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_PAGE_EXCHANGE_H_
