// vexlo-config: the settings of the gateway on a box without a display.
//
//   vexlo-config                     prints every setting of the settings
//                                    pages as "name = value" (passwords as
//                                    "****") and the message counters
//   vexlo-config set NAME=VALUE ...  changes settings with the pages' own
//                                    checks, applies them as the settings
//                                    window's Apply does and saves the file
//
// It works on the Parlanto.ini of its own directory, the program directory
// that it shares with vexlo-sms-server, and refuses to change it while a
// gateway runs from there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "gateway/config.h"
#include "gateway/gateway_state.h"
#include "gateway/window_port.h"
#include "host/service_host.h"
#include "host/systemd_service.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/program_lock.h"
#include "settings/setting_names.h"
#include "settings/settings_pages.h"

namespace vexlo {
namespace {

// Message boxes go to standard error.
class ConsoleWindow : public WindowPort {
 public:
  bool Exists() const override { return true; }
  void ShowStatus(int, const std::string&, IconClass) override {}
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    std::string flat = text;
    for (char& c : flat) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), flat.c_str());
  }
};

void PrintUsage() {
  std::fprintf(
      stderr,
      "usage: vexlo-config                     print every setting and the counters\n"
      "       vexlo-config set NAME=VALUE ...  change settings (stop the gateway first)\n");
}

// Reads the configuration file onto *config; a missing file leaves the
// defaults (said unless `quiet`). False, after saying why, when the file is there but unreadable.
bool LoadConfig(const std::string& path, bool quiet, GatewayConfig* config) {
  if (ReadConfigRecord(path, config)) return true;
  if (errno == ENOENT) {
    if (!quiet) std::fprintf(stderr, "There is no %s yet: these are the defaults.\n", path.c_str());
    return true;
  }
  if (errno == ELOOP) {
    std::fprintf(stderr,
                 "Cannot read %s: it is a symbolic link, which the gateway never follows; put "
                 "the file itself in its place.\n",
                 path.c_str());
    return false;
  }
  std::fprintf(stderr, "Cannot read %s: %s\n", path.c_str(), FormatLastError(errno).c_str());
  return false;
}

int Run(int argc, char** argv) {
  const bool set = argc >= 2 && std::string(argv[1]) == "set";
  if ((argc >= 2 && !set) || (set && argc < 3)) {
    PrintUsage();
    return 2;
  }
  const std::string program_dir = ExecutableDirectory();
  if (program_dir.empty() || chdir(program_dir.c_str()) != 0) {
    std::fprintf(stderr, "Cannot find the program directory.\n");
    return 1;
  }
  const std::string config_path = program_dir + "/" + kConfigFileName;

  // Held until the end, so that no gateway starts while the file changes.
  ProgramLock lock;
  if (set) {
    switch (lock.TryLock(program_dir)) {
      case ProgramLock::Result::kTaken:
        break;
      case ProgramLock::Result::kHeld:
        std::fprintf(stderr,
                     "Vexlo SMS Server is running from %s. Stop the gateway first (Ctrl+C where it "
                     "runs, or vexlo-sms-server -stop for the service), then run vexlo-config set "
                     "again. Nothing was changed.\n",
                     program_dir.c_str());
        return 3;
      case ProgramLock::Result::kFailed:
        std::fprintf(stderr, "Cannot lock %s/%s: %s\n", program_dir.c_str(), kProgramLockFileName,
                     FormatLastError(errno).c_str());
        return 1;
    }
  }

  GatewayConfig loaded;
  if (!LoadConfig(config_path, set, &loaded)) return 1;
  SharedConfig config;
  config.Set(loaded);
  GatewayState state;
  ConsoleWindow window;
  SystemdServiceManager manager;
  SystemdNotifier channel;
  SyslogEventLog events;
  ServiceHost host(&manager, &channel, &events, RealClock(), stdout);
  host.set_debug_mode(true);

  SettingsContext context;
  context.config = &config;
  context.state = &state;
  context.config_path = config_path;
  context.start_mode = &host;
  context.owner = &window;
  SettingsPages pages(context);
  pages.OnWindowShown();
  pages.information().OnTimer();

  if (!set) {
    for (const SettingLine& line : ListSettings(pages)) {
      std::printf("%s = %s\n", line.name.c_str(), line.value.c_str());
    }
    return 0;
  }

  std::vector<std::string> errors;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t equals = argument.find('=');
    std::string error;
    if (equals == std::string::npos) {
      errors.push_back(argument + ": not NAME=VALUE");
    } else if (!TypeSetting(pages, argument.substr(0, equals), argument.substr(equals + 1),
                            &error)) {
      errors.push_back(error);
    }
  }
  if (errors.empty()) CheckSettings(pages, &errors);
  if (!errors.empty()) {
    for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
    std::fprintf(stderr, "Nothing was changed.\n");
    return 1;
  }
  if (!pages.Apply()) return 1;
  std::printf("Saved %s.\n", config_path.c_str());
  return 0;
}

}  // namespace
}  // namespace vexlo

int main(int argc, char** argv) {
  // Its temporary files and the lock file are for the gateway's user alone.
  umask(077);
  vexlo::InitLocale();
  return vexlo::Run(argc, argv);
}
