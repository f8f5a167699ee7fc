/*
 * Maps the phone library's GSM_Error values onto the gateway's coarser result codes, and builds a
 * GsmStatus from a library return. FromLibrary keeps the raw GSM_Error next to the translated
 * code, so a caller can still tell apart errors that share a class.
 */
#include "device/gammu_errors.h"

#include <gammu.h>

namespace vexlo {

GsmStatus GsmStatus::FromLibrary(int library_error) {
  // Only ERR_NONE translates to kGsmOk, so a success never carries a library error and compares
  // equal to GsmStatus().
  const GsmResult code = TranslateGammuError(library_error);
  return code == kGsmOk ? GsmStatus() : GsmStatus(code, library_error);
}

// Several library errors share one code: a device that is missing, has no driver or fails to open
// becomes kGsmDeviceNotOpen, and a phone that is off reads as not connected.
GsmResult TranslateGammuError(int error) {
  switch (static_cast<GSM_Error>(error)) {
    case ERR_NONE:
      return kGsmOk;
    case ERR_DEVICEOPENERROR:
    case ERR_DEVICENOTEXIST:
    case ERR_DEVICENODRIVER:
    case ERR_DEVICENOTWORK:
      return kGsmDeviceNotOpen;
    case ERR_DEVICELOCKED:
    case ERR_DEVICEDTRRTSERROR:
    case ERR_DEVICECHANGESPEEDERROR:
    case ERR_DEVICEPARITYERROR:
    case ERR_UNKNOWNCONNECTIONTYPESTRING:
      return kGsmDeviceSetup;
    case ERR_SOURCENOTAVAILABLE:
      return kGsmNotAvailable;
    case ERR_NOTCONNECTED:
    case ERR_PHONEOFF:
      return kGsmNotConnected;
    case ERR_DEVICEWRITEERROR:
      return kGsmWriteError;
    case ERR_DEVICEREADERROR:
    case ERR_WRONGCRC:
      return kGsmReadError;
    case ERR_UNKNOWNMODELSTRING:
    case ERR_INSIDEPHONEMENU:
      return kGsmWrongModel;
    case ERR_DEVICEBUSY:
    case ERR_WORKINPROGRESS:
    case ERR_OTHERCONNECTIONREQUIRED:
      return kGsmBusy;
    case ERR_DEVICENOPERMISSION:
    case ERR_SECURITYERROR:
    case ERR_PERMISSION:
      return kGsmSecurity;
    case ERR_SHOULDBEFOLDER:
    case ERR_SHOULDBEFILE:
      return kGsmFolderOrFile;
    case ERR_INVALIDLOCATION:
      return kGsmInvalidLocation;
    case ERR_EMPTY:
      return kGsmEmpty;
    case ERR_EMPTYSMSC:
      return kGsmEmptySmsc;
    case ERR_FULL:
      return kGsmFull;
    case ERR_MOREMEMORY:
    case ERR_MEMORY:
      return kGsmMemory;
    case ERR_TIMEOUT:
      return kGsmTimeout;
    case ERR_FRAMENOTREQUESTED:
      return kGsmFrameNotRequested;
    case ERR_NOTSUPPORTED:
    case ERR_NOTIMPLEMENTED:
      return kGsmNotSupported;
    case ERR_UNKNOWNRESPONSE:
    case ERR_NEEDANOTHERANSWER:
    case ERR_INVALIDDATETIME:
    case ERR_INVALIDDATA:
      return kGsmUnknownResponse;
    case ERR_UNKNOWNFRAME:
    case ERR_UNKNOWN:
      return kGsmUnknownFrame;
    case ERR_CANTOPENFILE:
    case ERR_FILENOTSUPPORTED:
    case ERR_FILENOTEXIST:
      return kGsmFileError;
    case ERR_FILEALREADYEXIST:
      return kGsmFileExists;
    case ERR_ABORTED:
      return kGsmAborted;
    // Any value not listed here becomes the generic kGsmFailed; FromLibrary still keeps the
    // original number beside it.
    default:
      return kGsmFailed;
  }
}

}  // namespace vexlo
