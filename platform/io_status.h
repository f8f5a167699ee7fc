// The result of a call on the network: success, or the error number and one
// line that explains it. The number is an errno value, or one of the few
// numbers of the gateway's own below.
#ifndef VEXLO_PLATFORM_IO_STATUS_H_
#define VEXLO_PLATFORM_IO_STATUS_H_

#include <cerrno>
#include <string>
#include <utility>

namespace vexlo {

// The error number of a host name that cannot be resolved (the number that
// the POP3 client has always reported for it; diagnostic only).
inline constexpr int kSocketErrorInvalidArgument = 10022;

class IoStatus {
 public:
  // Success.
  IoStatus() = default;

  static IoStatus Ok() { return IoStatus(); }
  // `error` must not be 0.
  static IoStatus Error(int error, std::string text) {
    return IoStatus(error == 0 ? EIO : error, std::move(text));
  }
  static IoStatus TimedOut(std::string text) { return Error(ETIMEDOUT, std::move(text)); }
  static IoStatus Cancelled(std::string text) { return Error(ECANCELED, std::move(text)); }
  static IoStatus UnresolvedHost(std::string text) {
    return Error(kSocketErrorInvalidArgument, std::move(text));
  }

  bool ok() const { return error_ == 0; }
  bool timed_out() const { return error_ == ETIMEDOUT; }
  bool cancelled() const { return error_ == ECANCELED; }
  // 0 on success.
  int error() const { return error_; }
  // Empty on success.
  const std::string& text() const { return text_; }

 private:
  IoStatus(int error, std::string text) : error_(error), text_(std::move(text)) {}

  int error_ = 0;
  std::string text_;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_IO_STATUS_H_
