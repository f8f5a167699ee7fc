/*
 * Reads the figures of a running process from Linux /proc files, and sets up a temporary program
 * directory for the benchmarks. The /proc readers return -1 when nothing matching was read, except
 * ContextSwitches, which then returns 0. PrepareGateway and InsertRows work on the same TempDir
 * before a gateway is started in it.
 */
#include "bench/bench_support.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "database/database_session.h"
#include "gateway/log_file.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuMs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  unsigned long long total_ns = 0;
  bool found = false;
  // The error_code overload makes a missing process end the loop with no entries instead of
  // throwing, so found stays false and -1 is returned.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    // Only the first schedstat number is read, the nanoseconds the thread has spent running;
    // 2,500,000 ns in total gives 2.5 ms.
    if (in >> ns) {
      total_ns += ns;
      found = true;
    }
  }
  return found ? static_cast<double>(total_ns) / 1e6 : -1;
}

long long ContextSwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  long long total = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        // The count is parsed from just after the colon, and stoll skips the whitespace before the
        // digits.
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

double PeakRssMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // VmHWM is given in kB: "VmHWM:   20480 kB" leaves "   20480 kB" after the six-character
    // prefix, and stod reads 20480, giving 20.0 MB.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double PrivateMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  double kb = 0;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      kb += std::stod(line.substr(line.find(':') + 1));
      found = true;
    }
  }
  return found ? kb / 1024.0 : -1;
}

void PrepareGateway(const testing::TempDir& dir, testing::AtModemSimulator* modem,
                    const std::function<void(GatewayConfig&)>& change) {
  SharedConfig config;
  // Without a change the saved file holds the defaults.
  if (change) config.Update([&](GatewayConfig& c) { change(c); });
  SaveConfigFile(dir.File(kConfigFileName), &config);
  modem->LinkAs(dir.File("com1"));
}

void InsertRows(const testing::TempDir& dir, int rows) {
  // The default connection string is used with the current directory switched to dir for this
  // scope.
  testing::ScopedCurrentDir here(dir.path());
  VirtualClock clock;
  LogFile log(&clock);
  DatabaseSession database(&log);
  database.SetConnectionString(kDefaultConnectionString);
  // All inserts run in one transaction. Row 0 gets phone +15551231000, body 'Benchmark message 0'
  // and status 0.
  database.ExecuteSql("begin");
  for (int i = 0; i < rows; ++i) {
    database.ExecuteSql("insert into smsout(phone, msgbody, status) values('+1555123" +
                        std::to_string(1000 + i) + "', 'Benchmark message " + std::to_string(i) +
                        "', 0)");
  }
  database.ExecuteSql("commit");
}

}  // namespace vexlo
