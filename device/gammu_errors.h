// The gateway's result codes for device operations, the result of a device
// query that returns data, and the translation of the phone library's error
// codes.
#ifndef VEXLO_DEVICE_GAMMU_ERRORS_H_
#define VEXLO_DEVICE_GAMMU_ERRORS_H_

#include <utility>

namespace vexlo {

// Result codes of GsmSession operations: 1 for success, a negative value per
// class of failure.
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

// The result of a device query that returns data: its result code, and the
// data. Callers branch on ok() or code(); no separate last_result() check is
// needed to tell a failure from data.
template <typename T>
class GsmValue {
 public:
  static GsmValue Ok(T value) { return GsmValue(kGsmOk, std::move(value)); }
  static GsmValue Failed(int code) { return GsmValue(code, T()); }
  // A result code together with data, where a failure still has some (the
  // reply that a raw exchange read before its time ran out).
  GsmValue(int code, T value) : code_(code), value_(std::move(value)) {}

  bool ok() const { return code_ == kGsmOk; }
  int code() const { return code_; }
  // The data; T() (the empty text, 0) after a failure without data.
  const T& value() const { return value_; }

 private:
  int code_;
  T value_;
};

// Translates a GSM_Error value of the phone library into a result code; any
// error without a class of its own gives kGsmFailed.
int TranslateGammuError(int error);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GAMMU_ERRORS_H_
