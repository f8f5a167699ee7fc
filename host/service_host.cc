/*
 * Carries out the service commands and the running service's status reporting over the
 * ServiceManager, ServiceStatusChannel and EventLog interfaces, printing progress to `out`. Each
 * command opens the manager (and usually the service), acts, and closes them again. The start and
 * stop commands then poll the state every kCommandPollMs and print a dot per poll. A single
 * ServiceStatus record is shared: ReportStatusToSCMgr rewrites it for each report, and QueryStatus
 * stores the queried state in it for the wait loops to read. In debug mode no report is sent and
 * no event is written.
 */
#include "host/service_host.h"

#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace vexlo {
namespace {

// The size of the error-text buffer that every caller of FormatLastError
// passes, and the room the formatted code needs beside the text.
constexpr size_t kErrorTextSize = 256;
// The room is " (0x" (4 bytes), up to 8 hex digits, ")" and the terminating NUL: 14 in all.
constexpr size_t kErrorCodeRoom = 14;

}  // namespace

ServiceHost::ServiceHost(ServiceManager* manager, ServiceStatusChannel* channel, EventLog* events,
                         Clock* clock, FILE* out)
    : manager_(manager), channel_(channel), events_(events), clock_(clock), out_(out) {}

std::string ServiceHost::FormatLastError(const SystemError& error) {
  // The text must fit with that room to spare: a 242-byte text passes (242 + 14 = 256), while a
  // 243-byte one yields an empty string.
  if (error.text.empty() || kErrorTextSize < error.text.size() + kErrorCodeRoom) return "";
  char buffer[kErrorTextSize];
  std::snprintf(buffer, sizeof(buffer), "%s (0x%x)", error.text.c_str(),
                static_cast<unsigned>(error.code));
  return buffer;
}

void ServiceHost::Print(const char* format, const std::string& value) {
  // Every text is seen at once, the dots of a wait included.
  std::fprintf(out_, format, value.c_str());
  std::fflush(out_);
}

bool ServiceHost::ReportStatusToSCMgr(ServiceState state, uint32_t exit_code, uint32_t wait_hint) {
  if (debug_mode_) return true;
  // The stop control is accepted in every state except START_PENDING.
  service_status_.controls_accepted = state == ServiceState::kStartPending ? 0 : kAcceptStop;
  service_status_.current_state = state;
  service_status_.exit_code = exit_code;
  service_status_.wait_hint = wait_hint;
  // Check points count only pending states: the first pending report carries 1, the next 2, and
  // RUNNING or STOPPED carry 0.
  if (state == ServiceState::kRunning || state == ServiceState::kStopped) {
    service_status_.check_point = 0;
  } else {
    service_status_.check_point = next_check_point_++;
  }
  bool reported = channel_->SetStatus(service_status_);
  if (!reported) LogEventError("SetServiceStatus");
  return reported;
}

void ServiceHost::LogEventError(const std::string& text) {
  if (debug_mode_) return;
  // errno is read first, before any other call can change it; on the path from ReportStatusToSCMgr
  // it holds the cause of the SetStatus failure.
  last_error_code_ = static_cast<uint32_t>(errno);
  char first[256];
  // For an errno of 13 the first string is "Vexlo SMS Server error: 13".
  std::snprintf(first, sizeof(first), "%s error: %d", kServiceName,
                static_cast<int>(last_error_code_));
  events_->ReportError(first, text);
}

bool ServiceHost::OpenManagerAndService() {
  SystemError error;
  if (!manager_->OpenManager(&error)) {
    Print("OpenSCManager failed - %s\n", FormatLastError(error));
    return false;
  }
  if (!manager_->OpenService(&error)) {
    Print("OpenService failed - %s\n", FormatLastError(error));
    // The manager is closed here because the caller returns at once on false.
    manager_->Close();
    return false;
  }
  return true;
}

bool ServiceHost::QueryStatus() {
  SystemError error;
  ServiceState state;
  // On failure current_state keeps its last value, so a failed query ends a wait loop and the last
  // known state picks the message.
  if (!manager_->QueryState(&state, &error)) return false;
  service_status_.current_state = state;
  return true;
}

void ServiceHost::InstallServiceCmd(const std::string& executable, const std::string& program_dir) {
  SystemError error;
  if (executable.empty()) {
    // errno is saved before printing, since the first Print could change it.
    int code = errno;
    Print("Unable to install %s - ", kServiceDisplayName);
    Print("%s\n", FormatLastError(SystemError{code, std::strerror(code)}));
    return;
  }
  if (!manager_->OpenManager(&error)) {
    Print("OpenSCManager failed - %s\n", FormatLastError(error));
    return;
  }
  ServiceDefinition definition{kServiceDisplayName, executable, program_dir};
  if (manager_->CreateService(definition, &error)) {
    Print("%s installed.\n", kServiceDisplayName);
  } else {
    Print("CreateService failed - %s\n", FormatLastError(error));
  }
  manager_->Close();
}

void ServiceHost::StartServiceCmd() {
  if (!OpenManagerAndService()) return;
  // This process is no service, so the report fails and leaves its event.
  ReportStatusToSCMgr(ServiceState::kStartPending, 0, kStartWaitHintMs);
  SystemError error;
  if (!manager_->StartService(&error)) {
    manager_->Close();
    return;
  }
  Print("Starting %s.", kServiceDisplayName);
  clock_->SleepMs(kCommandPollMs);
  // No limit: the service manager ends a start that takes too long.
  while (QueryStatus() && service_status_.current_state == ServiceState::kStartPending) {
    Print("%s", ".");
    clock_->SleepMs(kCommandPollMs);
  }
  if (service_status_.current_state == ServiceState::kRunning) {
    Print("\n%s started.\n", kServiceDisplayName);
    ReportStatusToSCMgr(ServiceState::kRunning, 0, kStartWaitHintMs);
  } else {
    Print("\n%s failed to start.\n", kServiceDisplayName);
  }
  manager_->Close();
}

void ServiceHost::WaitForStop() {
  Print("Stopping %s.", kServiceDisplayName);
  clock_->SleepMs(kCommandPollMs);
  while (QueryStatus() && service_status_.current_state == ServiceState::kStopPending) {
    Print("%s", ".");
    clock_->SleepMs(kCommandPollMs);
  }
  if (service_status_.current_state == ServiceState::kStopped) {
    Print("\n%s stopped.\n", kServiceDisplayName);
  } else {
    Print("\n%s failed to stop.\n", kServiceDisplayName);
  }
}

void ServiceHost::StopServiceCmd() {
  if (!OpenManagerAndService()) return;
  ReportStatusToSCMgr(ServiceState::kStopPending, 0, 0);
  SystemError error;
  // A refused stop skips the wait and prints nothing more.
  if (manager_->ControlStop(&error)) WaitForStop();
  manager_->Close();
}

void ServiceHost::RemoveServiceCmd() {
  if (!OpenManagerAndService()) return;
  SystemError error;
  // A service that does not run refuses the stop; the removal goes on.
  if (manager_->ControlStop(&error)) WaitForStop();
  if (manager_->DeleteService(&error)) {
    Print("%s removed.\n", kServiceDisplayName);
  } else {
    Print("DeleteService failed - %s\n", FormatLastError(error));
  }
  manager_->Close();
}

void ServiceHost::SetServiceStartMode(bool automatic) {
  SystemError error;
  if (!manager_->OpenManager(&error)) {
    Print("OpenSCManager failed - %s\n", FormatLastError(error));
    return;
  }
  if (!manager_->OpenService(&error)) {
    Print("OpenService failed - %s\n", FormatLastError(error));
  } else {
    // Not checked: the caller goes on whatever the manager says.
    manager_->ChangeStartType(automatic, &error);
  }
  manager_->Close();
}

void ServiceHost::ServiceMain(const std::function<void()>& run_window) {
  if (!channel_->Register()) return;
  service_status_.service_type = kServiceOwnProcess;
  service_status_.service_specific_exit_code = 0;
  if (ReportStatusToSCMgr(ServiceState::kStartPending, 0, kStartWaitHintMs)) {
    ReportStatusToSCMgr(ServiceState::kRunning, 0, 0);
    run_window();
  }
  // last_error_code_ is the errno of the latest failed report, so when the START_PENDING report
  // fails, run_window is never called and STOPPED carries that code.
  ReportStatusToSCMgr(ServiceState::kStopped, last_error_code_, 0);
}

bool ServiceHost::ServiceCtrlHandler(ServiceControl control) {
  if (control == ServiceControl::kStop) {
    ReportStatusToSCMgr(ServiceState::kStopPending, 0, 0);
    return true;
  }
  // Any other control re-reports the current state so the manager gets a fresh status; the window
  // is not told to stop.
  ReportStatusToSCMgr(service_status_.current_state, 0, 0);
  return false;
}

}  // namespace vexlo
