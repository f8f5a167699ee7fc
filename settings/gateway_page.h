// The Gateway page of the settings without a toolkit: the e-mail bridge's
// saved settings (fields of the configuration record), the page's own copies
// that its controls edit, and the rules of the page. The desktop page and
// vexlo-config drive it.
#ifndef VEXLO_SETTINGS_GATEWAY_PAGE_H_
#define VEXLO_SETTINGS_GATEWAY_PAGE_H_

#include <cstdint>
#include <span>
#include <string>

#include "settings/page_fields.h"

namespace vexlo {

class Clock;
class EmailBridge;
class SharedConfig;

// The values of the page's controls (the on-page copies).
struct GatewayPageValues {
  bool use_email_address = false;
  bool use_email_content = false;
  bool use_email_subject = true;
  int32_t pop3_interval = 300;
  std::string default_number;
  std::string pop3_password;
  int32_t pop3_port = 110;
  std::string pop3_server;
  std::string pop3_account;
  std::string number_prefix;

  bool operator==(const GatewayPageValues&) const = default;
};

// The controls, in the page's exchange order.
enum class GatewayControl : int {
  kEmailAddress,   // "Email Address"
  kEmailContent,   // "Email Content"
  kEmailSubject,   // "EMail Subject", a hidden control
  kQueryInterval,  // "Query Interval(s)"
  kDefaultNumber,  // "Default Number"
  kPop3Password,   // "POP3 Password"
  kPop3Port,       // "POP3 Port"
  kPop3Server,     // "POP3 Server"
  kPop3Account,    // "POP3 Account"
  kNumberPrefix,   // "Number Prefix"
};

// The shortest poll interval the page keeps, in seconds.
inline constexpr int32_t kMinPop3Interval = 60;

class GatewayPage {
 public:
  // The page's values are what its controls show.
  using Field = PageField<GatewayPageValues, GatewayPageValues, GatewayControl>;
  // The page's settings, in the order the tab shows them.
  static std::span<const Field> Fields();

  // `config` must outlive the page; `bridge` (whose time-out the page sets)
  // may be null.
  GatewayPage(SharedConfig* config, EmailBridge* bridge);

  // Each time the window is shown: a saved interval below kMinPop3Interval is
  // raised to it (in the saved settings), the saved settings are copied into
  // the page, and the bridge's POP3 time-out becomes 30000 ms.
  void LoadPage();
  // Apply and OK: the default number is filtered (FilterDefaultNumber, also
  // in the page) and the page's values become the saved settings. The caller
  // writes the configuration file.
  void ApplyPage();

  // Its edit listener is called on every edit.
  PageHooks& hooks() { return hooks_; }
  // Any change of an edit field and any click on a check box enables OK and
  // Apply.
  void OnEdited(GatewayControl control);
  // The text typed into one of the two integer fields, "Query Interval(s)"
  // and "POP3 Port", read as the dialog framework reads it: a text that holds
  // no integer leaves the value as it was and returns false with the
  // framework's integer message in *message.
  bool SetIntegerText(GatewayControl control, const std::string& text, std::string* message);

  GatewayPageValues& values() { return values_; }
  const GatewayPageValues& values() const { return values_; }

  // The enabling rule: the server, account, password, port, interval, the
  // two check boxes and Test POP3 are enabled only while the default number
  // or the number prefix holds text.
  bool FieldsEnabled() const;
  // The check-box rule, after a click on "Email Content" or "Email Address":
  // with none of the three text options on, "EMail Subject" is turned on.
  void OnTextOptionClicked();
  // "Query Interval(s)" losing the focus: below kMinPop3Interval it becomes
  // kMinPop3Interval.
  void OnIntervalFocusLost();

  // Test POP3 with the page's server, account, password and port (not the
  // saved ones), on a connection of its own with the client's default
  // time-out: logs in and out. Returns the message box text, "Successful  "
  // or "Unable to Connect to POP3 Server!  ".
  std::string OnTestPop3(Clock* clock) const;

  // Keeps the characters from the start while each is a decimal digit, a '-',
  // or a '+' in the first position; drops the rest from the first other one.
  static std::string FilterDefaultNumber(const std::string& number);

 private:
  SharedConfig* const config_;
  EmailBridge* const bridge_;
  PageHooks hooks_;
  GatewayPageValues values_;
};

}  // namespace vexlo

#endif  // VEXLO_SETTINGS_GATEWAY_PAGE_H_
