// SmsDevice: the calls of the modem that the pipelines make, and no more:
// sending, reading and deleting stored messages, and the readiness check.
// GsmSession implements it over the phone library; tests use a scripted one.
// Each call returns its GsmStatus (device/gammu_errors.h).
#ifndef VEXLO_DEVICE_SMS_DEVICE_H_
#define VEXLO_DEVICE_SMS_DEVICE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/gammu_errors.h"
#include "device/sms_text.h"

namespace vexlo {

// The outcome of a send.
struct SmsSendResult {
  GsmStatus status;
  // The network's reference (0..255) of every frame that it accepted, in the
  // order sent; -1 for a frame accepted without one named. After a failure,
  // those of the frames accepted before it.
  std::vector<int> references;
  // A failure of the modem's before any frame was handed to it (the session
  // not open, the SMS centre unreadable, the modem silent or refusing the
  // hand-over of the first frame): the message certainly never left, and
  // sending it again later sends it once. False for a failure that concerns
  // the message itself or came after a frame was handed over.
  bool never_left = false;
};

// A delivery status report (SMS-STATUS-REPORT) as the modem handed it over.
struct DeviceStatusReport {
  // TP-MR: the reference of the frame that asked for the report (0..255).
  int reference = 0;
  // TP-RA: the frame's recipient, as the network wrote it.
  std::string recipient;
  // TP-ST (3GPP TS 23.040 9.2.3.15): 0x00 delivered, 0x20..0x3F still
  // trying, 0x40.. failed.
  int status = 0;
  // TP-DT, the time of the status, in FormatReceiveTime's form and the
  // gateway's local time.
  std::string discharge_time;
};

// How the modem hands over delivery status reports.
enum class StatusReportRoute {
  // Stored in the message store that ReadNextSms walks and signalled with
  // "+CDSI: <mem>,<index>" (AT+CNMI=2,1,0,2,0).
  kStored,
  // Pushed unsolicited as "+CDS: <length>" and the PDU, never stored
  // (AT+CNMI=2,1,0,1,0); collected by TakePushedStatusReports.
  kPushed,
};

// Where a received text stands in a linked (concatenated) message.
struct SmsPart {
  // The message's reference, 8 or 16 bits as its header says.
  int reference = 0;
  bool reference16 = false;
  // 1-based; 1 <= number <= count, count >= 2.
  int number = 1;
  int count = 1;
};

class SmsDevice {
 public:
  // A stored message that the library could not read.
  struct UnreadableSms {
    // The library's location of the message.
    int location = 0;
    // The GSM_Error, and the library's text of it.
    int library_error = 0;
    std::string error_text;
  };

  virtual ~SmsDevice() = default;

  // Ok when the phone answers with an IMEI; otherwise kGsmNotConnected, or
  // kGsmAborted when the exit ended the query.
  virtual GsmStatus IsReady() = 0;

  // Sends `text` to `number`: the status, and the network's reference of
  // each frame. kGsmAborted when the exit ended the send before the modem had
  // the message.
  virtual SmsSendResult SendSms(std::string number, std::string text) = 0;
  // send_gap is also the pause after each outgoing row.
  virtual const SmsSendSettings& send_settings() const = 0;

  // Reads the next stored message into the rx fields: the first one when
  // `first` is 1, otherwise the one after the message last read. Ok, or the
  // failure (kGsmEmpty after the last message). Unreadable messages are
  // passed over and listed in unreadable_sms().
  virtual GsmStatus ReadNextSms(int first) = 0;
  // Deletes the message at `position` of `folder`; the message last read is
  // addressed by its rx_folder() and rx_location().
  virtual GsmStatus DeleteSms(int folder, int position) = 0;

  // The message last read; reset by every ReadNextSms.
  virtual const std::string& rx_number() const = 0;
  // The text, or kDataMessageText for binary content.
  virtual const std::string& rx_text() const = 0;
  // See FormatReceiveTime.
  virtual const std::string& rx_time() const = 0;
  virtual int32_t rx_folder() const = 0;
  // The position within its folder.
  virtual int32_t rx_location() const = 0;
  // 1 unread, 2 read, 3 unsent, 4 sent.
  virtual int32_t rx_state() const = 0;
  // The messages passed over as unreadable since the last ReadNextSms(1), in
  // the order met; each location once.
  virtual const std::vector<UnreadableSms>& unreadable_sms() const = 0;
  // The text of the message last read as UTF-16BE units, as the network
  // carried them (a part of a linked message may begin or end with half of a
  // pair); empty for binary content and status reports.
  virtual const std::string& rx_utf16() const = 0;
  // Set when the message last read is a text part of a linked message.
  virtual const std::optional<SmsPart>& rx_part() const = 0;
  // How many more messages the fullest of the device's message stores takes:
  // the number of free locations of the store that has the fewest.
  virtual GsmValue<int> FreeSmsLocations() = 0;
  // Set when the message last read is a status report; rx_number() is then
  // its recipient, rx_time() the network's time stamp, rx_text() empty. It
  // is deleted with DeleteSms like any stored message.
  virtual const std::optional<DeviceStatusReport>& rx_status_report() const = 0;

  // On: every frame of the later sends asks for a status report, and
  // ReadNextSms hands over the stored reports (rx_status_report) instead of
  // deleting them. Off, as a device starts: only the last frame asks when
  // send_settings().delivery_report says so, and stored reports are deleted
  // unread.
  virtual void set_status_reports(bool on) = 0;
  // Sets the modem up to deliver status reports along `route`: see
  // GsmSession. Ok, kGsmNotSupported when the modem refuses, or the failure
  // of the exchange.
  virtual GsmStatus EnableStatusReports(StatusReportRoute route) = 0;
  // The status reports that the modem pushed unsolicited (not stored) since
  // the last call, oldest first; the port is read for them first.
  virtual std::vector<DeviceStatusReport> TakePushedStatusReports() = 0;
};

}  // namespace vexlo

#endif  // VEXLO_DEVICE_SMS_DEVICE_H_
