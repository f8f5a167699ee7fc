// vexlo-config: the settings of the gateway on a box without a display.
//
//   vexlo-config [--dir DIR]                     every setting as "name = value"
//                                                and the message counters
//   vexlo-config [--dir DIR] get NAME            one value
//   vexlo-config [--dir DIR] start|pause|status  steers the running gateway
//   vexlo-config [--dir DIR] set NAME=VALUE ...  changes settings with the
//                                                pages' own checks, applies them
//                                                as the window's Apply does and
//                                                saves the file
//   vexlo-config [--dir DIR] set --stdin NAME    the same, the value read from
//                                                standard input
//   vexlo-config --help
//
// It works on the Parlanto.ini of the program directory (its own directory,
// or DIR). While a gateway runs from there, a set goes to that gateway through
// its control channel, and the gateway applies and saves it: the file has one
// writer, so no later save of the gateway's counters undoes the change.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gateway/window_port.h"
#include "host/systemd_service.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/control_socket.h"
#include "platform/process.h"
#include "platform/program_lock.h"
#include "settings/set_request.h"
#include "settings/setting_names.h"
#include "settings/settings_pages.h"
#include "tools/program_directory.h"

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

constexpr char kUsage[] =
    "usage: vexlo-config [--dir DIR]                     print every setting and the counters\n"
    "       vexlo-config [--dir DIR] get NAME            print one setting\n"
    "       vexlo-config [--dir DIR] start|pause         run or pause the running gateway\n"
    "       vexlo-config [--dir DIR] status              what its Information page shows\n"
    "       vexlo-config [--dir DIR] set NAME=VALUE ...  change settings; a running gateway "
    "takes\n"
    "                                                    them at once\n"
    "       vexlo-config [--dir DIR] set --stdin NAME    change one setting, its value read "
    "from\n"
    "                                                    standard input (for passwords)\n"
    "       vexlo-config --help\n"
    "DIR is the program directory (default: the one vexlo-config is in). List settings take\n"
    "their index or their entry (port_index=COM3, baud_index=115200, protocol_index=AT).\n";

// The longest value read from standard input.
constexpr size_t kMaxStdinValue = 64 * 1024;

struct Command {
  enum class Kind { kList, kGet, kSet, kHelp, kControl };
  Kind kind = Kind::kList;
  std::string dir;
  // get NAME, set --stdin NAME; the request of start, pause and status.
  std::string name;
  bool from_stdin = false;
  std::vector<std::string> assignments;
};

// False for a command line that is no command.
bool ParseCommand(int argc, char** argv, Command* command) {
  int next = 1;
  if (next < argc && std::string(argv[next]) == "--help") {
    command->kind = Command::Kind::kHelp;
    return argc == 2;
  }
  if (next + 1 < argc && std::string(argv[next]) == "--dir") {
    command->dir = argv[next + 1];
    next += 2;
  }
  if (next == argc) return true;
  const std::string verb = argv[next++];
  if (verb == "start" || verb == "pause" || verb == "status") {
    command->kind = Command::Kind::kControl;
    command->name = verb;
    return next == argc;
  }
  if (verb == "get") {
    command->kind = Command::Kind::kGet;
    if (next + 1 != argc) return false;
    command->name = argv[next];
    return true;
  }
  if (verb != "set" || next == argc) return false;
  command->kind = Command::Kind::kSet;
  if (std::string(argv[next]) == "--stdin") {
    if (next + 2 != argc) return false;
    command->from_stdin = true;
    command->name = argv[next + 1];
    return true;
  }
  for (; next < argc; ++next) command->assignments.push_back(argv[next]);
  return true;
}

// Turns the terminal's echo off while it lives.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  const int fd_;
  termios saved_{};
  bool active_ = false;
};

// The value of `name` from standard input: one line typed without echo at a
// terminal, else everything up to the end, without one trailing LF or CR LF.
bool ReadStdinValue(const std::string& name, std::string* value) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  std::optional<EchoOff> echo_off;
  if (terminal) {
    std::fprintf(stderr, "%s: ", name.c_str());
    std::fflush(stderr);
    echo_off.emplace(STDIN_FILENO);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "Cannot read standard input: %s\n", FormatLastError(errno).c_str());
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxStdinValue) {
      std::fprintf(stderr, "%s: the value on standard input is longer than %zu bytes.\n",
                   name.c_str(), kMaxStdinValue);
      return false;
    }
    if (terminal && text.find('\n') != std::string::npos) break;
  }
  if (terminal) {
    echo_off.reset();
    std::fprintf(stderr, "\n");
    text.erase(std::min(text.find('\n') + 1, text.size()));
  }
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  *value = text;
  return true;
}

// Starts the installed service with the system, or on demand only. Where
// there is none, says so in one line: the setting is saved all the same.
void ChangeServiceStart(bool automatic) {
  SystemdServiceManager manager;
  SystemError error;
  if (!manager.OpenManager(&error) || !manager.OpenService(&error)) {
    std::printf("start_with_os is saved; no installed service whose start it could change (%s).\n",
                error.text.c_str());
    return;
  }
  if (manager.ChangeStartType(automatic, &error)) {
    std::printf("The service now starts %s.\n",
                automatic ? "with the system" : "only when it is started");
  } else {
    std::printf("start_with_os is saved; the service's start could not be changed: %s\n",
                error.text.c_str());
  }
  manager.Close();
}

// How long the gateway may take to answer; its window looks every 200 ms.
constexpr uint32_t kControlReplyMs = 10000;
// How long a set waits for the program directory while its holder is
// neither a gateway that answers nor gone: a gateway that is still starting,
// or another vexlo-config that is saving.
constexpr uint32_t kBusyWaitMs = 5000;
constexpr uint32_t kBusyStepMs = 100;

// Says why the gateway of `program_dir` could not be reached (errno `error`
// of ControlExchange).
void ExplainUnreachable(int error, const std::string& program_dir) {
  if (error == ENOENT || error == ECONNREFUSED) {
    std::fprintf(stderr, "No gateway answers at %s/%s: it is not running.\n", program_dir.c_str(),
                 kControlSocketName);
  } else if (error == EACCES || error == EPERM) {
    std::fprintf(stderr,
                 "The gateway of %s runs as another user: run vexlo-config as that user (sudo "
                 "for the service).\n",
                 program_dir.c_str());
  } else {
    std::fprintf(stderr, "Cannot reach the gateway of %s: %s\n", program_dir.c_str(),
                 FormatLastError(error).c_str());
  }
}

// Prints a reply of the gateway: a refusal ("error: ...") to standard error
// without its mark. Returns the exit code.
int PrintReply(const std::string& reply) {
  constexpr std::string_view kErrorMark = "error: ";
  if (reply.starts_with(kErrorMark)) {
    std::fputs(reply.c_str() + kErrorMark.size(), stderr);
    return 1;
  }
  std::fputs(reply.c_str(), stdout);
  return 0;
}

// start, pause or status, through the control channel of the gateway running
// from the current directory.
int RunControl(const std::string& request, const std::string& program_dir) {
  std::string reply;
  if (ControlExchange(request, RealClock(), kControlReplyMs, &reply)) return PrintReply(reply);
  ExplainUnreachable(errno, program_dir);
  return 1;
}

// The values of a set: from standard input, or the NAME=VALUE arguments.
// False, after saying why, when one is no NAME=VALUE or the input is unfit.
bool CollectValues(const Command& command, SettingValues* values) {
  if (command.from_stdin) {
    std::string value;
    if (!ReadStdinValue(command.name, &value)) return false;
    values->emplace_back(command.name, value);
  }
  bool ok = true;
  for (const std::string& argument : command.assignments) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "%s: not NAME=VALUE\n", argument.c_str());
      ok = false;
    } else {
      values->emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
    }
  }
  return ok;
}

bool NamesStartMode(const SettingValues& values) {
  return std::any_of(values.begin(), values.end(),
                     [](const auto& value) { return value.first == "start_with_os"; });
}

// The set where no gateway runs: the pages of this process apply the values
// and write the file, under the lock of the program directory.
int SetInFile(const SettingValues& values, const std::string& config_path) {
  GatewayConfig loaded;
  if (!LoadConfig(config_path, true, &loaded)) return 1;
  SharedConfig config;
  config.Set(loaded);
  GatewayState state;
  ConsoleWindow window;
  SettingsContext context;
  context.config = &config;
  context.state = &state;
  context.config_path = config_path;
  // The service's start is changed by the caller, and only when start_with_os
  // is set.
  context.owner = &window;
  SettingsPages pages(context);
  pages.OnWindowShown();
  std::vector<std::string> errors;
  if (!TypeSettings(pages, values, &errors)) {
    for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
    std::fprintf(stderr, "Nothing was changed.\n");
    return 1;
  }
  if (!pages.Apply()) return 1;
  std::printf("Saved %s.\n", config_path.c_str());
  return 0;
}

// set: handed to the gateway running from the program directory, which
// applies the values and writes the file itself; else written here.
int RunSet(const Command& command, const std::string& program_dir, const std::string& config_path) {
  SettingValues values;
  if (!CollectValues(command, &values)) {
    std::fprintf(stderr, "Nothing was changed.\n");
    return 1;
  }
  const std::string request = EncodeSetRequest(values);
  if (request.size() >= kMaxControlMessage) {
    std::fprintf(stderr, "The values are longer than any setting holds. Nothing was changed.\n");
    return 1;
  }
  Clock* clock = RealClock();
  const uint32_t start = clock->UptimeMs();
  // Held until the end, so that a gateway that starts meanwhile reads the new
  // file.
  ProgramLock lock;
  int exit_code = 1;
  for (;;) {
    const ProgramLock::Result locked = lock.TryLock(program_dir);
    if (locked == ProgramLock::Result::kTaken) {
      exit_code = SetInFile(values, config_path);
      break;
    }
    if (locked == ProgramLock::Result::kFailed) {
      std::fprintf(stderr, "Cannot lock %s/%s: %s\n", program_dir.c_str(), kProgramLockFileName,
                   FormatLastError(errno).c_str());
      return 1;
    }
    std::string reply;
    if (ControlExchange(request, clock, kControlReplyMs, &reply)) {
      exit_code = PrintReply(reply);
      break;
    }
    const int error = errno;
    const bool not_listening = error == ENOENT || error == ECONNREFUSED;
    if (!not_listening || static_cast<uint32_t>(clock->UptimeMs() - start) >= kBusyWaitMs) {
      ExplainUnreachable(error, program_dir);
      std::fprintf(stderr, "Nothing was changed.\n");
      return 1;
    }
    clock->SleepMs(kBusyStepMs);
  }
  if (exit_code == 0 && NamesStartMode(values)) {
    GatewayConfig saved;
    if (LoadConfig(config_path, true, &saved)) ChangeServiceStart(saved.start_with_os != 0);
  }
  return exit_code;
}

int Run(int argc, char** argv) {
  Command command;
  if (!ParseCommand(argc, argv, &command)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (command.kind == Command::Kind::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string program_dir = EnterProgramDirectory(command.dir);
  if (program_dir.empty()) return 1;
  const std::string config_path = program_dir + "/" + kConfigFileName;
  if (command.kind == Command::Kind::kControl) return RunControl(command.name, program_dir);
  if (command.kind == Command::Kind::kSet) return RunSet(command, program_dir, config_path);

  // Reading needs no lock: the file is always replaced whole.
  GatewayConfig loaded;
  if (!LoadConfig(config_path, command.kind == Command::Kind::kGet, &loaded)) return 1;
  SharedConfig config;
  config.Set(loaded);
  GatewayState state;
  SettingsContext context;
  context.config = &config;
  context.state = &state;
  context.config_path = config_path;
  SettingsPages pages(context);
  pages.OnWindowShown();
  pages.information().OnTimer();

  if (command.kind == Command::Kind::kList) {
    for (const SettingLine& line : ListSettings(pages)) {
      std::printf("%s = %s\n", line.name.c_str(), line.value.c_str());
    }
    return 0;
  }
  std::string value;
  std::string error;
  if (!GetSetting(pages, command.name, &value, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", value.c_str());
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
