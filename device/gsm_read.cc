// Reading and deleting the messages stored on the device.
#include <gammu.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "device/gsm_session.h"
#include "device/gsm_status_report.h"
#include "device/phone_log.h"
#include "device/sms_read_rules.h"
#include "platform/charset.h"

namespace vexlo {

namespace {

// The library's unicode text up to its end mark, or `capacity` bytes.
std::string_view LibraryUtf16Be(const unsigned char* text, size_t capacity) {
  size_t length = 0;
  while (length + 1 < capacity && (text[length] != 0 || text[length + 1] != 0)) length += 2;
  return std::string_view(reinterpret_cast<const char*>(text), length);
}

// `at`, a time in the zone it names, as the gateway's local time: the report
// script writes it beside the other times of the gateway's own. A time the
// calendar cannot hold is written as it came.
std::string LocalTimeText(const GSM_DateTime& at) {
  tm fields{};
  fields.tm_year = at.Year - 1900;
  fields.tm_mon = at.Month - 1;
  fields.tm_mday = at.Day;
  fields.tm_hour = at.Hour;
  fields.tm_min = at.Minute;
  fields.tm_sec = at.Second;
  const time_t utc = timegm(&fields) - at.Timezone;
  tm local{};
  if (at.Year == 0 || localtime_r(&utc, &local) == nullptr) {
    return FormatReceiveTime(at.Year, at.Month, at.Day, at.Hour, at.Minute, at.Second);
  }
  return FormatReceiveTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec);
}

// The place of a text in its linked message, from the header the library
// decoded; none for a message of one part or a header that contradicts
// itself.
std::optional<SmsPart> PartOf(const GSM_UDHHeader& udh) {
  if (udh.Type != UDH_ConcatenatedMessages && udh.Type != UDH_ConcatenatedMessages16bit) {
    return std::nullopt;
  }
  SmsPart part;
  part.reference16 = udh.Type == UDH_ConcatenatedMessages16bit;
  part.reference = part.reference16 ? udh.ID16bit : udh.ID8bit;
  part.number = udh.PartNumber;
  part.count = udh.AllParts;
  if (part.count < 2 || part.number < 1 || part.number > part.count || part.reference < 0) {
    return std::nullopt;
  }
  return part;
}

}  // namespace

DeviceStatusReport StatusReportOf(const GSM_SMSMessage& sms, std::string recipient) {
  DeviceStatusReport report;
  report.reference = sms.MessageReference;
  report.recipient = std::move(recipient);
  report.status = sms.DeliveryStatus;
  // The library keeps TP-DT in the SMSC time and TP-SCTS in DateTime.
  report.discharge_time = LocalTimeText(sms.SMSCTime);
  return report;
}

struct GsmSession::SmsReadRecord {
  // The library continues each read after the location this record holds;
  // only its first entry is used.
  GSM_MultiSMSMessage message;
  GSM_SMSFolders folders;
  // message.SMS[0] is a message the library returned.
  bool holds_message = false;
};

void GsmSession::SmsReadRecordDeleter::operator()(SmsReadRecord* record) const {
  std::default_delete<SmsReadRecord>()(record);
}

void GsmSession::ResetRxFields() {
  rx_number_.clear();
  rx_text_.clear();
  rx_utf16_.clear();
  rx_part_.reset();
  rx_time_ = kNoReceiveTime;
  rx_folder_ = 0;
  rx_location_ = 0;
  rx_state_ = 0;
  rx_status_report_.reset();
}

GsmStatus GsmSession::ReadNextSms(int first) {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (first == 1) unreadable_sms_.clear();
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  ResetRxFields();
  if (!sms_read_) sms_read_.reset(std::make_unique<SmsReadRecord>().release());
  SmsReadRecord& read = *sms_read_;
  GSM_StateMachine* sm = state_machine_.get();
  if (first == 1) {
    std::memset(&read.message, 0, sizeof(read.message));
    read.holds_message = false;
    const GsmStatus folders = GsmStatus::FromLibrary(GSM_GetSMSFolders(sm, &read.folders));
    if (!folders.ok()) return folders;
  }

  GSM_SMSMessage& sms = read.message.SMS[0];
  bool start = first == 1;
  while (true) {
    sms.Folder = 0;
    const int location_before = sms.Location;
    const GSM_Error error = GSM_GetNextSMS(sm, &read.message, start ? TRUE : FALSE);
    read.holds_message = error == ERR_NONE;
    start = false;
    if (error != ERR_NONE) {
      // The record keeps the location of the unreadable message, so the next
      // call goes on after it, as the library's own listing does.
      if (PassOverUnreadable(error, location_before, sms.Location)) continue;
      return GsmStatus::FromLibrary(error);
    }
    if (drop_status_reports_ != 1 || sms.PDU != SMS_Status_Report) break;
    // A delivery report is no message to store: drop it and read on.
    DeleteSms(sms.Folder, SmsPositionInFolder(sms.Location));
    if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  }

  rx_number_ = SenderText(sms.Number, sizeof(sms.Number));
  if (sms.PDU == SMS_Status_Report) {
    rx_status_report_ = StatusReportOf(sms, rx_number_);
  } else {
    const bool text = IsTextMessage(sms.UDH.Type, sms.Coding);
    rx_text_ = text ? FromUcs2(sms.Text, sizeof(sms.Text)) : kDataMessageText;
    if (text) rx_utf16_ = std::string(LibraryUtf16Be(sms.Text, sizeof(sms.Text)));
    rx_part_ = PartOf(sms.UDH);
    if (!text) rx_part_.reset();
  }
  const GSM_DateTime& stamp = sms.DateTime;
  rx_time_ =
      FormatReceiveTime(stamp.Year, stamp.Month, stamp.Day, stamp.Hour, stamp.Minute, stamp.Second);
  rx_folder_ = sms.Folder;
  rx_location_ = SmsPositionInFolder(sms.Location);
  rx_state_ = 5 - static_cast<int>(sms.State);
  return GsmStatus::Ok();
}

bool GsmSession::PassOverUnreadable(int library_error, int location_before, int location) {
  if (!IsUnreadableSmsError(library_error)) return false;
  // The library names the message it failed on by moving the record to it;
  // an error that leaves the record where it was is not about a message.
  if (location <= 0 || location == location_before) return false;
  if (unreadable_sms_.size() >= kMaxUnreadablePerRun) return false;
  for (const UnreadableSms& known : unreadable_sms_) {
    // Named a second time: the library is going round in circles.
    if (known.location == location) return false;
  }
  const char* text = GSM_ErrorString(static_cast<GSM_Error>(library_error));
  unreadable_sms_.push_back({location, library_error, text != nullptr ? text : ""});
  return true;
}

int GsmSession::LibraryLocation(int folder, int position) const {
  // The library numbers its flat memory its own way (Gammu 1.42: 100000
  // locations per folder for AT phones, folder x 10000 for the emulated
  // phone), so the message just read is deleted where the library said it
  // is; the 200-per-folder arithmetic would miss it.
  if (sms_read_ && sms_read_->holds_message) {
    const GSM_SMSMessage& last = sms_read_->message.SMS[0];
    if (last.Folder == folder && SmsPositionInFolder(last.Location) == position) {
      return last.Location;
    }
  }
  return FlatSmsLocation(folder, position);
}

GsmStatus GsmSession::DeleteSms(int folder, int position) {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  if (!IsValidSmsAddress(folder, position)) return GsmStatus::Error(kGsmInvalidLocation);
  GSM_SMSMessage sms;
  std::memset(&sms, 0, sizeof(sms));
  sms.Folder = 0;
  sms.Location = LibraryLocation(folder, position);
  return GsmStatus::FromLibrary(GSM_DeleteSMS(state_machine_.get(), &sms));
}

std::string GsmSession::FromUcs2(const unsigned char* text, size_t capacity) {
  return Utf16BeToLocale(LibraryUtf16Be(text, capacity));
}

std::string GsmSession::SenderText(const unsigned char* number, size_t capacity) const {
  const std::string_view sender = LibraryUtf16Be(number, capacity);
  // The emulated phone keeps its senders as text; every other phone hands
  // them over as the library decoded them from a PDU.
  if (IsEmulatedPhone()) return Utf16BeToLocale(sender);
  return Utf16BeToLocale(GsmAlphabetSender(sender));
}

}  // namespace vexlo
