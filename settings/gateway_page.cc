#include "settings/gateway_page.h"

#include "email/pop3_connection.h"
#include "gateway/config.h"
#include "pipelines/email_bridge.h"
#include "settings/page_exchange.h"

namespace vexlo {

GatewayPage::GatewayPage(SharedConfig* config, EmailBridge* bridge)
    : config_(config), bridge_(bridge) {}

void GatewayPage::LoadPage() {
  config_->Update([](GatewayConfig& c) {
    if (c.pop3_interval < static_cast<uint32_t>(kMinPop3Interval))
      c.pop3_interval = kMinPop3Interval;
  });
  const GatewayConfig c = config_->Get();
  values_.use_email_address = c.use_email_address != 0;
  values_.use_email_content = c.use_email_content != 0;
  values_.use_email_subject = c.use_email_subject != 0;
  values_.pop3_interval = static_cast<int32_t>(c.pop3_interval);
  values_.default_number = c.default_number;
  values_.pop3_password = c.pop3_password;
  values_.pop3_port = static_cast<int32_t>(c.pop3_port);
  values_.pop3_server = c.pop3_server;
  values_.pop3_account = c.pop3_account;
  values_.number_prefix = c.number_prefix;
  if (bridge_ != nullptr) bridge_->set_timeout_ms(kBridgePop3TimeoutMs);
}

void GatewayPage::ApplyPage() {
  values_.default_number = FilterDefaultNumber(values_.default_number);
  const GatewayPageValues v = values_;
  config_->Update([&v](GatewayConfig& c) {
    c.use_email_address = v.use_email_address ? 1 : 0;
    c.use_email_content = v.use_email_content ? 1 : 0;
    c.use_email_subject = v.use_email_subject ? 1 : 0;
    c.pop3_interval = static_cast<uint32_t>(v.pop3_interval);
    c.default_number = v.default_number;
    c.pop3_password = v.pop3_password;
    c.pop3_port = static_cast<uint32_t>(v.pop3_port);
    c.pop3_server = v.pop3_server;
    c.pop3_account = v.pop3_account;
    c.number_prefix = v.number_prefix;
  });
}

void GatewayPage::OnEdited(GatewayControl control) {
  (void)control;
  if (edit_listener_) edit_listener_();
}

bool GatewayPage::SetIntegerText(GatewayControl control, const std::string& text,
                                 std::string* message) {
  int32_t* field = nullptr;
  if (control == GatewayControl::kQueryInterval) field = &values_.pop3_interval;
  if (control == GatewayControl::kPop3Port) field = &values_.pop3_port;
  if (field == nullptr) return false;
  int32_t value = 0;
  if (!ParseInteger(text, &value)) {
    if (message != nullptr) *message = kIntegerMessage;
    return false;
  }
  *field = value;
  return true;
}

bool GatewayPage::FieldsEnabled() const {
  return !values_.default_number.empty() || !values_.number_prefix.empty();
}

void GatewayPage::OnTextOptionClicked() {
  if (!values_.use_email_address && !values_.use_email_content && !values_.use_email_subject) {
    values_.use_email_subject = true;
  }
}

void GatewayPage::OnIntervalFocusLost() {
  if (values_.pop3_interval < kMinPop3Interval) values_.pop3_interval = kMinPop3Interval;
}

std::string GatewayPage::OnTestPop3(Clock* clock) const {
  Pop3Connection connection(clock);
  if (!connection.Connect(values_.pop3_server, values_.pop3_account, values_.pop3_password,
                          values_.pop3_port)) {
    return "Unable to Connect to POP3 Server!  ";
  }
  connection.Disconnect();
  return "Successful  ";
}

std::string GatewayPage::FilterDefaultNumber(const std::string& number) {
  return LeadingPhoneNumber(number);
}

}  // namespace vexlo
