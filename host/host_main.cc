#include "host/host_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/worker_progress.h"
#include "config/config.h"
#include "host/gateway_server.h"
#include "host/http_interface.h"
#include "host/console_window.h"
#include "host/service_host.h"
#include "host/service_loop.h"
#include "host/stop_signals.h"
#include "host/systemd_service.h"
#include "host/window_module.h"
#include "platform/clock.h"
#include "platform/control_socket.h"
#include "platform/file_util.h"
#include "platform/process.h"
#include "platform/program_lock.h"

namespace vexlo {
namespace {

constexpr char kProductTitle[] = "Vexlo SMS Server";

void PrintUsage() {
  std::printf("%s -install          to install the service\n", kProductTitle);
  std::printf("%s -remove           to remove the service\n", kProductTitle);
  std::printf("%s -start            to start the service\n", kProductTitle);
  std::printf("%s -stop             to stop the service\n", kProductTitle);
  std::printf("%s -debug            to run as a console app for debugging\n", kProductTitle);
  std::fflush(stdout);
}

// Compares ASCII letters without regard to case, whatever the locale: under a
// Turkish locale strcasecmp does not fold 'I' to 'i'.
bool EqualsIgnoringAsciiCase(const char* text, const char* lower_case) {
  for (; *text != '\0' && *lower_case != '\0'; ++text, ++lower_case) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *lower_case) return false;
  }
  return *text == '\0' && *lower_case == '\0';
}

// Ends a process whose worker is still inside the device or the database;
// the system closes both.
[[noreturn]] void EndWithWorkerRunning() {
  std::fflush(nullptr);
  std::_Exit(0);
}

// How long a starting gateway waits for a lock held by another process.
constexpr uint32_t kLockWaitMs = 3000;
constexpr uint32_t kLockStepMs = 100;

// Takes the program directory's lock for the whole run of the gateway, so
// that a second gateway never fights the first over the modem and the
// counters. False, after saying why on standard error and in the system log,
// when that cannot be.
bool LockProgramDirectory(const std::string& program_dir, ProgramLock* lock) {
  // vexlo-config holds the lock for the moment it writes the file: a gateway
  // that starts meanwhile waits for it and then reads the new file.
  Clock* clock = RealClock();
  const uint32_t start = clock->UptimeMs();
  ProgramLock::Result result = lock->TryLock(program_dir);
  while (result == ProgramLock::Result::kHeld &&
         static_cast<uint32_t>(clock->UptimeMs() - start) < kLockWaitMs) {
    clock->SleepMs(kLockStepMs);
    result = lock->TryLock(program_dir);
  }
  std::string why;
  switch (result) {
    case ProgramLock::Result::kTaken:
      return true;
    case ProgramLock::Result::kHeld:
      why = std::string(kProductTitle) + " is already running from " + program_dir +
            "; only one gateway can run from a program directory.";
      break;
    case ProgramLock::Result::kFailed:
      why =
          "Cannot lock " + program_dir + "/" + kProgramLockFileName + ": " + FormatLastError(errno);
      break;
  }
  std::fprintf(stderr, "%s\n", why.c_str());
  WriteSystemError(why, "");
  return false;
}

// vexlo-config start, pause, status and set reach the window through the
// control channel. Without it the gateway runs all the same.
bool StartControlChannel(ControlListener* control) {
  if (control->Listen()) return true;
  const std::string why = std::string("Cannot open the control channel ") + kControlSocketName +
                          ": " + FormatLastError(errno) +
                          "; vexlo-config start, pause, status and set will not reach the gateway.";
  std::fprintf(stderr, "%s\n", why.c_str());
  WriteSystemError(why, "");
  return false;
}

// Starts the HTTP interface when its port is set, and says how that went, on
// standard output (the console of -app, the journal of the service) and, when
// it did not start, in the system log as well.
void StartHttpInterface(GatewayServer* server, HttpInterface* http) {
  const std::string said = http->Start(server);
  if (said.empty()) return;
  server->log().LogStamped(said);
  std::printf("%s\n", said.c_str());
  std::fflush(stdout);
  if (!http->running()) WriteSystemError(said, "");
}

int RunInteractiveCmd(ServiceHost* host, const std::string& program_dir) {
  ProgramLock lock;
  if (!LockProgramDirectory(program_dir, &lock)) return 1;
  std::printf("Debugging %s.\n", kServiceDisplayName);
  std::fflush(stdout);
  InstallProcessSignals();
  GatewayServer server(RealClock(), program_dir);
  server.set_service_start_mode(host);
  HttpInterface http;
  StartHttpInterface(&server, &http);
  ConsoleWindow console(server.clock(), stdout);
  ServiceLoop loop(&server, &console);
  ControlListener control;
  const bool control_open = StartControlChannel(&control);
  if (control_open) loop.set_control(&control);
  // The desktop window where a display may be, the headless one otherwise:
  // decided before anything touches the toolkit, which aborts the process
  // when it finds no display.
  DesktopWindowArgs args;
  if (DisplayNamed(&args.why_not_run)) {
    args.host = &server;
    args.settings = server.MakeSettingsContext(nullptr);
    args.poll_stop_signal = StopSignalReceived;
    args.console = &console;
    args.control = control_open ? &control : nullptr;
    switch (RunDesktopWindowModule(program_dir, &args)) {
      case kDesktopWindowFinished:
        return 0;
      case kDesktopWindowWorkerRunning:
        EndWithWorkerRunning();
      default:
        break;
    }
  }
  std::fprintf(stderr, "Running without a window: %s\n", args.why_not_run.c_str());
  std::fflush(stderr);
  if (!loop.Run(StopSignalReceived, StopSignalDescriptor())) EndWithWorkerRunning();
  return 0;
}

// ServiceMain with the gateway's main window; SIGTERM, systemd's stop, is the
// stop control.
int RunService(ServiceHost* host, ServiceStatusChannel* channel, const std::string& program_dir,
               bool no_command_line_option) {
  ProgramLock lock;
  if (!LockProgramDirectory(program_dir, &lock)) return 1;
  InstallProcessSignals();
  GatewayServer server(RealClock(), program_dir);
  server.set_service_start_mode(host);
  server.state().no_command_line_option.store(no_command_line_option ? 1 : 0);
  HttpInterface http;
  StartHttpInterface(&server, &http);
  ConsoleWindow console(server.clock(), nullptr);
  console.set_status_listener([channel](const std::string& text) { channel->SetStatusText(text); });
  ServiceLoop loop(&server, &console);
  ControlListener control;
  if (StartControlChannel(&control)) loop.set_control(&control);
  // Under a watchdog (the unit's WatchdogSec=) the keep-alives prove that the
  // worker gets on: a worker hung inside a library is killed and restarted.
  if (const uint64_t period_us = channel->WatchdogPeriodUs(); period_us != 0) {
    loop.set_keep_alive(KeepAliveGapMs(period_us), [channel] { channel->KeepAlive(); });
  }
  bool worker_finished = true;
  bool stop_handled = false;
  host->ServiceMain([&] {
    worker_finished = loop.Run(
        [&] {
          if (stop_handled || !StopSignalReceived()) return false;
          stop_handled = true;
          return host->ServiceCtrlHandler(ServiceControl::kStop);
        },
        StopSignalDescriptor());
  });
  if (!worker_finished) EndWithWorkerRunning();
  return 0;
}

}  // namespace

HostSwitch ParseSwitch(int argc, const char* const* argv) {
  if (argc <= 1 || argv[1] == nullptr) return HostSwitch::kNone;
  const char* option = argv[1];
  if (option[0] != '-' && option[0] != '/') return HostSwitch::kNone;
  struct Entry {
    const char* name;
    HostSwitch value;
  };
  static constexpr Entry kSwitches[] = {
      {"install", HostSwitch::kInstall}, {"remove", HostSwitch::kRemove},
      {"start", HostSwitch::kStart},     {"stop", HostSwitch::kStop},
      {"win9x", HostSwitch::kWin9x},     {"app", HostSwitch::kApp},
  };
  for (const Entry& entry : kSwitches) {
    if (EqualsIgnoringAsciiCase(option + 1, entry.name)) return entry.value;
  }
  return HostSwitch::kUnknown;
}

int HostMain(int argc, char** argv) {
  std::string program_dir = ExecutableDirectory();
  if (program_dir.empty() || chdir(program_dir.c_str()) != 0) {
    std::fprintf(stderr, "Cannot find the program directory.\n");
    return 1;
  }
  SystemdServiceManager manager;
  SystemdNotifier channel;
  SyslogEventLog events;
  ServiceHost host(&manager, &channel, &events, RealClock(), stdout);

  HostSwitch host_switch = ParseSwitch(argc, argv);
  // Any option after '-' or '/', a switch or not, is a start from the
  // command line.
  bool no_command_line_option = host_switch == HostSwitch::kNone;
  switch (host_switch) {
    case HostSwitch::kInstall: {
      const std::string executable = ExecutablePath();
      // The service runs as root: whoever can replace the executable, or a
      // directory above it, would be root at the next start.
      const std::string unsafe = executable.empty() ? std::string() : WhoElseCanChange(executable);
      if (!unsafe.empty()) {
        std::printf(
            "Unable to install %s - %s. The service runs as root, so it is installed only from "
            "a directory that no one but root can write, for example /opt/vexlo: sudo install "
            "-d -o root -g root -m 755 /opt/vexlo, copy the programs there, and run the -install "
            "from there.\n",
            kServiceDisplayName, unsafe.c_str());
        std::fflush(stdout);
        return 1;
      }
      host.InstallServiceCmd(executable, program_dir);
      return 0;
    }
    case HostSwitch::kRemove:
      host.RemoveServiceCmd();
      return 0;
    case HostSwitch::kStart:
      host.StartServiceCmd();
      return 0;
    case HostSwitch::kStop:
      host.StopServiceCmd();
      return 0;
    case HostSwitch::kWin9x:
    case HostSwitch::kApp:
      host.set_debug_mode(true);
      return RunInteractiveCmd(&host, program_dir);
    case HostSwitch::kNone:
    case HostSwitch::kUnknown:
      break;
  }
  PrintUsage();
  // The service control dispatcher: only systemd, starting the unit, names a
  // notification socket.
  if (!channel.StartedByManager()) {
    errno = ENOTCONN;
    host.LogEventError("StartServiceCtrlDispatcher failed.");
    return 0;
  }
  return RunService(&host, &channel, program_dir, no_command_line_option);
}

}  // namespace vexlo
