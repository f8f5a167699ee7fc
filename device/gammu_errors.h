// The gateway's result codes for device operations, the status that every
// device operation returns (with its data, for a query), and the translation
// of the phone library's error codes.
#ifndef VEXLO_DEVICE_GAMMU_ERRORS_H_
#define VEXLO_DEVICE_GAMMU_ERRORS_H_

#include <utility>

namespace vexlo {

// Result codes of device operations, as the gateway shows and logs them: 1 for
// success, a negative value per class of failure.
enum GsmResult : int {
  kGsmOk = 1,
  kGsmFailed = -1,
  kGsmDeviceNotOpen = -2,
  kGsmDeviceSetup = -3,
  kGsmNotAvailable = -4,
  kGsmNotConnected = -5,
  kGsmWriteError = -6,
  kGsmReadError = -7,
  kGsmWrongModel = -8,
  kGsmBusy = -9,
  kGsmSecurity = -10,
  kGsmFolderOrFile = -12,
  kGsmInvalidLocation = -13,
  kGsmEmpty = -14,
  kGsmEmptySmsc = -19,
  kGsmFull = -25,
  kGsmMemory = -26,
  kGsmTimeout = -35,
  kGsmNoNetwork = -38,
  kGsmFrameNotRequested = -39,
  kGsmNotSupported = -40,
  kGsmUnknownResponse = -41,
  kGsmUnknownFrame = -42,
  kGsmFileError = -47,
  kGsmFileExists = -48,
  // The exit aborted the library's wait (GsmSession::AbortOperation). Treated
  // like a stop request: nothing further is sent, read or retried.
  kGsmAborted = -49,
};

// The outcome of a device operation: kGsmOk or the failure's result code,
// and for a failure that the phone library reported, its GSM_Error (the
// detail that the code's class does not tell). Cheap to copy.
class GsmStatus {
 public:
  // Success.
  GsmStatus() = default;
  static GsmStatus Ok() { return GsmStatus(); }
  // A failure with result code `code` (not kGsmOk): one of the gateway's own
  // (library_error 0), or one that stands for the library's `library_error`
  // in a class of its own choosing (a refused hand-over is a time-out).
  static GsmStatus Error(GsmResult code, int library_error = 0) {
    return GsmStatus(code, library_error);
  }
  // The outcome of a library call that returned `library_error` (a
  // GSM_Error): success for ERR_NONE, otherwise its translation.
  static GsmStatus FromLibrary(int library_error);

  bool ok() const { return code_ == kGsmOk; }
  // The result code that the gateway shows and logs.
  GsmResult code() const { return code_; }
  // The library's GSM_Error behind a failure; 0 (ERR_NONE's place) when the
  // gateway failed on its own or the call succeeded.
  int library_error() const { return library_error_; }

  bool IsEmpty() const { return code_ == kGsmEmpty; }
  bool IsTimeout() const { return code_ == kGsmTimeout; }
  bool IsAborted() const { return code_ == kGsmAborted; }
  bool IsSecurity() const { return code_ == kGsmSecurity; }
  bool IsDeviceNotOpen() const { return code_ == kGsmDeviceNotOpen; }

  bool operator==(const GsmStatus&) const = default;

 private:
  GsmStatus(GsmResult code, int library_error) : code_(code), library_error_(library_error) {}

  GsmResult code_ = kGsmOk;
  int library_error_ = 0;
};

// The outcome of a device operation that returns data: its status, and the
// data. Callers branch on ok() or status(); there is no second place to look
// for the result.
template <typename T>
class GsmValue {
 public:
  // Success with `value`.
  GsmValue(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // A failure without data: value() is T() (the empty text, 0).
  GsmValue(GsmStatus status) : status_(status) {}  // NOLINT(google-explicit-constructor)
  // A status together with data, where a failure still has some (the reply
  // that a raw exchange read before its time ran out).
  GsmValue(GsmStatus status, T value) : status_(status), value_(std::move(value)) {}
  // A bare result code would pass for data where T is a number.
  GsmValue(GsmResult) = delete;

  bool ok() const { return status_.ok(); }
  const GsmStatus& status() const { return status_; }
  // The data; T() after a failure without data.
  const T& value() const { return value_; }

 private:
  GsmStatus status_;
  T value_{};
};

// Translates a GSM_Error value of the phone library into a result code; any
// error without a class of its own gives kGsmFailed.
GsmResult TranslateGammuError(int error);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GAMMU_ERRORS_H_
