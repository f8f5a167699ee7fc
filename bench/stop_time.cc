// vexlo-bench-stop: the time from SIGTERM to the end of vexlo-sms-server -app
// in three states, against the AT modem simulator: idle, during the connect to
// a modem that never answers, and during a send whose answer never comes.
// Prints one Markdown table. Real time; each state runs in a program
// directory of its own.
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/database_session.h"
#include "gateway/config.h"
#include "gateway/log_file.h"
#include "platform/clock.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kRuns = 5;

// One run: brings the program into the state, then stops it. Returns the
// time from the signal to the end, or a negative value when the state was
// not reached or the program did not end with 0.
using Run = std::function<double()>;

// A program directory with the default configuration already saved, so the
// program starts without its "use default values" message, and COM1 on the
// simulated modem.
void Prepare(const testing::TempDir& dir, testing::AtModemSimulator* modem) {
  SharedConfig config;
  SaveConfigFile(dir.File(kConfigFileName), &config, nullptr);
  modem->LinkAs(dir.File("com1"));
}

double StopAfter(testing::RunningApp& app) {
  milliseconds took{};
  if (app.StopWith(SIGTERM, &took) != 0) return -1;
  return static_cast<double>(took.count()) / 1000.0;
}

double Idle() {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  Prepare(dir, &modem);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Idle.\n", seconds(60))) return -1;
  std::this_thread::sleep_for(seconds(1));
  return StopAfter(app);
}

double ConnectToASilentModem() {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  Prepare(dir, &modem);
  modem.SetSilent(true);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Connect to GSM device.\n", seconds(60))) return -1;
  // Past the status hold (one second), inside the library's reply wait.
  std::this_thread::sleep_for(milliseconds(1500));
  return StopAfter(app);
}

double UnansweredSend() {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  Prepare(dir, &modem);
  modem.SetSendMode(testing::SendMode::kSilent);
  {
    // One waiting row in the program's default database.
    testing::ScopedCurrentDir here(dir.path());
    VirtualClock clock;
    LogFile log(&clock);
    DatabaseSession database(&log);
    database.SetConnectionString(kDefaultConnectionString);
    database.ExecuteSql(
        "insert into smsout(phone, msgbody, status) values('+15551234567', 'Hello', 0)");
  }
  testing::RunningApp app(dir.path(), "-app");
  if (!modem.WaitForSentPdus(1, seconds(60))) return -1;
  std::this_thread::sleep_for(milliseconds(500));
  return StopAfter(app);
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f s", value);
  return text;
}

}  // namespace
}  // namespace vexlo

int main() {
  struct State {
    const char* name;
    vexlo::Run run;
  };
  const State states[] = {
      {"idle", vexlo::Idle},
      {"connect to a silent modem", vexlo::ConnectToASilentModem},
      {"unanswered send", vexlo::UnansweredSend},
  };
  utsname machine{};
  uname(&machine);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%d", std::localtime(&now));
  std::printf("Stop time of vexlo-sms-server -app: SIGTERM to exit, %d runs per state\n",
              vexlo::kRuns);
  std::printf("Machine %s (%s %s), %s\n\n", machine.nodename, machine.sysname, machine.machine,
              date);
  std::printf("| state | median | slowest |\n|---|---|---|\n");
  int status = 0;
  for (const State& state : states) {
    std::vector<double> times;
    for (int i = 0; i < vexlo::kRuns; ++i) {
      const double took = state.run();
      if (took < 0) {
        std::fprintf(stderr, "vexlo-bench-stop: %s: a run failed\n", state.name);
        status = 1;
        continue;
      }
      times.push_back(took);
    }
    if (times.empty()) {
      std::printf("| %s | failed | failed |\n", state.name);
      continue;
    }
    std::sort(times.begin(), times.end());
    std::printf("| %s | %s | %s |\n", state.name, vexlo::Seconds(times[times.size() / 2]).c_str(),
                vexlo::Seconds(times.back()).c_str());
    std::fflush(stdout);
  }
  return status;
}
