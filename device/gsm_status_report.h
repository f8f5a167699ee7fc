// Status reports out of the library's message records.
#ifndef VEXLO_DEVICE_GSM_STATUS_REPORT_H_
#define VEXLO_DEVICE_GSM_STATUS_REPORT_H_

#include <gammu.h>

#include <string>

#include "device/sms_device.h"

namespace vexlo {

// The reference, status and discharge time of `sms`, a message that the
// library decoded as SMS_Status_Report, and its `recipient` as the session
// decodes a sender (GsmSession::SenderText).
DeviceStatusReport StatusReportOf(const GSM_SMSMessage& sms, std::string recipient);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GSM_STATUS_REPORT_H_
