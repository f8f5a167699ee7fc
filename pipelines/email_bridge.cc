#include "pipelines/email_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "database/database_error.h"
#include "database/database_session.h"
#include "gateway/config.h"
#include "gateway/gateway_state.h"
#include "gateway/log_file.h"
#include "gateway/status.h"
#include "pipelines/gateway_context.h"
#include "platform/charset.h"
#include "platform/clock.h"

namespace vexlo {
namespace {

// The line-break marker of the text rules.
constexpr std::string_view kBreak = "*#";
constexpr uint32_t kPauseStepMs = 100;

// Every occurrence of `from`, scanning once from the left, becomes `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, at)) {
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

bool Stopped(const GatewayContext& context) { return context.state->stop_requested.load() != 0; }

// A pause of the poll that a stop request ends at once.
void Pause(const GatewayContext& context, uint32_t ms) {
  SleepUnlessStopped(context.clock, static_cast<int>(ms / kPauseStepMs), kPauseStepMs,
                     &context.state->stop_requested);
}

}  // namespace

std::string LeadingPhoneNumber(std::string_view text) {
  size_t length = 0;
  while (length < text.size()) {
    const char c = text[length];
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!digit && c != '-' && !(c == '+' && length == 0)) break;
    ++length;
  }
  return std::string(text.substr(0, length));
}

BridgeSettings BridgeSettings::From(const GatewayConfig& config) {
  BridgeSettings settings;
  settings.use_email_address = config.use_email_address != 0;
  settings.use_email_content = config.use_email_content != 0;
  settings.use_email_subject = config.use_email_subject != 0;
  settings.pop3_server = config.pop3_server;
  settings.pop3_account = config.pop3_account;
  settings.pop3_password = config.pop3_password;
  settings.pop3_port = static_cast<int>(config.pop3_port);
  settings.default_number = config.default_number;
  settings.number_prefix = config.number_prefix;
  return settings;
}

MailSms ComposeMailSms(const Pop3Message& mail, const BridgeSettings& settings) {
  const std::string subject = mail.GetSubject();
  // An empty prefix stands at the start of any subject that is not empty.
  size_t prefix_at = std::string::npos;
  if (!subject.empty()) prefix_at = subject.find(settings.number_prefix);

  std::string phone = settings.default_number;
  if (prefix_at != std::string::npos) {
    phone = LeadingPhoneNumber(
        std::string_view(subject).substr(prefix_at + settings.number_prefix.size()));
  }
  phone.erase(std::remove(phone.begin(), phone.end(), '-'), phone.end());

  std::string text;
  if (settings.use_email_address) text += mail.GetFrom() + "\r";
  if (settings.use_email_subject) {
    const bool before_prefix = prefix_at != std::string::npos && prefix_at > 0;
    text += (before_prefix ? subject.substr(0, prefix_at) : subject) + "\r";
  }
  if (settings.use_email_content) text += mail.GetBody();

  // The row's values go into a statement between single quotes.
  phone.erase(std::remove(phone.begin(), phone.end(), '\''), phone.end());
  text = ReplaceAll(text, "'", "\"");
  // Every line break becomes the marker, two in a row one, and the marker a
  // CR LF again. A lone LF stays as it is.
  text = ReplaceAll(text, "\r\n", kBreak);
  text = ReplaceAll(text, "\r", kBreak);
  text = ReplaceAll(text, "*#*#", kBreak);
  text = ReplaceAll(text, kBreak, "\r\n");
  return MailSms{phone, CutToByteWidth(text, kMaxMailTextBytes)};
}

EmailBridge::EmailBridge(Clock* clock) : clock_(clock), connection_(clock) {}

void EmailBridge::PollMailbox(const GatewayContext& context) {
  const BridgeSettings settings = BridgeSettings::From(context.config->Get());
  if (settings.pop3_server.empty() || settings.pop3_account.empty() ||
      (settings.default_number.empty() && settings.number_prefix.empty())) {
    return;
  }
  LogFile* log = context.log;
  connection_.SetTimeout(timeout_ms_.load());

  context.ShowStatus(kStatusConnectPop3);
  if (!connection_.Connect(settings.pop3_server, settings.pop3_account, settings.pop3_password,
                           settings.pop3_port)) {
    context.ShowStatus(kStatusPop3Unreachable);
    Pause(context, kBridgeFailurePauseMs);
    if (log != nullptr) {
      // The password never reaches the log.
      log->LogLine("Unable connect to POP3 server: %s, %s, %s, %d", settings.pop3_server.c_str(),
                   settings.pop3_account.c_str(), "****", settings.pop3_port);
      if (!connection_.connection_error().empty()) {
        log->LogLine("%s", connection_.connection_error().c_str());
      }
    }
    return;
  }

  int count = 0;
  int size = 0;
  if (!connection_.Statistics(&count, &size)) {
    context.ShowStatus(kStatusEmailInfoError);
    Pause(context, kBridgeFailurePauseMs);
    if (log != nullptr) log->LogLine("Get email information error!");
    connection_.Disconnect();
    return;
  }
  if (log != nullptr) log->LogLine("Get %d emails!", count);
  context.ShowStatus(kStatusReadEmail);

  for (int number = count; number >= 1 && !Stopped(context); --number) {
    ProcessMail(context, settings, number);
  }
  // Also after a stop: QUIT makes the deletions of this session final.
  connection_.Disconnect();
  context.ShowStatus(kStatusIdle);
}

void EmailBridge::ProcessMail(const GatewayContext& context, const BridgeSettings& settings,
                              int number) {
  LogFile* log = context.log;
  mail_.Clear();
  if (!connection_.Retrieve(number, &mail_)) {
    if (log != nullptr) log->LogLine("Retrieve %d error!", number);
    return;
  }
  if (log != nullptr) {
    log->LogLine("Subject: %s Prefix:%s", mail_.GetSubject().c_str(),
                 settings.number_prefix.c_str());
  }
  const MailSms sms = ComposeMailSms(mail_, settings);
  const std::string statement = "INSERT INTO SMSOut(Phone, MsgBody, Status) VALUES('" + sms.phone +
                                "', '" + sms.text + "', 0)";
  if (log != nullptr) log->LogLine("%s", statement.c_str());
  try {
    context.database->ExecuteSql(statement);
  } catch (const DatabaseError& error) {
    if (log != nullptr) log->LogLine("Catch error %s", error.what());
    // Left on the server, the mail is tried again by the next poll.
    return;
  }
  for (int attempt = 0; attempt < kBridgeDeleteAttempts; ++attempt) {
    if (connection_.Delete(number)) {
      if (log != nullptr) log->LogText("Email has been deleted!");
      return;
    }
    if (Stopped(context)) return;
    Pause(context, kBridgeDeleteRetryMs);
  }
}

}  // namespace vexlo
