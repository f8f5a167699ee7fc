#include "pipelines/email_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "database/database_error.h"
#include "database/sms_database.h"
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

bool Stopped(const GatewayContext& context) { return context.StopRequested(); }

// A pause of the poll that a stop request ends at once.
void Pause(const GatewayContext& context, uint32_t ms) {
  SleepUnlessStopped(context.clock, static_cast<int>(ms / kPauseStepMs), kPauseStepMs,
                     context.stop);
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

namespace {

// `bytes` in the gateway's charset: from `charset` when iconv knows it; as
// they are when valid; raw 8-bit text (a header without an encoded word) from
// the charset of the mail's body; failing all that, '?' for what is invalid.
std::string DecodedText(std::string_view bytes, const std::string& charset,
                        const std::string& fallback_charset) {
  std::string text;
  if (!charset.empty() && ConvertToLocale(bytes, charset, &text)) return text;
  if (IsValidLocaleText(bytes)) return std::string(bytes);
  if (!fallback_charset.empty() && ConvertToLocale(bytes, fallback_charset, &text)) return text;
  return ValidLocaleText(bytes);
}

}  // namespace

std::string MailText(std::string_view bytes, const std::string& charset,
                     const std::string& fallback_charset) {
  std::string text = DecodedText(bytes, charset, fallback_charset);
  // A NUL ends the statement for some drivers, and no other control byte
  // but the line ends and the tab has a place in an SMS.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) {
                              const unsigned char byte = static_cast<unsigned char>(c);
                              return (byte < 0x20 && c != '\r' && c != '\n' && c != '\t') ||
                                     byte == 0x7F;
                            }),
             text.end());
  return text;
}

MailSms ComposeMailSms(const Pop3Message& mail, const BridgeSettings& settings) {
  const std::string body_charset = mail.GetBodyCharset();
  const std::string subject =
      MailText(mail.GetSubject(), mail.GetHeaderCharset("Subject", 0), body_charset);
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
  if (settings.use_email_address) {
    text += MailText(mail.GetFrom(), mail.GetHeaderCharset("From", 0), body_charset) + "\r";
  }
  if (settings.use_email_subject) {
    const bool before_prefix = prefix_at != std::string::npos && prefix_at > 0;
    text += (before_prefix ? subject.substr(0, prefix_at) : subject) + "\r";
  }
  if (settings.use_email_content) text += MailText(mail.GetBody(), body_charset, "");

  // The row's values go into a statement between single quotes.
  phone.erase(std::remove(phone.begin(), phone.end(), '\''), phone.end());
  text = ReplaceAll(text, "'", "\"");
  // Every line break becomes the marker, two in a row one, and the marker a
  // CR LF again. A lone LF stays as it is.
  text = ReplaceAll(text, "\r\n", kBreak);
  text = ReplaceAll(text, "\r", kBreak);
  text = ReplaceAll(text, "*#*#", kBreak);
  text = ReplaceAll(text, kBreak, "\r\n");
  return MailSms{phone, CutToByteWidth(text, kMaxMailTextBytes), subject};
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
  connection_.LimitSession(kBridgePollLimitMs);
  const Pop3Status connected = connection_.Connect(settings.pop3_server, settings.pop3_account,
                                                   settings.pop3_password, settings.pop3_port);
  if (!connected.ok()) {
    context.ShowStatus(kStatusPop3Unreachable);
    Pause(context, kBridgeFailurePauseMs);
    if (log != nullptr) {
      // The password never reaches the log.
      log->LogLine("Unable connect to POP3 server: %s, %s, %s, %d", settings.pop3_server.c_str(),
                   settings.pop3_account.c_str(), "****", settings.pop3_port);
      if (connected.no_connection()) log->LogLine("%s", connected.text().c_str());
    }
    return;
  }

  int count = 0;
  int size = 0;
  if (!connection_.Statistics(&count, &size).ok()) {
    FailEmailInformation(context);
    return;
  }
  if (log != nullptr) log->LogLine("Get %d emails!", count);
  context.ShowStatus(kStatusReadEmail);

  // Only mails that LIST listed have a size, and so a number the server
  // knows: a STAT count beyond them is not trusted.
  int listed = 0;
  if (count > 0) {
    if (!connection_.List().ok()) {
      FailEmailInformation(context);
      return;
    }
    listed = static_cast<int>(
        std::min<size_t>(connection_.message_sizes().size(), static_cast<size_t>(count)));
    if (listed < count && log != nullptr) {
      log->LogLine("LIST gave %d of %d emails; only those are read.", listed, count);
    }
  }
  // Highest number first; a mail that ended the previous session early
  // comes last, so that a mail the server cannot deliver does not keep every
  // mail behind it on the server too.
  std::vector<int> order;
  for (int number = listed; number >= 1; --number) order.push_back(number);
  if (broken_mail_.has_value() && broken_mail_->number <= listed &&
      connection_.message_sizes()[static_cast<size_t>(broken_mail_->number) - 1] ==
          broken_mail_->size) {
    std::stable_partition(order.begin(), order.end(),
                          [this](int number) { return number != broken_mail_->number; });
    if (log != nullptr) {
      log->LogLine("Email %d ended the last session early; it is read last.", broken_mail_->number);
    }
  }
  broken_mail_.reset();
  for (int number : order) {
    if (Stopped(context) || connection_.out_of_step()) break;
    if (connection_.SessionExpired()) {
      if (log != nullptr) {
        log->LogLine(
            "The poll took its %u s; the emails not taken stay on the server for the "
            "next poll.",
            kBridgePollLimitMs / 1000);
      }
      break;
    }
    ProcessMail(context, settings, number);
    if (connection_.out_of_step()) {
      broken_mail_ =
          BrokenMail{number, connection_.message_sizes()[static_cast<size_t>(number) - 1]};
    }
  }
  LogOutOfStep(context);
  // Also after a stop: QUIT makes the deletions of this session final.
  connection_.Disconnect();
  context.ShowStatus(kStatusIdle);
}

void EmailBridge::FailEmailInformation(const GatewayContext& context) {
  context.ShowStatus(kStatusEmailInfoError);
  Pause(context, kBridgeFailurePauseMs);
  if (context.log != nullptr) context.log->LogLine("Get email information error!");
  LogOutOfStep(context);
  connection_.Disconnect();
}

void EmailBridge::LogOutOfStep(const GatewayContext& context) {
  if (!connection_.out_of_step() || context.log == nullptr) return;
  context.log->LogLine(
      "POP3 session ended early: %s. The emails not taken stay on the server for the next poll.",
      EscapeForLog(connection_.session_error()).c_str());
}

void EmailBridge::ProcessMail(const GatewayContext& context, const BridgeSettings& settings,
                              int number) {
  LogFile* log = context.log;
  mail_.Clear();
  if (!connection_.Retrieve(number, &mail_).ok()) {
    if (log != nullptr) log->LogLine("Retrieve %d error!", number);
    return;
  }
  if (!mail_.whole() && log != nullptr) {
    uint32_t size = 0;
    connection_.GetMessageSize(number, &size);
    log->LogLine("Email %d has %u bytes; its first %zu bytes are read.", number, size,
                 mail_.text().size());
  }
  const MailSms sms = ComposeMailSms(mail_, settings);
  if (log != nullptr) {
    log->LogLine("Subject: %s Prefix:%s", EscapeForLog(sms.subject).c_str(),
                 EscapeForLog(settings.number_prefix).c_str());
  }
  const std::string statement = "INSERT INTO SMSOut(Phone, MsgBody, Status) VALUES('" + sms.phone +
                                "', '" + sms.text + "', 0)";
  if (log != nullptr) log->LogLine("%s", EscapeForLog(statement).c_str());
  try {
    context.database->ExecuteSql(statement);
  } catch (const DatabaseError& error) {
    if (log != nullptr) log->LogLine("Catch error %s", EscapeForLog(error.what()).c_str());
    // Left on the server, the mail is tried again by the next poll.
    return;
  }
  if (context.state != nullptr) context.state->mails_taken.fetch_add(1);
  for (int attempt = 0; attempt < kBridgeDeleteAttempts; ++attempt) {
    if (connection_.Delete(number).ok()) {
      if (log != nullptr) log->LogText("Email has been deleted!");
      return;
    }
    // Only a refusal is worth another try; a session out of step sends
    // nothing more.
    if (Stopped(context) || connection_.out_of_step()) return;
    Pause(context, kBridgeDeleteRetryMs);
  }
}

}  // namespace vexlo
