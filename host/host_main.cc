#include "host/host_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/gateway_server.h"
#include "host/headless_window.h"
#include "host/stop_signals.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace vexlo {
namespace {

constexpr char kProductTitle[] = "Vexlo SMS Server";
constexpr char kServiceDisplayName[] = "Vexlo SMS Server";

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

int RunInteractiveCmd(const std::string& program_dir) {
  std::printf("Debugging %s.\n", kServiceDisplayName);
  std::fflush(stdout);
  InstallProcessSignals();
  GatewayServer server(RealClock(), program_dir);
  HeadlessWindow window(&server, stdout);
  bool worker_finished = window.RunModal(StopSignalReceived);
  if (!worker_finished) {
    // The worker is still inside the device or the database; the system
    // closes both when the process ends.
    std::fflush(nullptr);
    std::_Exit(0);
  }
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
  switch (ParseSwitch(argc, argv)) {
    case HostSwitch::kApp:
    case HostSwitch::kWin9x:
      return RunInteractiveCmd(program_dir);
    default:
      break;
  }
  PrintUsage();
  WriteSystemError(std::string(kProductTitle) + " error:", "StartServiceCtrlDispatcher failed.");
  return 0;
}

}  // namespace vexlo
