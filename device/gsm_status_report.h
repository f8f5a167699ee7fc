// Status reports out of the library's message records.
#ifndef VEXLO_DEVICE_GSM_STATUS_REPORT_H_
#define VEXLO_DEVICE_GSM_STATUS_REPORT_H_

#include <gammu.h>

#include "device/sms_device.h"

namespace vexlo {

// The reference, recipient, status and discharge time of `sms`, a message
// that the library decoded as SMS_Status_Report.
DeviceStatusReport StatusReportOf(const GSM_SMSMessage& sms);

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GSM_STATUS_REPORT_H_
