#include "device/gsm_session.h"

#include <fcntl.h>
#include <gammu.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "device/gsm_status_report.h"
#include "device/gsm_values.h"
#include "device/phone_log.h"
#include "gateway/log_file.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/port_descriptor.h"

namespace vexlo {

struct GsmNotifications {
  std::deque<GSM_SMSMessage> received;
  std::optional<GSM_Call> first_call;
  GSM_SMSMemoryStatus sim_status{};
};

namespace {

constexpr char kEmulatedModel[] = "dummy";
constexpr char kEmulatedConnection[] = "none";
constexpr size_t kRawReadSize = 255;
// The wait for the modem's answer to a setting.
constexpr uint32_t kSetupReplyMs = 5000;
// Reads of the port at most for what waits there (pushed status reports, or
// unasked words before a raw command): a modem that never stops talking must
// not hold the caller.
constexpr int kMaxPortReads = 64;

void OnLibraryLog(const char* text, void* data) {
  if (text != nullptr) static_cast<PhoneLog*>(data)->Append(text);
}

void OnSendStatus(GSM_StateMachine*, int status, int reference, void* data) {
  static_cast<GsmSession*>(data)->OnSmsSendStatus(status, reference);
}

void OnIncomingSms(GSM_StateMachine*, GSM_SMSMessage* sms, void* data) {
  auto* notifications = static_cast<GsmNotifications*>(data);
  if (sms != nullptr && notifications->received.size() < GsmSession::kMaxQueuedMessages) {
    notifications->received.push_back(*sms);
  }
}

void OnIncomingCall(GSM_StateMachine*, GSM_Call* call, void* data) {
  auto* notifications = static_cast<GsmNotifications*>(data);
  if (call != nullptr && !notifications->first_call) notifications->first_call = *call;
}

// Config texts are owned by the library, which frees them with free().
void ReplaceConfigText(char** field, const std::string& value) {
  free(*field);
  *field = strdup(value.c_str());
}

bool IsDirectory(const std::string& path) {
  struct stat entry {};
  return stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

// Reads what is waiting on a non-blocking or blocking descriptor, without
// waiting; 0 when nothing is there.
ssize_t ReadWaiting(int fd, char* buffer, size_t size) {
  pollfd request{fd, POLLIN, 0};
  if (poll(&request, 1, 0) <= 0 || (request.revents & POLLIN) == 0) return 0;
  ssize_t got = read(fd, buffer, size);
  return got > 0 ? got : 0;
}

// Keeps the library from logging while it exists: the frames of a security
// code entry carry the code. The level comes back from the configuration
// entry, which SetLogFormat keeps.
class QuietLibraryLog {
 public:
  explicit QuietLibraryLog(GSM_StateMachine* state_machine)
      : state_machine_(state_machine), debug_(GSM_GetDebug(state_machine)) {
    GSM_SetDebugLevel("nothing", debug_);
  }
  ~QuietLibraryLog() { GSM_SetDebugLevel(GSM_GetConfig(state_machine_, 0)->DebugLevel, debug_); }
  QuietLibraryLog(const QuietLibraryLog&) = delete;
  QuietLibraryLog& operator=(const QuietLibraryLog&) = delete;

 private:
  GSM_StateMachine* const state_machine_;
  GSM_Debug_Info* const debug_;
};

}  // namespace

void GsmSession::StateMachineDeleter::operator()(GSM_StateMachine* state_machine) const {
  GSM_FreeStateMachine(state_machine);
}

GsmSession::GsmSession(Clock* clock, std::string program_dir)
    : clock_(clock),
      program_dir_(program_dir.empty() ? std::string(".") : std::move(program_dir)),
      phone_log_(
          std::make_unique<PhoneLog>(clock, program_dir_ + "/" + kPhoneLogFileName, kLogKey)),
      state_machine_(GSM_AllocStateMachine()),
      notifications_(std::make_unique<GsmNotifications>()) {
  if (!state_machine_) return;
  // The one configuration entry; device and connection are set by Connect.
  GSM_Config* config = GSM_GetConfig(state_machine_.get(), 0);
  config->Model[0] = '\0';
  std::snprintf(config->DebugLevel, sizeof(config->DebugLevel), "%s", "nothing");
  ReplaceConfigText(&config->Device, "");
  ReplaceConfigText(&config->Connection, "");
  // The library's output reaches VexloSMS.log through PhoneLog only: given a
  // file name, the library would open (and truncate) that file itself.
  free(config->DebugFile);
  config->DebugFile = nullptr;
  config->UseGlobalDebugFile = FALSE;
  config->SyncTime = FALSE;
  config->LockDevice = FALSE;
  config->StartInfo = FALSE;
  GSM_SetConfigNum(state_machine_.get(), 1);
}

GsmSession::~GsmSession() {
  if (IsOpen()) Disconnect();
}

bool GsmSession::IsOpen() const { return state_machine_ && GSM_IsConnected(state_machine_.get()); }

bool GsmSession::IsEmulatedPhone() const { return connection_name_ == kEmulatedConnection; }

GsmStatus GsmSession::Connect() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (IsOpen()) Disconnect();
  if (!state_machine_) return GsmStatus::Error(kGsmFailed);
  if (refused_pin_ && *refused_pin_ != settings_.pin_code) refused_pin_.reset();
  // Also a late echo of an entry, read with another reply, shows no code.
  phone_log_->set_secrets({settings_.pin_code});

  std::string device = device_name_;
  std::string connection;
  const GsmStatus derived = DeriveConnectionNames(settings_, &device, &connection);
  if (!derived.ok()) return derived;

  std::string model;
  port_path_.clear();
  reset_port_.clear();
  port_fd_ = -1;
  if (settings_.connection_kind == kConnectionSerial) {
    device = ResolveDeviceName(program_dir_, device);
    if (IsDirectory(device)) {
      // A phone without hardware: the library's emulated phone on that directory.
      device = RealPath(device);
      model = kEmulatedModel;
      connection = kEmulatedConnection;
    } else {
      port_path_ = RealPath(device);
      reset_port_ = device;
    }
  }
  device_name_ = device;
  connection_name_ = connection;
  library_manufacturer_.clear();
  library_model_.clear();

  GSM_StateMachine* sm = state_machine_.get();
  GSM_Config* config = GSM_GetConfig(sm, 0);
  std::snprintf(config->Model, sizeof(config->Model), "%s", model.c_str());
  ReplaceConfigText(&config->Device, device_name_);
  ReplaceConfigText(&config->Connection, connection_name_);

  const std::set<int> open_before = DescriptorsOpenOn(port_path_);
  GSM_Error error = GSM_InitConnection_Log(sm, reply_retries_, &OnLibraryLog, phone_log_.get());
  if (error != ERR_NONE) {
    // A half-open connection would keep the port open (and exclusive).
    GSM_TerminateConnection(sm);
    return GsmStatus::FromLibrary(error);
  }
  FindPortDescriptor(open_before);

  if (!settings_.pin_code.empty()) {
    const GsmStatus entered = EnterPinAndWaitForNetwork();
    if (!entered.ok()) {
      // A failed connect leaves the session closed: an open connection would
      // pass the device check and count as a working device.
      GSM_TerminateConnection(sm);
      port_fd_ = -1;
      return entered;
    }
  }
  InstallHooks();
  return GsmStatus::Ok();
}

GsmStatus GsmSession::EnterPinAndWaitForNetwork() {
  GSM_StateMachine* sm = state_machine_.get();
  GSM_SecurityCodeType status = SEC_None;
  // A phone that cannot tell its security status is taken to need no code.
  GSM_GetSecurityStatus(sm, &status);
  if (status == SEC_None) return GsmStatus::Ok();
  // Only a PIN is ever entered: the same code entered where the SIM asks for
  // its PUK would count against the PUK, and a refused PIN is never retried
  // on its own, since each wrong entry brings the SIM closer to being locked.
  if (status != SEC_Pin || refused_pin_) return GsmStatus::Error(kGsmSecurity);

  GSM_SecurityCode code{};
  code.Type = SEC_Pin;
  std::snprintf(code.Code, sizeof(code.Code), "%s", settings_.pin_code.c_str());
  GSM_Error entered;
  GSM_SecurityCodeType after = SEC_None;
  GSM_Error asked;
  {
    // The status question after the entry stays quiet too: a late echo of
    // the entry is read with its reply.
    if (std::strcmp(GSM_GetConfig(sm, 0)->DebugLevel, "nothing") != 0) {
      phone_log_->Append("Entering the security code (not logged)\n");
    }
    const QuietLibraryLog quiet(sm);
    entered = GSM_EnterSecurityCode(sm, &code);
    asked = GSM_GetSecurityStatus(sm, &after);
  }
  std::memset(code.Code, 0, sizeof(code.Code));
  // The SIM refused it when it said so, or when it still asks for a code.
  if (entered == ERR_SECURITYERROR || (asked == ERR_NONE && after != SEC_None)) {
    refused_pin_ = settings_.pin_code;
    return entered == ERR_SECURITYERROR ? GsmStatus::FromLibrary(entered)
                                        : GsmStatus::Error(kGsmSecurity);
  }

  for (int attempt = 0; attempt < kNetworkTries; ++attempt) {
    GSM_NetworkInfo network;
    std::memset(&network, 0, sizeof(network));
    GSM_GetNetworkInfo(sm, &network);
    if (network.NetworkCode[0] != '\0') return GsmStatus::Ok();
    phone_log_->Flush();
    clock_->SleepMs(kNetworkWaitMs);
  }
  return GsmStatus::Error(kGsmNoNetwork);
}

void GsmSession::InstallHooks() {
  GSM_StateMachine* sm = state_machine_.get();
  GsmNotifications* notifications = notifications_.get();
  GSM_SetSendSMSStatusCallback(sm, &OnSendStatus, this);
  GSM_SetIncomingSMSCallback(sm, &OnIncomingSms, notifications);
  GSM_SetIncomingCallCallback(sm, &OnIncomingCall, notifications);
  GSM_SetIncomingSMS(sm, TRUE);
  GSM_SetIncomingCall(sm, TRUE);
  GSM_GetSMSStatus(sm, &notifications->sim_status);
}

void GsmSession::FindPortDescriptor(const std::set<int>& open_before) {
  port_fd_ = -1;
  if (port_path_.empty()) return;
  // The descriptor that the connect opened is the library's; others on the
  // same device (a simulator holding its pseudo-terminal) are not.
  for (int fd : DescriptorsOpenOn(port_path_)) {
    if (!open_before.contains(fd)) port_fd_ = fd;
  }
}

GsmStatus GsmSession::Disconnect() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  *notifications_ = GsmNotifications();
  port_fd_ = -1;
  library_manufacturer_.clear();
  library_model_.clear();
  if (!IsOpen()) return GsmStatus::Ok();
  return GsmStatus::FromLibrary(GSM_TerminateConnection(state_machine_.get()));
}

GsmValue<std::string> GsmSession::GetManufacturer() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  char text[GSM_MAX_MANUFACTURER_LENGTH + 1] = {};
  const GsmStatus status = GsmStatus::FromLibrary(GSM_GetManufacturer(state_machine_.get(), text));
  if (!status.ok()) return status;
  library_manufacturer_ = text;
  return NormalizeIdentity(text);
}

GsmValue<std::string> GsmSession::GetModel() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  char text[GSM_MAX_MODEL_LENGTH + 1] = {};
  const GsmStatus status = GsmStatus::FromLibrary(GSM_GetModel(state_machine_.get(), text));
  if (!status.ok()) return status;
  const GSM_PhoneModel* known = GSM_GetModelInfo(state_machine_.get());
  const char* known_name = known != nullptr && known->model != nullptr ? known->model : "";
  library_model_ = std::string(known_name) + " " + text;
  return NormalizeIdentity(library_model_);
}

GsmValue<std::string> GsmSession::GetImei() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  char text[GSM_MAX_IMEI_LENGTH + 1] = {};
  const GsmStatus status = GsmStatus::FromLibrary(GSM_GetIMEI(state_machine_.get(), text));
  if (!status.ok()) return status;
  return std::string(text);
}

void GsmSession::LoadLibraryIdentity() {
  GSM_StateMachine* sm = state_machine_.get();
  if (library_manufacturer_.empty()) {
    char text[GSM_MAX_MANUFACTURER_LENGTH + 1] = {};
    if (GSM_GetManufacturer(sm, text) == ERR_NONE) library_manufacturer_ = text;
  }
  if (library_model_.empty()) {
    char text[GSM_MAX_MODEL_LENGTH + 1] = {};
    if (GSM_GetModel(sm, text) == ERR_NONE) {
      const GSM_PhoneModel* known = GSM_GetModelInfo(sm);
      library_model_ =
          std::string(known != nullptr && known->model != nullptr ? known->model : "") + " " + text;
    }
  }
}

GsmValue<int> GsmSession::GetBatteryLevel() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  LoadLibraryIdentity();
  if (HasNoBatteryReading(library_manufacturer_, library_model_)) return kNoBatteryReading;
  GSM_BatteryCharge battery;
  std::memset(&battery, 0, sizeof(battery));
  const GsmStatus status =
      GsmStatus::FromLibrary(GSM_GetBatteryCharge(state_machine_.get(), &battery));
  if (!status.ok()) return status;
  if (battery.BatteryPercent != 0) return battery.BatteryPercent;
  return battery.ChargeState == GSM_BatteryPowered ? kBatteryPoweredNoReading : kNoBatteryReading;
}

GsmValue<int> GsmSession::GetSignalLevel() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  GSM_SignalQuality signal;
  std::memset(&signal, 0, sizeof(signal));
  const GsmStatus status =
      GsmStatus::FromLibrary(GSM_GetSignalQuality(state_machine_.get(), &signal));
  if (!status.ok()) return status;
  if (signal.SignalStrength != -1) return SignalPercentFromDbm(signal.SignalStrength);
  return signal.SignalPercent;
}

GsmStatus GsmSession::ResetModem() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  constexpr char kReset[] = "AT+CFUN=1,1\r";
  if (IsOpen()) {
    const GsmValue<std::string> reply = SendAtCommand(kReset, "", kResetReplyMs);
    if (!reply.ok()) return reply.status();
    if (reply.value().find("ERROR") != std::string::npos) {
      return GsmStatus::Error(kGsmNotSupported);
    }
    return GsmStatus::Ok();
  }
  if (reset_port_.empty()) return GsmStatus::Error(kGsmDeviceNotOpen);
  const FileDescriptor port(open(reset_port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port.valid()) return GsmStatus::Error(kGsmDeviceNotOpen);
  termios line{};
  if (tcgetattr(port.get(), &line) == 0) {
    cfmakeraw(&line);
    tcsetattr(port.get(), TCSANOW, &line);
  }
  if (!WriteAll(port.get(), kReset)) return GsmStatus::Error(kGsmWriteError);
  // Bounded by the time and by the size of what is read: a modem that
  // chatters without end cannot hold the worker.
  constexpr size_t kMaxReply = 512;
  const uint32_t deadline = clock_->UptimeMs() + kResetReplyMs;
  std::string reply;
  while (reply.size() < kMaxReply) {
    const uint32_t left = MsUntil(clock_, deadline);
    if (left == 0) break;
    pollfd readable{port.get(), POLLIN, 0};
    if (clock_->WaitForDescriptors(&readable, 1, left) <= 0) break;
    char chunk[64];
    const ssize_t got = read(port.get(), chunk, sizeof(chunk));
    if (got <= 0) break;
    reply.append(chunk, static_cast<size_t>(got));
    if (reply.find("ERROR") != std::string::npos) return GsmStatus::Error(kGsmNotSupported);
    if (reply.find("OK") != std::string::npos) return GsmStatus::Ok();
  }
  return GsmStatus::Error(kGsmTimeout);
}

GsmValue<std::string> GsmSession::GetRegistration() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  GSM_NetworkInfo network;
  std::memset(&network, 0, sizeof(network));
  const GsmStatus status =
      GsmStatus::FromLibrary(GSM_GetNetworkInfo(state_machine_.get(), &network));
  if (!status.ok()) return status;
  switch (network.State) {
    case GSM_HomeNetwork:
      return std::string("home");
    case GSM_RoamingNetwork:
      return std::string("roaming");
    case GSM_RequestingNetwork:
      return std::string("searching");
    case GSM_RegistrationDenied:
      return std::string("denied");
    case GSM_NoNetwork:
      return std::string("none");
    default:
      return std::string("unknown");
  }
}

GsmValue<int> GsmSession::FreeSmsLocations() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  GSM_SMSMemoryStatus memory;
  std::memset(&memory, 0, sizeof(memory));
  const GsmStatus status = GsmStatus::FromLibrary(GSM_GetSMSStatus(state_machine_.get(), &memory));
  if (!status.ok()) return status;
  // A store of size 0 is one the device does not have.
  std::optional<int> fewest;
  for (const auto& [used, size] :
       {std::pair{memory.SIMUsed, memory.SIMSize}, std::pair{memory.PhoneUsed, memory.PhoneSize}}) {
    if (size > 0) fewest = std::min(fewest.value_or(size), std::max(size - used, 0));
  }
  if (!fewest) return GsmStatus::Error(kGsmNotSupported);
  return *fewest;
}

GsmStatus GsmSession::SetSmsc(const std::string& number) {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  if (number.empty()) return GsmStatus::Error(kGsmEmpty);
  GSM_SMSC smsc;
  std::memset(&smsc, 0, sizeof(smsc));
  smsc.Location = 1;
  const GsmStatus read = GsmStatus::FromLibrary(GSM_GetSMSC(state_machine_.get(), &smsc));
  if (!read.ok()) return read;
  std::memset(smsc.Number, 0, sizeof(smsc.Number));
  EncodeUnicode(smsc.Number, number.c_str(),
                std::min<size_t>(number.size(), GSM_MAX_NUMBER_LENGTH));
  return GsmStatus::FromLibrary(GSM_SetSMSC(state_machine_.get(), &smsc));
}

GsmValue<std::string> GsmSession::SendAtCommand(const std::string& command,
                                                const std::string& expected, uint32_t timeout_ms) {
  if (!IsOpen()) return GsmStatus::Error(kGsmDeviceNotOpen);
  if (command.empty()) return GsmStatus::Error(kGsmEmpty);
  if (!IsDescriptorOpenOn(port_fd_, port_path_)) return GsmStatus::Error(kGsmDeviceNotOpen);

  char buffer[kRawReadSize];
  // Whatever the phone said unasked is not the answer.
  for (int read = 0; read < kMaxPortReads && ReadWaiting(port_fd_, buffer, sizeof(buffer)) > 0;
       ++read) {
  }
  ssize_t written = write(port_fd_, command.data(), command.size());
  if (written < static_cast<ssize_t>(command.size())) return GsmStatus::Error(kGsmWriteError);

  std::string reply;
  bool answered = false;
  const uint32_t deadline = clock_->UptimeMs() + timeout_ms;
  while (true) {
    const uint32_t left = MsUntil(clock_, deadline);
    if (left == 0) break;
    pollfd port{port_fd_, POLLIN, 0};
    // An error of the wait ends it like the time-out: the reply so far counts.
    if (clock_->WaitForDescriptors(&port, 1, left) <= 0) break;
    ssize_t got = ReadWaiting(port_fd_, buffer, sizeof(buffer));
    // Ready without data: the port hung up or failed, and no reply will come.
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
    if (reply.find("OK") != std::string::npos || reply.find("ERROR") != std::string::npos ||
        (!expected.empty() && reply.find(expected) != std::string::npos)) {
      answered = true;
      break;
    }
  }
  EraseAll(&reply, command);
  return {answered ? GsmStatus::Ok() : GsmStatus::Error(kGsmTimeout), std::move(reply)};
}

GsmStatus GsmSession::IsReady() {
  const GsmValue<std::string> imei = GetImei();
  if (imei.ok() && !imei.value().empty()) return GsmStatus::Ok();
  // An aborted query tells nothing about the device.
  if (imei.status().IsAborted()) return imei.status();
  return GsmStatus::Error(kGsmNotConnected);
}

void GsmSession::AbortOperation() {
  if (state_machine_) GSM_AbortOperation(state_machine_.get());
}

void GsmSession::SetLogFormat(bool on) {
  if (!state_machine_) return;
  const char* level = on ? "textalldate" : "nothing";
  GSM_Config* config = GSM_GetConfig(state_machine_.get(), 0);
  std::snprintf(config->DebugLevel, sizeof(config->DebugLevel), "%s", level);
  // The open connection's log follows at once; later connects take the level
  // from the configuration entry.
  GSM_Debug_Info* debug = GSM_GetDebug(state_machine_.get());
  GSM_SetDebugGlobal(FALSE, debug);
  GSM_SetDebugFunction(&OnLibraryLog, phone_log_.get(), debug);
  GSM_SetDebugLevel(level, debug);
  phone_log_->Reset();
}

void GsmSession::OnSmsSendStatus(int status, int reference) {
  send_status_ = status == 0 ? ERR_NONE : ERR_UNKNOWN;
  if (status == 0) accepted_references_.push_back(reference);
}

GsmStatus GsmSession::EnableStatusReports(StatusReportRoute route) {
  const PhoneLog::Batch log_batch(phone_log_.get());
  const char* command =
      route == StatusReportRoute::kStored ? "AT+CNMI=2,1,0,2,0\r" : "AT+CNMI=2,1,0,1,0\r";
  const GsmValue<std::string> reply = SendAtCommand(command, "", kSetupReplyMs);
  if (!reply.ok()) return reply.status();
  // SendAtCommand ends at "ERROR" too, and so at "+CMS ERROR: ...".
  if (reply.value().find("ERROR") != std::string::npos) {
    return GsmStatus::Error(kGsmNotSupported);
  }
  return GsmStatus::Ok();
}

std::vector<DeviceStatusReport> GsmSession::TakePushedStatusReports() {
  const PhoneLog::Batch log_batch(phone_log_.get());
  if (IsOpen() && IsDescriptorOpenOn(port_fd_, port_path_)) {
    for (int read = 0; read < kMaxPortReads; ++read) {
      pollfd port{port_fd_, POLLIN, 0};
      if (poll(&port, 1, 0) <= 0) break;
      GSM_ReadDevice(state_machine_.get(), FALSE);
    }
  }
  std::vector<DeviceStatusReport> reports;
  std::deque<GSM_SMSMessage>& received = notifications_->received;
  // A pushed report arrives decoded and has no location; "+CDSI" and "+CMTI"
  // signals carry only the location of a stored message.
  auto pushed = [](const GSM_SMSMessage& sms) {
    return sms.PDU == SMS_Status_Report && sms.Location == 0;
  };
  for (const GSM_SMSMessage& sms : received) {
    if (pushed(sms)) {
      reports.push_back(StatusReportOf(sms, SenderText(sms.Number, sizeof(sms.Number))));
    }
  }
  std::erase_if(received, pushed);
  return reports;
}

size_t GsmSession::received_count() const { return notifications_->received.size(); }

bool GsmSession::has_incoming_call() const { return notifications_->first_call.has_value(); }

}  // namespace vexlo
