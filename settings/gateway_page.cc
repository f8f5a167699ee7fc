/*
 * Maps the e-mail bridge settings between the saved configuration and the page's values, and
 * carries the page's rules. Each field's value and shown member are the same GatewayPageValues
 * member, so there is no separate control state: LoadPage copies saved values into values_, edits
 * change values_ directly, and ApplyPage filters the default number and stores values_ back. The
 * enabling, check-box and interval rules only read or adjust values_, and OnTestPop3 uses them for
 * a one-off login.
 */
#include "settings/gateway_page.h"

#include "config/config.h"
#include "email/pop3_connection.h"
#include "pipelines/email_bridge.h"
#include "settings/page_exchange.h"

namespace vexlo {

std::span<const GatewayPage::Field> GatewayPage::Fields() {
  using C = GatewayControl;
  using K = FieldKind;
  using G = GatewayConfig;
  using V = GatewayPageValues;
  // Built once, on the first call; the two integer fields carry no range, so any integer typed is
  // kept until OnIntervalFocusLost raises the interval.
  static const Field kFields[] = {
      {.name = "pop3_server",
       .widget = "pop3_server",
       .control = C::kPop3Server,
       .kind = K::kText,
       .saved = &G::pop3_server,
       .value = &V::pop3_server,
       .shown = &V::pop3_server,
       .width = kPop3ServerWidth},
      {.name = "pop3_account",
       .widget = "pop3_account",
       .control = C::kPop3Account,
       .kind = K::kText,
       .saved = &G::pop3_account,
       .value = &V::pop3_account,
       .shown = &V::pop3_account,
       .width = kPop3AccountWidth},
      {.name = "pop3_password",
       .widget = "pop3_password",
       .control = C::kPop3Password,
       .kind = K::kText,
       .saved = &G::pop3_password,
       .value = &V::pop3_password,
       .shown = &V::pop3_password,
       .width = kPop3PasswordWidth,
       .secret = true},
      // The page takes any integer; the interval is raised when it is left.
      {.name = "pop3_port",
       .widget = "pop3_port",
       .control = C::kPop3Port,
       .kind = K::kInteger,
       .saved = &G::pop3_port,
       .value = &V::pop3_port,
       .shown = &V::pop3_port},
      {.name = "pop3_interval",
       .widget = "query_interval",
       .control = C::kQueryInterval,
       .kind = K::kInteger,
       .saved = &G::pop3_interval,
       .value = &V::pop3_interval,
       .shown = &V::pop3_interval},
      {.name = "default_number",
       .widget = "default_number",
       .control = C::kDefaultNumber,
       .kind = K::kText,
       .saved = &G::default_number,
       .value = &V::default_number,
       .shown = &V::default_number,
       .width = kDefaultNumberWidth},
      {.name = "number_prefix",
       .widget = "number_prefix",
       .control = C::kNumberPrefix,
       .kind = K::kText,
       .saved = &G::number_prefix,
       .value = &V::number_prefix,
       .shown = &V::number_prefix,
       .width = kNumberPrefixWidth},
      {.name = "use_email_address",
       .widget = "email_address",
       .control = C::kEmailAddress,
       .kind = K::kCheckBox,
       .saved = &G::use_email_address,
       .value = &V::use_email_address,
       .shown = &V::use_email_address},
      {.name = "use_email_content",
       .widget = "email_content",
       .control = C::kEmailContent,
       .kind = K::kCheckBox,
       .saved = &G::use_email_content,
       .value = &V::use_email_content,
       .shown = &V::use_email_content},
      {.name = "use_email_subject",
       .widget = "email_subject",
       .control = C::kEmailSubject,
       .kind = K::kCheckBox,
       .saved = &G::use_email_subject,
       .value = &V::use_email_subject,
       .shown = &V::use_email_subject},
  };
  return kFields;
}

GatewayPage::GatewayPage(SharedConfig* config, EmailBridge* bridge)
    : config_(config), bridge_(bridge) {}

void GatewayPage::LoadPage() {
  // The minimum is written into the saved settings before they are copied, so a saved interval of
  // 30 becomes 60 in both the configuration and the page.
  config_->Update([](GatewayConfig& c) {
    if (c.pop3_interval < static_cast<uint32_t>(kMinPop3Interval))
      c.pop3_interval = kMinPop3Interval;
  });
  LoadFields(Fields(), config_->Get(), &values_);
  if (bridge_ != nullptr) bridge_->set_timeout_ms(kBridgePop3TimeoutMs);
}

void GatewayPage::ApplyPage() {
  // Filters the page's own copy too, so the page goes on showing what was stored.
  values_.default_number = FilterDefaultNumber(values_.default_number);
  const GatewayPageValues v = values_;
  config_->Update([&v](GatewayConfig& c) { StoreFields(Fields(), v, &c); });
}

void GatewayPage::OnEdited(GatewayControl control) {
  (void)control;
  hooks_.Edited();
}

bool GatewayPage::SetIntegerText(GatewayControl control, const std::string& text,
                                 std::string* message) {
  const Field* field = FindField(Fields(), control);
  // Only pop3_port and pop3_interval pass this check: a text field or a check box returns false
  // without touching *message.
  if (field == nullptr || field->kind != FieldKind::kInteger) return false;
  int32_t value = 0;
  if (!ParseInteger(text, &value)) {
    // On a failed parse the stored value stays as it was; a null message only skips the text.
    if (message != nullptr) *message = kIntegerMessage;
    return false;
  }
  // std::get picks the int32_t member pointer that the integer entries of the table hold, and the
  // parsed value is written through it into values_.
  values_.*std::get<int32_t GatewayPageValues::*>(field->value) = value;
  return true;
}

bool GatewayPage::FieldsEnabled() const {
  // With both fields empty, the dependent controls are disabled.
  return !values_.default_number.empty() || !values_.number_prefix.empty();
}

void GatewayPage::OnTextOptionClicked() {
  // Turns only the subject on, so at least one text option is always on after a click.
  if (!values_.use_email_address && !values_.use_email_content && !values_.use_email_subject) {
    values_.use_email_subject = true;
  }
}

void GatewayPage::OnIntervalFocusLost() {
  // A value of 30 becomes 60; larger values, such as 300, stay as they are.
  if (values_.pop3_interval < kMinPop3Interval) values_.pop3_interval = kMinPop3Interval;
}

std::string GatewayPage::OnTestPop3(Clock* clock) const {
  // The connection is local to the call, so the bridge's own connection and time-out play no part
  // in the test.
  Pop3Connection connection(clock);
  const Pop3Status login = connection.Connect(values_.pop3_server, values_.pop3_account,
                                              values_.pop3_password, values_.pop3_port);
  if (!login.ok()) {
    return "Unable to Connect to POP3 Server!  ";
  }
  connection.Disconnect();
  return "Successful  ";
}

std::string GatewayPage::FilterDefaultNumber(const std::string& number) {
  return LeadingPhoneNumber(number);
}

}  // namespace vexlo
