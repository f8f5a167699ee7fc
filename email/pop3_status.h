// The result of a call of the POP3 client: success, or the error number that
// the client reports, one line that explains it and, where a reply was at
// fault, that reply.
#ifndef VEXLO_EMAIL_POP3_STATUS_H_
#define VEXLO_EMAIL_POP3_STATUS_H_

#include <string>
#include <utility>

#include "platform/io_status.h"

namespace vexlo {

// Error numbers of the client (diagnostic only; the numbers the client has
// always reported). A failing socket call gives its errno instead.
inline constexpr int kPop3ErrorUnresolvedHost = kSocketErrorInvalidArgument;  // 10022
inline constexpr int kPop3ErrorTimedOut = 10060;
inline constexpr int kPop3ErrorNotOk = 10043;  // A reply without "+OK".

class Pop3Status {
 public:
  // Success.
  Pop3Status() = default;

  static Pop3Status Ok() { return Pop3Status(); }
  // No connection came about: a name that does not resolve, a refused
  // connect, a certificate that failed verification, an account that cannot
  // be sent. `text` is for the activity log.
  static Pop3Status NoConnection(int error, std::string text) {
    return Pop3Status(Kind::kNoConnection, error, std::move(text), {});
  }
  // The server answered "-ERR": `reply` is its status line. The session
  // stays in step.
  static Pop3Status Refused(std::string text, std::string reply) {
    return Pop3Status(Kind::kRefused, kPop3ErrorNotOk, std::move(text), std::move(reply));
  }
  // Every other failure: a reply that was late, cut off or no POP3 reply, a
  // socket error, a call that the session cannot make. `error` must not be 0.
  static Pop3Status Failed(int error, std::string text, std::string reply = {}) {
    return Pop3Status(Kind::kFailed, error, std::move(text), std::move(reply));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  bool no_connection() const { return kind_ == Kind::kNoConnection; }
  bool refused() const { return kind_ == Kind::kRefused; }
  // kPop3Error... or an errno; 0 on success.
  int error() const { return error_; }
  // Why the call failed, in one line; empty on success.
  const std::string& text() const { return text_; }
  // The reply that failed its status test or was cut off by a time-out, a
  // close or an error (at most kPop3MaxReplyBytes of it); empty where no
  // reply was at fault. Diagnostic only; may hold any byte.
  const std::string& reply() const { return reply_; }

  // The same failure with `reply` as its reply.
  Pop3Status WithReply(std::string reply) const {
    return Pop3Status(kind_, error_, text_, std::move(reply));
  }

 private:
  enum class Kind { kOk, kNoConnection, kRefused, kFailed };

  Pop3Status(Kind kind, int error, std::string text, std::string reply)
      : kind_(kind), error_(error), text_(std::move(text)), reply_(std::move(reply)) {}

  Kind kind_ = Kind::kOk;
  int error_ = 0;
  std::string text_;
  std::string reply_;
};

}  // namespace vexlo

#endif  // VEXLO_EMAIL_POP3_STATUS_H_
