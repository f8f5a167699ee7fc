/*
 * Writes the service's unit file and drives its unit through the system manager's D-Bus interface,
 * and reports the running process's state back through sd_notify. UnitFileText builds the file
 * from a ServiceDefinition, escaping each value for the setting it lands in, and WriteUnitFile
 * puts it on disk. OpenManager has to succeed first: it opens the system bus into bus_ and encodes
 * the unit's object path into unit_path_, and every later bus call and unit property read uses
 * both. CreateService and DeleteService chain file changes, enable or disable calls and reloads in
 * a fixed order. QueryState merges the unit's ActiveState with the type of any pending job.
 * SystemdNotifier sends nothing until Register has seen NOTIFY_SOCKET.
 */
#include "host/systemd_service.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/file_util.h"
#include "platform/process.h"

namespace vexlo {
namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
constexpr char kJobInterface[] = "org.freedesktop.systemd1.Job";
constexpr char kUnitPathPrefix[] = "/org/freedesktop/systemd1/unit";
// A reload re-reads every unit; like systemctl, allow it twice the default
// method call time-out of 25 s.
constexpr uint64_t kReloadTimeoutUs = 50ULL * 1000 * 1000;

// Frees an sd_bus_error when it goes out of scope.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  // The sd-bus call fills this buffer on failure and the destructor frees it; copying is deleted
  // because two copies would free the same name and message.
  sd_bus_error* get() { return &error_; }
  // The failure of a call that returned `result`: the bus error's message
  // where there is one, the system's text of the error number otherwise.
  SystemError ToSystemError(int result) {
    // If the bus error yields no positive error number, -result is used instead: a call that
    // returns -ETIMEDOUT with no bus error set gives ETIMEDOUT.
    int code = sd_bus_error_is_set(&error_) ? sd_bus_error_get_errno(&error_) : -result;
    if (code <= 0) code = -result;
    // The manager's own message is preferred, since it usually names the unit or setting;
    // strerror(code) is only the fallback.
    std::string text = error_.message != nullptr ? error_.message : std::strerror(code);
    return SystemError{code, text};
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

// Gives "path: text of code", e.g. "/etc/systemd/system/vexlo-sms-server.service: File exists" for
// EEXIST.
SystemError FileError(const std::string& path, int code) {
  return SystemError{code, path + ": " + std::strerror(code)};
}

// A value of ExecStart= and other command-line-like settings: quoted when it
// holds anything but plain path characters; '%' is doubled everywhere, since
// systemd expands specifiers.
std::string QuotedUnitValue(const std::string& value) {
  // An empty value starts as not plain, so it is written as "" rather than vanishing from the
  // line.
  bool plain = !value.empty();
  std::string escaped;
  for (char c : value) {
    // '%' skips the path-character check, so "/opt/a%b" becomes /opt/a%%b and stays unquoted.
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    // Quote and backslash get a backslash and also make the value quoted: /opt/my "x" becomes
    // "/opt/my \"x\"".
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
    bool path_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("/._-+,:@", c) != nullptr;
    if (!path_char) plain = false;
  }
  return plain ? escaped : "\"" + escaped + "\"";
}

// Only each '%' is doubled; nothing is quoted, so a Description such as "Vexlo 100%" becomes Vexlo
// 100%% with its space kept.
std::string PlainUnitValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// A CR or LF in a value would end the setting's line and let the rest be read as further settings.
bool HasLineBreak(const std::string& value) {
  return value.find_first_of("\r\n") != std::string::npos;
}

// The manager's ActiveState with a pending job, in the service manager's
// states. A queued start or stop counts as pending at once, as a start or a
// stop control is pending as soon as it was accepted.
bool ToServiceState(const std::string& active_state, const std::string& job_type,
                    ServiceState* state) {
  // Examples: "active" with a queued "stop" job gives kStopPending, "failed" with a "restart" job
  // gives kStartPending, and "inactive" with no job (empty job_type) gives kStopped.
  if (active_state == "activating") {
    *state = ServiceState::kStartPending;
  } else if (active_state == "deactivating") {
    *state = ServiceState::kStopPending;
  } else if (active_state == "active" || active_state == "reloading") {
    *state = job_type == "stop" ? ServiceState::kStopPending : ServiceState::kRunning;
  } else if (active_state == "inactive" || active_state == "failed" ||
             active_state == "maintenance") {
    *state = job_type == "start" || job_type == "restart" ? ServiceState::kStartPending
                                                          : ServiceState::kStopped;
  } else {
    // Any other ActiveState is left to the caller, and QueryState turns it into EINVAL.
    return false;
  }
  return true;
}

}  // namespace

std::string UnitFileText(const ServiceDefinition& definition) {
  const std::string program_dir = QuotedUnitValue(definition.program_dir);
  // A program directory under a home directory stays reachable (read-only
  // there, but for its own ReadWritePaths=); elsewhere home directories are
  // hidden.
  bool under_home = false;
  // Matches the directory itself or anything below it: "/home/ops/vexlo" and "/root" count,
  // "/homestead" does not, because the prefix includes the slash.
  for (const char* home : {"/root", "/home", "/run/user"}) {
    const std::string prefix = std::string(home) + "/";
    under_home = under_home || definition.program_dir == home ||
                 definition.program_dir.rfind(prefix, 0) == 0;
  }
  // ExecStart= and ReadWritePaths= take the quoted form, while Description= and WorkingDirectory=
  // take the plain form.
  return "[Unit]\n"
         "Description=" +
         PlainUnitValue(definition.display_name) +
         "\n"
         "# A database or mail server on another machine.\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         QuotedUnitValue(definition.executable) +
         "\n"
         "WorkingDirectory=" +
         PlainUnitValue(definition.program_dir) +
         "\n"
         "Restart=on-failure\n"
         "# Keep-alives come while the worker gets on; one hung inside a library (a\n"
         "# modem or a database server that stopped answering) is killed and\n"
         "# restarted. Its longest step without a sign of life, a connect to a silent\n"
         "# modem, takes about 90 s.\n"
         "WatchdogSec=5min\n"
         "UMask=0077\n"
         "LimitCORE=0\n"
         "# The worker's raised priority (nice -2) without a capability.\n"
         "LimitNICE=-2\n"
         "\n"
         "# Hardening. The gateway runs as root, with no capability, and keeps what it\n"
         "# needs: the serial devices, local and IP sockets for the database and the\n"
         "# mail server, and write access to the program directory, which holds its\n"
         "# configuration, logs and default database. Anything else it must write (an\n"
         "# SQLite file elsewhere) needs a ReadWritePaths= of its own: see README.\n"
         "CapabilityBoundingSet=\n"
         "AmbientCapabilities=\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=" +
         program_dir +
         "\n"
         "ProtectHome=" +
         (under_home ? "read-only" : "yes") +
         "\n"
         "PrivateTmp=yes\n"
         "PrivateMounts=yes\n"
         "DevicePolicy=closed\n"
         "DeviceAllow=char-ttyS rw\n"
         "DeviceAllow=char-ttyUSB rw\n"
         "DeviceAllow=char-ttyACM rw\n"
         "DeviceAllow=char-rfcomm rw\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "PrivateIPC=yes\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

void SystemdServiceManager::BusDeleter::operator()(sd_bus* bus) const {
  // Pending outgoing messages are flushed before the connection is closed and released.
  sd_bus_flush_close_unref(bus);
}

SystemdServiceManager::SystemdServiceManager(std::string unit_directory)
    : unit_directory_(std::move(unit_directory)) {}

SystemdServiceManager::~SystemdServiceManager() = default;

bool SystemdServiceManager::WriteUnitFile(const ServiceDefinition& definition, SystemError* error) {
  // All three values are checked before anything is written, so a rejected definition leaves an
  // existing unit file untouched.
  if (HasLineBreak(definition.executable) || HasLineBreak(definition.program_dir) ||
      HasLineBreak(definition.display_name)) {
    *error = SystemError{
        EINVAL, std::string("A line break cannot stand in a unit file: ") + std::strerror(EINVAL)};
    return false;
  }
  if (!ReplaceFileAtomically(UnitPath(), UnitFileText(definition), 0644)) {
    *error = FileError(UnitPath(), errno);
    return false;
  }
  return true;
}

void SystemdServiceManager::Close() {
  // Dropping the bus also invalidates unit_path_, so both are cleared together; OpenManager calls
  // this first, so a second open replaces the first connection.
  bus_.reset();
  unit_path_.clear();
}

bool SystemdServiceManager::OpenManager(SystemError* error) {
  Close();
  // Zero means not booted with systemd and a negative value is an error; both refuse.
  if (sd_booted() <= 0) {
    *error = SystemError{EHOSTDOWN, "System has not been booted with systemd as init system"};
    return false;
  }
  sd_bus* bus = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result < 0) {
    *error = SystemError{-result, std::strerror(-result)};
    return false;
  }
  bus_.reset(bus);
  // The connection is made lazily: ask the manager something, so that a
  // manager that does not answer fails here.
  BusError bus_error;
  char* version = nullptr;
  // Reading the manager's Version is only a probe; its value is freed by owned_version and never
  // used.
  result = sd_bus_get_property_string(bus, kDestination, kManagerPath, kManagerInterface, "Version",
                                      bus_error.get(), &version);
  OwnedText owned_version(version);
  if (result < 0) {
    *error = bus_error.ToSystemError(result);
    Close();
    return false;
  }
  char* path = nullptr;
  // Escapes the unit name into an object path below kUnitPathPrefix; UnitProperty and QueryState
  // read the unit through this path.
  result = sd_bus_path_encode(kUnitPathPrefix, kUnitName, &path);
  OwnedText owned_path(path);
  if (result < 0) {
    *error = SystemError{-result, std::strerror(-result)};
    Close();
    return false;
  }
  unit_path_ = path;
  return true;
}

// Requires a successful OpenManager, since it uses bus_ and unit_path_ as they stand.
bool SystemdServiceManager::UnitProperty(const char* name, std::string* value, SystemError* error) {
  BusError bus_error;
  char* text = nullptr;
  int result = sd_bus_get_property_string(bus_.get(), kDestination, unit_path_.c_str(),
                                          kUnitInterface, name, bus_error.get(), &text);
  OwnedText owned(text);
  if (result < 0) {
    *error = bus_error.ToSystemError(result);
    return false;
  }
  *value = text;
  return true;
}

bool SystemdServiceManager::Reload(SystemError* error) {
  sd_bus_message* raw = nullptr;
  // The call is built as a message rather than through sd_bus_call_method so that sd_bus_call can
  // be given kReloadTimeoutUs.
  int result = sd_bus_message_new_method_call(bus_.get(), &raw, kDestination, kManagerPath,
                                              kManagerInterface, "Reload");
  Message call(raw);
  if (result < 0) {
    *error = SystemError{-result, std::strerror(-result)};
    return false;
  }
  BusError bus_error;
  sd_bus_message* reply = nullptr;
  result = sd_bus_call(bus_.get(), call.get(), kReloadTimeoutUs, bus_error.get(), &reply);
  Message owned_reply(reply);
  if (result < 0) {
    *error = bus_error.ToSystemError(result);
    return false;
  }
  return true;
}

bool SystemdServiceManager::SetEnabled(bool enabled, SystemError* error) {
  BusError bus_error;
  sd_bus_message* reply = nullptr;
  int result;
  if (enabled) {
    // Names, runtime only, force.
    result =
        sd_bus_call_method(bus_.get(), kDestination, kManagerPath, kManagerInterface,
                           "EnableUnitFiles", bus_error.get(), &reply, "asbb", 1, kUnitName, 0, 0);
  } else {
    result =
        sd_bus_call_method(bus_.get(), kDestination, kManagerPath, kManagerInterface,
                           "DisableUnitFiles", bus_error.get(), &reply, "asb", 1, kUnitName, 0);
  }
  // The reply is only released; enable and disable results are not inspected beyond the return
  // code.
  Message owned_reply(reply);
  if (result < 0) {
    *error = bus_error.ToSystemError(result);
    return false;
  }
  // The links changed on disk; the manager learns of them by a reload.
  return Reload(error);
}

bool SystemdServiceManager::CreateService(const ServiceDefinition& definition, SystemError* error) {
  struct stat st {};
  // Any existing entry at the path, even a dangling symlink, makes creation fail with EEXIST
  // instead of overwriting it.
  if (lstat(UnitPath().c_str(), &st) == 0) {
    *error = FileError(UnitPath(), EEXIST);
    return false;
  }
  if (!WriteUnitFile(definition, error)) return false;
  // On failure the file is removed and the manager reloaded once more; that reload's error goes
  // into `ignored`, so *error keeps the first failure.
  if (Reload(error) && SetEnabled(true, error)) return true;
  // Leave nothing half installed.
  unlink(UnitPath().c_str());
  SystemError ignored;
  Reload(&ignored);
  return false;
}

bool SystemdServiceManager::OpenService(SystemError* error) {
  std::string load_state;
  if (!UnitProperty("LoadState", &load_state, error)) return false;
  // Only "not-found" is refused; any other load state opens the service.
  if (load_state == "not-found") {
    *error = SystemError{ENOENT, std::string("Unit ") + kUnitName + " not found."};
    return false;
  }
  return true;
}

bool SystemdServiceManager::CallUnitJob(const char* method, SystemError* error) {
  BusError bus_error;
  sd_bus_message* reply = nullptr;
  // Job mode "replace" lets the new start or stop take the place of a conflicting queued job
  // rather than fail.
  int result = sd_bus_call_method(bus_.get(), kDestination, kManagerPath, kManagerInterface, method,
                                  bus_error.get(), &reply, "ss", kUnitName, "replace");
  Message owned_reply(reply);
  if (result < 0) {
    *error = bus_error.ToSystemError(result);
    return false;
  }
  return true;
}

bool SystemdServiceManager::StartService(SystemError* error) {
  return CallUnitJob("StartUnit", error);
}

bool SystemdServiceManager::ControlStop(SystemError* error) {
  ServiceState state;
  if (!QueryState(&state, error)) return false;
  // A unit that is inactive but has a queued start job maps to kStartPending, not kStopped, so it
  // can still be stopped.
  if (state == ServiceState::kStopped) {
    *error = SystemError{ESRCH, std::string("Unit ") + kUnitName + " is not active."};
    return false;
  }
  return CallUnitJob("StopUnit", error);
}

bool SystemdServiceManager::QueryState(ServiceState* state, SystemError* error) {
  std::string active_state;
  if (!UnitProperty("ActiveState", &active_state, error)) return false;
  // A pending job of the unit: its id, 0 when there is none, and its path.
  BusError bus_error;
  sd_bus_message* reply = nullptr;
  int result = sd_bus_get_property(bus_.get(), kDestination, unit_path_.c_str(), kUnitInterface,
                                   "Job", bus_error.get(), &reply, "(uo)");
  Message owned_reply(reply);
  if (result < 0) {
    *error = bus_error.ToSystemError(result);
    return false;
  }
  uint32_t job_id = 0;
  const char* job_path = nullptr;
  // The Job property is a struct of job id and object path; an id of 0 means no job is queued.
  result = sd_bus_message_read(reply, "(uo)", &job_id, &job_path);
  if (result < 0) {
    *error = SystemError{-result, std::strerror(-result)};
    return false;
  }
  // Stays empty when there is no job or the job vanished, and ToServiceState then treats the unit
  // as having no job.
  std::string job_type;
  if (job_id != 0) {
    BusError job_error;
    char* text = nullptr;
    // The job may finish in between; then there is no job type.
    if (sd_bus_get_property_string(bus_.get(), kDestination, job_path, kJobInterface, "JobType",
                                   job_error.get(), &text) >= 0) {
      job_type = text;
    }
    // text is still null when the read failed, and free(nullptr) does nothing.
    std::free(text);
  }
  if (!ToServiceState(active_state, job_type, state)) {
    *error = SystemError{EINVAL, "Unknown unit state " + active_state};
    return false;
  }
  return true;
}

bool SystemdServiceManager::DeleteService(SystemError* error) {
  // Disabling first (which also reloads) means a failure here leaves the unit file and the unit as
  // they were.
  if (!SetEnabled(false, error)) return false;
  if (unlink(UnitPath().c_str()) != 0) {
    *error = FileError(UnitPath(), errno);
    return false;
  }
  if (!Reload(error)) return false;
  // A unit that ended failed stays known until its failure is reset.
  BusError ignored;
  sd_bus_message* reply = nullptr;
  // The result is ignored: a unit that did not end failed makes this call fail, which is expected.
  sd_bus_call_method(bus_.get(), kDestination, kManagerPath, kManagerInterface, "ResetFailedUnit",
                     ignored.get(), &reply, "s", kUnitName);
  sd_bus_message_unref(reply);
  return true;
}

bool SystemdServiceManager::ChangeStartType(bool automatic, SystemError* error) {
  // An automatic start type maps to an enabled unit and a manual one to a disabled unit.
  return SetEnabled(automatic, error);
}

bool SystemdNotifier::StartedByManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  // An unset or empty NOTIFY_SOCKET means the process was not started by the manager for a notify
  // unit.
  return socket != nullptr && socket[0] != '\0';
}

bool SystemdNotifier::Register() {
  // The result is stored so that SetStatus, SetStatusText and KeepAlive can send nothing in a
  // process without a socket.
  registered_.store(StartedByManager());
  return registered_.load();
}

bool SystemdNotifier::SetStatus(const ServiceStatus& status) {
  if (!registered_.load()) {
    errno = EBADF;
    return false;
  }
  std::string message;
  switch (status.current_state) {
    case ServiceState::kStartPending:
      // A starting report only names this process as the main PID; READY=1 comes with kRunning.
      message = "MAINPID=" + std::to_string(getpid());
      break;
    case ServiceState::kRunning:
      message = "READY=1";
      break;
    case ServiceState::kStopPending:
      message = "STOPPING=1";
      break;
    case ServiceState::kStopped:
      message = "ERRNO=" + std::to_string(status.exit_code);
      break;
  }
  // The wait hint: how long the manager is to wait for the next report.
  if (status.wait_hint != 0 && (status.current_state == ServiceState::kStartPending ||
                                status.current_state == ServiceState::kStopPending)) {
    // wait_hint is in milliseconds and the setting is in microseconds, e.g. 30000 becomes
    // 30000000; the product is computed in 64 bits.
    message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{status.wait_hint} * 1000);
  }
  int result = sd_notify(0, message.c_str());
  if (result > 0) return true;
  // sd_notify returns 0 when no socket is set, which is reported as EBADF like an unregistered
  // notifier.
  errno = result < 0 ? -result : EBADF;
  return false;
}

void SystemdNotifier::SetStatusText(const std::string& text) {
  if (!registered_.load()) return;
  sd_notify(0, ("STATUS=" + text).c_str());
}

uint64_t SystemdNotifier::WatchdogPeriodUs() {
  uint64_t period_us = 0;
  // WATCHDOG_USEC, when WATCHDOG_PID names this process or is unset.
  return sd_watchdog_enabled(0, &period_us) > 0 ? period_us : 0;
}

void SystemdNotifier::KeepAlive() {
  if (!registered_.load()) return;
  sd_notify(0, "WATCHDOG=1");
}

void SyslogEventLog::ReportError(const std::string& first, const std::string& second) {
  // Both parts of the report are passed to WriteSystemError unchanged.
  WriteSystemError(first, second);
}

}  // namespace vexlo
