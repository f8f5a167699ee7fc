// The e-mail to SMS bridge: each poll logs in to one POP3 mailbox, turns
// every mail into a row of the outgoing table (a phone number and a short
// text derived from the mail) and deletes the mail from the server. The
// outgoing pipeline then sends the rows like any other.
#ifndef VEXLO_PIPELINES_EMAIL_BRIDGE_H_
#define VEXLO_PIPELINES_EMAIL_BRIDGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "email/pop3_connection.h"
#include "email/pop3_message.h"

namespace vexlo {

class Clock;
struct GatewayConfig;
struct GatewayContext;

// The bridge's settings, taken as one consistent copy for each poll: the
// window thread may apply new ones meanwhile.
struct BridgeSettings {
  bool use_email_address = false;
  bool use_email_content = false;
  bool use_email_subject = true;
  std::string pop3_server;
  std::string pop3_account;
  std::string pop3_password;
  int pop3_port = 110;
  std::string default_number;
  std::string number_prefix;

  static BridgeSettings From(const GatewayConfig& config);
};

// What one mail becomes: the row's phone number and text, and the subject
// they were read from.
struct MailSms {
  std::string phone;
  std::string text;
  std::string subject;
};

// The most bytes of text that one mail gives.
inline constexpr size_t kMaxMailTextBytes = 230;
// The POP3 time-out per reply that the Gateway page sets when it is shown;
// until then the client's own 2000 ms hold.
inline constexpr uint32_t kBridgePop3TimeoutMs = 30000;
// The pause after a failed connect or STAT, and between DELE attempts.
inline constexpr uint32_t kBridgeFailurePauseMs = 3000;
inline constexpr uint32_t kBridgeDeleteRetryMs = 200;
inline constexpr int kBridgeDeleteAttempts = 5;
// The most time one poll takes from its connect on; then it ends with QUIT
// and leaves the mails not reached for the next poll. So no mail server holds
// the worker (no SMS goes out or comes in meanwhile) for longer.
inline constexpr uint32_t kBridgePollLimitMs = 120000;

// Mail text as the database takes it: converted from `charset` (from
// `fallback_charset` for raw 8-bit text that is not valid in the gateway's
// charset) when iconv knows it, every control byte but CR, LF and TAB
// dropped, and what is still not valid in the gateway's charset turned into
// '?'.
std::string MailText(std::string_view bytes, const std::string& charset,
                     const std::string& fallback_charset);

// From the start of `text`: decimal digits and '-', and a '+' only as the
// first character; the rest from the first other character on is dropped.
std::string LeadingPhoneNumber(std::string_view text);

// The phone number and the text of `mail`, from its subject, sender and body
// converted by MailText:
// - the number follows the first `number_prefix` in the subject (digits and
//   '-', a '+' only first; the '-' removed); without the prefix it is the
//   default number; an empty prefix reads the number from the subject's
//   start;
// - the text joins, as switched on, the From value, the subject (the part
//   before the prefix when the prefix is not at its start) and the body,
//   each of the first two followed by a line break;
// - single quotes are dropped from the number and become double quotes in
//   the text; every line break is CR LF, and two in a row become one;
// - the text is cut to kMaxMailTextBytes on a character boundary.
MailSms ComposeMailSms(const Pop3Message& mail, const BridgeSettings& settings);

class EmailBridge {
 public:
  // `clock` must outlive the bridge; every wait goes through it.
  explicit EmailBridge(Clock* clock);

  // One poll, on the worker thread. Does nothing without a server, an
  // account, and a default number or a prefix. Takes the mails that LIST
  // listed, highest number first (a mail that ended the previous session
  // early last). A mail whose row could not be inserted
  // stays on the server for the next poll. A session out of step (a reply
  // late, cut off, endless or not POP3), kBridgePollLimitMs passed, or a
  // stop request end the poll after the mail in hand; QUIT still tells the
  // server which mails were taken, the others wait for the next poll.
  void PollMailbox(const GatewayContext& context);

  // The idle time-out of every reply of the next polls; thread safe.
  void set_timeout_ms(uint32_t ms) { timeout_ms_.store(ms); }
  uint32_t timeout_ms() const { return timeout_ms_.load(); }

  // Thread safe, for the exit: a connect under way ends at once; a server
  // that stays silent is given up within half a second; one that answers
  // finishes the mail in hand and the QUIT that makes its deletions final.
  // Every later poll fails.
  void Abort() { connection_.Abort(); }

 private:
  void ProcessMail(const GatewayContext& context, const BridgeSettings& settings, int number);
  // STAT or LIST failed: the status, the pause and the log, then QUIT.
  void FailEmailInformation(const GatewayContext& context);
  void LogOutOfStep(const GatewayContext& context);

  // A mail during which the session went out of step, by its number and
  // listed size; the next poll reads it last.
  struct BrokenMail {
    int number = 0;
    uint32_t size = 0;
  };

  Clock* const clock_;
  std::atomic<uint32_t> timeout_ms_{kPop3DefaultTimeoutMs};
  std::optional<BrokenMail> broken_mail_;
  Pop3Connection connection_;
  // The mail most recently retrieved.
  Pop3Message mail_;
};

}  // namespace vexlo

#endif  // VEXLO_PIPELINES_EMAIL_BRIDGE_H_
