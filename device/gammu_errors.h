// The gateway's result codes for device operations and their translation from
// the phone library's error codes.
#ifndef VEXLO_DEVICE_GAMMU_ERRORS_H_
#define VEXLO_DEVICE_GAMMU_ERRORS_H_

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
};

// Translates a GSM_Error value of the phone library into a result code; any
// error without a class of its own gives kGsmFailed.
int TranslateGammuError(int error);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GAMMU_ERRORS_H_
