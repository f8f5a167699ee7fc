// GsmSession: the gateway's one wrapper around the Gammu phone library. It
// holds the connection settings, opens and closes the library's connection and
// answers the device queries of the gateway and the pipelines, each with its
// GsmStatus (device/gammu_errors.h).
#ifndef VEXLO_DEVICE_GSM_SESSION_H_
#define VEXLO_DEVICE_GSM_SESSION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "device/gammu_errors.h"
#include "device/gsm_names.h"
#include "device/sms_device.h"
#include "device/sms_read_rules.h"
#include "device/sms_text.h"

// The library's state machine; <gammu.h> stays out of this header.
typedef struct _GSM_StateMachine GSM_StateMachine;  // NOLINT(readability-identifier-naming)

namespace vexlo {

class Clock;
class PhoneLog;
struct GsmNotifications;

// Not thread safe: used by the worker thread, and by the window thread only at
// program end once the worker has finished.
class GsmSession : public SmsDevice {
 public:
  // Reply retries of every library request.
  static constexpr int kReplyRetries = 3;
  // Network registration after a PIN: this many answers, kNetworkWaitMs apart.
  static constexpr int kNetworkTries = 10;
  static constexpr uint32_t kNetworkWaitMs = 1000;
  // At most this many received messages are queued by the notification hook.
  static constexpr size_t kMaxQueuedMessages = 128;

  // `clock` must outlive the session. Device entries such as "com3" and the
  // library log VexloSMS.log live in `program_dir`.
  explicit GsmSession(Clock* clock, std::string program_dir = ".");
  // Closes an open connection.
  ~GsmSession() override;
  GsmSession(const GsmSession&) = delete;
  GsmSession& operator=(const GsmSession&) = delete;

  const GsmSettings& settings() const { return settings_; }
  // Takes effect with the next Connect.
  void set_settings(const GsmSettings& settings) { settings_ = settings; }

  // Opens the library connection with the current settings; closes an open one
  // first. A failed connect leaves the connection closed. A PIN that the SIM
  // refused is not entered again until pin_code changes: the connect then fails
  // with kGsmSecurity without entering it.
  GsmStatus Connect();
  // Closes the library connection if it is open and clears the notification
  // state. Ok when it was not open.
  GsmStatus Disconnect();

  // The identity queries. The manufacturer, upper case.
  GsmValue<std::string> GetManufacturer();
  // "%s %s" of the library's known-phone model name and the phone's own
  // model, upper case.
  GsmValue<std::string> GetModel();
  // The library's IMEI text, unchanged.
  GsmValue<std::string> GetImei();
  // Percent 0..100; kBatteryPoweredNoReading (101) on battery without a
  // reading, kNoBatteryReading (102) no usable reading (also for the modems of
  // HasNoBatteryReading, which are not asked), each with an ok status.
  GsmValue<int> GetBatteryLevel();
  // Percent from the strength in dBm (see SignalPercentFromDbm), or the
  // library's percent when the dBm value is unknown.
  GsmValue<int> GetSignalLevel();
  // Sets the SMS centre number (location 1).
  GsmStatus SetSmsc(const std::string& number);
  // Raw AT exchange on the library's own descriptor of the port, while the
  // library is idle. Waits on the port through the clock, up to `timeout_ms`
  // in all, for "OK", "ERROR" or `expected`; the reply read so far comes back
  // even when the time runs out (with kGsmTimeout) or the port hangs up. The
  // command's echo is removed. Fails with kGsmDeviceNotOpen where there is no
  // such descriptor (the emulated phone).
  GsmValue<std::string> SendAtCommand(const std::string& command, const std::string& expected,
                                      uint32_t timeout_ms);
  // Ok when the phone answers with an IMEI; otherwise kGsmNotConnected, or
  // kGsmAborted after AbortOperation.
  GsmStatus IsReady() override;
  // Library log level "textalldate" (on) or "nothing" (off), from now on and
  // for every later connection.
  void SetLogFormat(bool on);

  // Thread safe; the one call that another thread may make while the worker
  // uses the session. Ends the library's current wait for the device within
  // about half a second, with kGsmAborted, and makes every later library
  // request fail at once the same way: the exit calls it so that no stop
  // waits for a modem that does not answer. There is no way back.
  void AbortOperation();

  // The library's own connection-open flag.
  bool IsOpen() const;

  // The texts handed to the library by the last Connect.
  const std::string& device_name() const { return device_name_; }
  const std::string& connection_name() const { return connection_name_; }
  // The PIN that the SIM refused, if any.
  const std::optional<std::string>& refused_pin() const { return refused_pin_; }

  // Reply retries for later connects. A phone that stopped answering costs
  // each request (retries x the library's reply time-out) of real time; tests
  // of that case use 1.
  void TEST_set_reply_retries(int retries) { reply_retries_ = retries; }

  using StatusReportRoute = ::vexlo::StatusReportRoute;

  // Sets the modem up to deliver status reports along `route` with
  // AT+CNMI=<mode>,<mt>,<bm>,<ds>,<bfr> = 2,1,0,<ds>,0: the values the
  // library's AT driver itself picks from a modem's "AT+CNMI=?" ranges (mode 2
  // buffered while the link is busy, mt 1 store and signal "+CMTI", no cell
  // broadcast, ds 2 store and signal or 1 push, buffer kept), with ds chosen
  // here. The driver asks "AT+CNMI=?" when the hooks are installed, but the
  // session's configuration leaves its CNMI overrides at 0, which it takes
  // wherever the modem offers 0: it then sends no AT+CNMI setting at all, and
  // so this one goes out raw (SendAtCommand).
  //
  // Stored reports are read where the driver's message listing (AT+CMGL in
  // the "SM" store, then "ME") finds them; a modem that files them only in a
  // separate "SR" memory is not read there and needs kPushed. Pushed reports
  // need no AT+CNMA: the driver never selects the acknowledged service
  // (AT+CSMS=1), and it decodes each "+CDS:" itself and hands it to the
  // incoming-message hook. Ok, kGsmNotSupported when the modem refuses the
  // setting, or the failure of the exchange (kGsmDeviceNotOpen for the
  // emulated phone).
  GsmStatus EnableStatusReports(StatusReportRoute route) override;
  void set_status_reports(bool on) override {
    send_settings_.report_every_frame = on ? 1 : 0;
    drop_status_reports_ = on ? 0 : 1;
  }
  // Reads what the port holds (the reports may still wait there) and takes
  // the reports that the hook received as "+CDS:". The hook's queue holds
  // kMaxQueuedMessages notifications of all kinds; later ones are lost until
  // reports are taken, and Disconnect drops those not taken.
  std::vector<DeviceStatusReport> TakePushedStatusReports() override;

  // Notification state of the incoming-message and incoming-call hooks,
  // cleared by Disconnect. Received messages are read from the device's
  // storage instead; the hooks only keep the library from dropping them.
  size_t received_count() const;
  bool has_incoming_call() const;

 private:
  struct StateMachineDeleter {
    void operator()(GSM_StateMachine* state_machine) const;
  };

  GsmStatus EnterPinAndWaitForNetwork();
  void InstallHooks();
  void FindPortDescriptor(const std::set<int>& open_before);
  // The library's manufacturer and model texts, read once per connection.
  void LoadLibraryIdentity();
  // Whether the last Connect opened the library's emulated phone, whose
  // messages are stored decoded, not as PDUs.
  bool IsEmulatedPhone() const;

  Clock* const clock_;
  const std::string program_dir_;
  // Declared before the state machine: the library logs while it closes.
  std::unique_ptr<PhoneLog> phone_log_;
  std::unique_ptr<GSM_StateMachine, StateMachineDeleter> state_machine_;
  std::unique_ptr<GsmNotifications> notifications_;
  GsmSettings settings_;
  std::string device_name_;
  std::string connection_name_;
  // Real path of the opened serial device and the library's descriptor of it
  // (not owned); empty and -1 for the emulated phone.
  std::string port_path_;
  int port_fd_ = -1;
  std::optional<std::string> refused_pin_;
  std::string library_manufacturer_;
  std::string library_model_;
  int reply_retries_ = kReplyRetries;

  // Sending (gsm_send.cc).
 public:
  // Sends `text` to `number` and waits for the network's answer to every
  // frame. The result holds the reference of each frame that the network
  // accepted, and the status: kGsmDeviceNotOpen; kGsmEmpty for an empty
  // number or text; kGsmFailed, with nothing sent, for a text longer than
  // kMaxSmsTextUnits units or kMaxSmsPieces pieces, one not valid in the
  // locale charset, or a number too long for the library; kGsmTimeout for a
  // frame that got no answer, one that the modem would not take (a failed
  // hand-over), or a stop request while waiting; kGsmUnknownFrame when the
  // network refused a frame; kGsmAborted when AbortOperation ended the send
  // before any frame reached the modem (after that, an abort gives
  // kGsmTimeout). The first failing frame ends the send. A long text goes out
  // as one linked message when settings().concatenated is 1, otherwise as
  // independent SMS of kPlainPieceLength or kUnicodePieceLength units.
  SmsSendResult SendSms(std::string number, std::string text) override;
  // The library's send-status hook (installed at connect, beside the other
  // hooks): status 0 means the network accepted the frame under `reference`,
  // which the send in progress records.
  void OnSmsSendStatus(int status, int reference);

  SmsSendSettings& send_settings() { return send_settings_; }
  const SmsSendSettings& send_settings() const override { return send_settings_; }
  // SendSms stops waiting at once once `stop` is requested. Set on the
  // thread that uses the session.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

  // Uptime at which the last answer wait began; the next one starts a send
  // gap after it.
  uint32_t last_send_tick() const { return last_send_tick_; }

 private:
  // SendSms without the references.
  // *never_left as SmsSendResult::never_left.
  GsmStatus SendFrames(const std::string& number, const std::string& text, bool* never_left);
  // The answer wait after one frame was handed to the library (successfully
  // or not); the status of the network's answer.
  GsmStatus AwaitAnswer(bool handed_over);

  SmsSendSettings send_settings_;
  std::stop_token stop_;
  // GSM_Error of the network's answer to the frame in hand, set by the hook;
  // the library's time-out error while none came.
  int32_t send_status_ = 0;
  // The references that the hook recorded during the send in progress.
  std::vector<int> accepted_references_;
  uint32_t last_send_tick_ = 0;

  // Reading and deleting stored messages (gsm_read.cc).
 public:
  // Unreadable messages that one read run passes over at most; after them
  // the run ends with the library's error. A library that found nothing but
  // unreadable messages would otherwise walk its whole location space.
  static constexpr size_t kMaxUnreadablePerRun = kSmsFolderSize;

  // Reads the next stored message into the rx fields: the first one when
  // `first` is 1, otherwise the one after the message last read. Ok, or the
  // library's error (kGsmEmpty after the last message). While
  // drop_status_reports is 1, delivery status reports are deleted and skipped;
  // at 0 they are read, with rx_status_report() set.
  // A message that the library cannot decode (IsUnreadableSmsError, with the
  // library naming its location) is left where it is, recorded in
  // unreadable_sms() and passed over: the read goes on after it. Any other
  // error ends the read.
  GsmStatus ReadNextSms(int first) override;
  // Deletes the message at `position` (1..kSmsFolderSize) of `folder` (at
  // most kMaxSmsFolder; kGsmInvalidLocation otherwise). The message last read
  // is addressed as the library numbered it; any other by FlatSmsLocation.
  GsmStatus DeleteSms(int folder, int position) override;
  // The library's unicode text (UTF-16BE ended by two zero bytes, at most
  // `capacity` bytes) in the locale charset; characters it lacks become '?'.
  static std::string FromUcs2(const unsigned char* text, size_t capacity);

  // The message last read; reset by every ReadNextSms.
  const std::string& rx_number() const override { return rx_number_; }
  // The text, or kDataMessageText for binary content.
  const std::string& rx_text() const override { return rx_text_; }
  const std::string& rx_utf16() const override { return rx_utf16_; }
  const std::optional<SmsPart>& rx_part() const override { return rx_part_; }
  // From AT+CPMS? (the library's SMS status): SIM and phone store alike.
  GsmValue<int> FreeSmsLocations() override;
  // The registration (AT+CREG?) as DeviceInfo::network names it.
  GsmValue<std::string> GetRegistration();

  // Restarts the modem with the standard AT+CFUN=1,1, through the session
  // when it is open, otherwise on the port itself, opened afresh by the name
  // the last Connect used (a link such as com1 is followed again, so a USB
  // modem that came back under another device name is found). Ok on "OK";
  // kGsmNotSupported on "ERROR"; kGsmTimeout without an answer within
  // kResetReplyMs; kGsmDeviceNotOpen for a port that cannot be opened or for
  // the emulated phone.
  GsmStatus ResetModem();
  static constexpr uint32_t kResetReplyMs = 3000;
  // See FormatReceiveTime.
  const std::string& rx_time() const override { return rx_time_; }
  int32_t rx_folder() const override { return rx_folder_; }
  // The position within its folder (SmsPositionInFolder).
  int32_t rx_location() const override { return rx_location_; }
  // 1 unread, 2 read, 3 unsent, 4 sent.
  int32_t rx_state() const override { return rx_state_; }
  int32_t drop_status_reports() const { return drop_status_reports_; }
  void set_drop_status_reports(int32_t drop) { drop_status_reports_ = drop; }
  // The messages passed over as unreadable since the last ReadNextSms(1), in
  // the order met; each location once.
  const std::vector<UnreadableSms>& unreadable_sms() const override { return unreadable_sms_; }
  // With drop_status_reports 0, status reports are read like messages.
  const std::optional<DeviceStatusReport>& rx_status_report() const override {
    return rx_status_report_;
  }

 private:
  // The library's message record and folder list.
  struct SmsReadRecord;
  struct SmsReadRecordDeleter {
    void operator()(SmsReadRecord* record) const;
  };
  void ResetRxFields();
  // The location to hand the library for deleting folder/position.
  int LibraryLocation(int folder, int position) const;
  // Records the message at `location` as unreadable when `library_error`
  // from the read that moved the record from `location_before` to it is about
  // that message alone; false when the error must end the read.
  bool PassOverUnreadable(int library_error, int location_before, int location);
  // The sender of a message read, in the locale charset.
  std::string SenderText(const unsigned char* number, size_t capacity) const;

  std::unique_ptr<SmsReadRecord, SmsReadRecordDeleter> sms_read_;
  std::string rx_number_;
  std::string rx_text_;
  std::string rx_utf16_;
  std::optional<SmsPart> rx_part_;
  // The port's device name of the last Connect; empty for none or the
  // emulated phone.
  std::string reset_port_;
  std::string rx_time_ = kNoReceiveTime;
  int32_t rx_folder_ = 0;
  int32_t rx_location_ = 0;
  int32_t rx_state_ = 0;
  int32_t drop_status_reports_ = 1;
  std::optional<DeviceStatusReport> rx_status_report_;
  std::vector<UnreadableSms> unreadable_sms_;
};

}  // namespace vexlo

#endif  // VEXLO_DEVICE_GSM_SESSION_H_
