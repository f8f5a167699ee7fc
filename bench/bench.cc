// vexlo-bench: measures vexlo-sms-server -app against the AT modem simulator
// of the tests, and Gammu's own SMS daemon (gammu-smsd with its SQL service on
// SQLite) on the same simulator with the same outgoing backlog. Prints one
// Markdown table with the machine's name and the date.
//
// Public tools only: /proc for CPU time and peak resident memory, strace -c
// for system calls, the simulator's record of when each PDU arrived.
//
//   vexlo-bench [--rows N] [--strace-rows N] [--incoming N] [--idle-seconds N]
//               [--watchdog-rows N] [--silent-seconds N] [--http-clients N]
//               [--http-seconds N] [--only PART]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/http_bench.h"
#include "config/config.h"
#include "database/database_session.h"
#include "gateway/log_file.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/scripted_pop3_server.h"
#include "tests/fixtures/sms_pdu.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The pacing the gateway prescribes for one outgoing message with the default
// settings: the "Sending message" and "Idle" status holds (0.5 s each) and the
// send gap (1 s). Gammu's AT driver adds its own fixed 0.6 s per frame (0.1 s
// after the prompt, 0.5 s before Ctrl-Z) and writes one byte per millisecond
// at 19200 baud.
constexpr double kOutgoingHoldsS = 1.0;
// With the default settings the three fixed terms come to 1.0 + 1.0 + 0.6 = 2.6 s per message.
// GatewayOutgoing adds the modem write time, spread over the gaps between sends, to get the
// prescribed figure.
constexpr double kSendGapS = 1.0;
constexpr double kFrameFixedS = 0.6;
// GatewayOutgoing subtracts this from the measured connect time. GatewayIncoming counts it once
// per incoming run.
constexpr double kStatusHoldS = 0.5;

// Defaults for every part. main overrides them from pairs of flags and keeps each value at or
// above a floor.
struct Options {
  // main keeps this at 2 or more, because the outgoing figures divide by the rows - 1 gaps between
  // the first and last send.
  int rows = 200;
  int strace_rows = 30;
  int incoming = 100;
  int idle_seconds = 60;
  // How often each stop scenario runs. StopFigure reports the median and the slowest of the runs
  // that succeeded.
  int stop_runs = 5;
  int watchdog_rows = 20;
  // The same length is used for both silent stretches in WatchdogGaps: the one from the start and
  // the one from the middle of a step.
  int silent_seconds = 360;
  int http_clients = 8;
  int http_seconds = 10;
  // Empty: every part; else one of outgoing, syscalls, incoming, idle,
  // mailbox, watchdog, stop, http.
  std::string only;
};

// A child process with its standard output and error sent to a file.
class Child {
 public:
  // In the forked child, standard output and error go to `output`, or stay inherited if the file
  // cannot be opened. The program is then looked up on PATH. The parent only records the pid.
  Child(const std::vector<std::string>& argv, const std::string& output) {
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = std::fopen(output.c_str(), "w");
      if (out != nullptr) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(out), STDERR_FILENO);
      }
      std::vector<char*> args;
      // execvp takes non-const pointers. The strings stay alive because the child either replaces
      // itself or exits.
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // _exit skips the atexit handlers and stdio buffers copied from the parent. 127 is the
      // shell's exit code for a command that could not be run.
      _exit(127);
    }
  }
  // Every early return in a benchmark destroys its Child. SIGKILL plus a reap keeps the peer or
  // strace from outliving the measurement.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Sends the signal, then reaps. The result is Wait's: the exit code, or -1 when the process did
  // not exit normally.
  int Stop(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
    return Wait();
  }
  // Blocks until the child ends. Setting pid_ to -1 stops a later Stop or the destructor from
  // signalling a pid the system may have reused.
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// System calls counted by `strace -f -c` attached to a running process until
// it ends.
class SyscallCount {
 public:
  // out_ is declared before strace_, so it is already built when strace_'s argument list uses it.
  // Reordering the members would hand strace an empty path.
  SyscallCount(pid_t pid, const std::string& dir)
      : out_(dir + "/strace.txt"),
        strace_({"strace", "-f", "-c", "-o", out_, "-p", std::to_string(pid)},
                dir + "/strace.log") {
    // strace reports each thread it attached to; give it the time to.
    std::this_thread::sleep_for(milliseconds(500));
  }
  // After the traced process ended.
  std::map<std::string, long> Finish() {
    // strace ends only when the traced process does. Calling this before stopping the target
    // blocks until something else ends it.
    strace_.Wait();
    std::map<std::string, long> calls;
    std::ifstream in(out_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      // Data rows of strace -c start with a percentage, so they contain a dot. The header, the
      // dashed rule and the "total" line are skipped. The fourth column is the call count and the
      // last is the name: "45.00 0.000900 9 100 read" gives read = 100.
      if (w.size() < 5 || w[0].find('.') == std::string::npos || w.back() == "total") continue;
      calls[w.back()] = std::atol(w[3].c_str());
    }
    return calls;
  }

 private:
  std::string out_;
  Child strace_;
};

// Produces the calls per message, then up to five names with their own calls per message. Example:
// 3000 calls over 30 messages gives "100:" followed by " poll 40.0," and so on, assuming poll was
// called 1200 times.
std::string SyscallSummary(const std::map<std::string, long>& calls, int messages) {
  long total = 0;
  std::vector<std::pair<long, std::string>> by_count;
  for (const auto& [name, count] : calls) {
    total += count;
    by_count.emplace_back(count, name);
  }
  // Sorting through reverse iterators orders from most calls to fewest; equal counts then come in
  // reverse name order.
  std::sort(by_count.rbegin(), by_count.rend());
  char text[512];
  std::snprintf(text, sizeof(text), "%.0f:", static_cast<double>(total) / messages);
  std::string out = text;
  for (size_t i = 0; i < by_count.size() && i < 5; ++i) {
    std::snprintf(text, sizeof(text), " %s %.1f%s", by_count[i].second.c_str(),
                  static_cast<double>(by_count[i].first) / messages, i + 1 < 5 ? "," : "");
    out += text;
  }
  return out;
}

// Milliseconds Gammu's AT driver spends writing what the modem received.
double WriteSeconds(const testing::AtModemSimulator& modem) {
  // The result is in seconds: one byte per millisecond means 1000 bytes take 1 s. Each command and
  // PDU counts one extra byte for its line end. Example: 12,200 bytes give 12.2 s.
  size_t bytes = 0;
  for (const std::string& command : modem.Commands()) bytes += command.size() + 1;
  for (const std::string& pdu : modem.SentPdus()) bytes += pdu.size() + 1;
  return static_cast<double>(bytes) / 1000.0;
}

// ---- The gateway ----------------------------------------------------------

// Waits for `count` PDUs, keeping the program's output drained.
bool WaitForPdus(testing::RunningApp& app, const testing::AtModemSimulator& modem, size_t count,
                 seconds limit) {
  // Checks the simulator in 100 ms slices. Between slices, the 1 ms output wait, searching only
  // from the current end, reads whatever the program has written.
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    if (modem.WaitForSentPdus(count, milliseconds(100))) return true;
    app.WaitForOutput("\x01", milliseconds(1), app.output().size());
  }
  return false;
}

// The figures for one outgoing run, in seconds, ms or MB as named. ok reports only whether the
// program stopped cleanly; Run prints some figures even when it is false.
struct OutgoingResult {
  bool ok = false;
  double start_to_first_s = 0;
  double connect_s = 0;
  double per_message_s = 0;
  double prescribed_s = 0;
  double cpu_ms = 0;
  double peak_rss_mb = 0;
};

// The clock starts before the program is launched, so start_to_first_s includes startup. CPU time
// is taken between the first and last PDU, which leaves the startup cost out.
OutgoingResult GatewayOutgoing(int rows) {
  OutgoingResult r;
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  InsertRows(dir, rows);
  const auto start = SteadyClock::now();
  testing::RunningApp app(dir.path(), "-app");
  // The device's connect: from its status line to the status that follows a
  // successful connect, less the first status's own hold.
  if (!app.WaitForOutput("] Connect to GSM device.\n", seconds(60))) return r;
  const auto connect_shown = SteadyClock::now();
  const size_t connect_at = app.output().size();
  if (!app.WaitForOutput("] Refresh GSM device infromation.\n", seconds(60), connect_at)) return r;
  // Example: the connect status shows at t and the next status 2.3 s later, which gives a connect
  // time of 2.3 - 0.5 = 1.8 s.
  r.connect_s = Seconds(SteadyClock::now() - connect_shown) - kStatusHoldS;
  if (!WaitForPdus(app, modem, 1, seconds(120))) return r;
  const double cpu_first = CpuMs(app.pid());
  // Clearing the commands after the first PDU means WriteSeconds counts only what was written for
  // the later sends.
  modem.ClearCommands();
  // The limit grows with the backlog: 200 rows allow 30 + 2000 s.
  if (!WaitForPdus(app, modem, static_cast<size_t>(rows), seconds(30 + rows * 10))) return r;
  const double cpu_last = CpuMs(app.pid());
  const std::vector<SteadyClock::time_point> times = modem.SentPduTimes();
  r.peak_rss_mb = PeakRssMb(app.pid());
  r.start_to_first_s = Seconds(times.front() - start);
  const int gaps = rows - 1;
  // Example: 200 rows, the first PDU at 10 s and the last at 527.4 s, gives 517.4 / 199 = 2.6 s
  // per message.
  r.per_message_s = Seconds(times.back() - times.front()) / gaps;
  r.cpu_ms = (cpu_last - cpu_first) / gaps;
  r.prescribed_s = kOutgoingHoldsS + kSendGapS + kFrameFixedS + WriteSeconds(modem) / gaps;
  milliseconds took{};
  // ok only when the program exits with status 0 after SIGTERM.
  r.ok = app.StopWith(SIGTERM, &took) == 0;
  return r;
}

// Starts with an empty outbox and attaches strace only once the program is idle, so startup and
// connect are not counted. The rows are inserted only after the attach. An empty map means
// failure.
std::map<std::string, long> GatewaySyscalls(int rows) {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  InsertRows(dir, 0);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Idle.\n", seconds(60))) return {};
  // If a later step returns early, this object's destructor kills strace.
  SyscallCount count(app.pid(), dir.path());
  InsertRows(dir, rows);
  if (!WaitForPdus(app, modem, static_cast<size_t>(rows), seconds(30 + rows * 10))) return {};
  // The last row's update and the status holds after it.
  app.WaitForOutput("] Idle.\n", seconds(10), app.output().size());
  milliseconds took{};
  app.StopWith(SIGTERM, &took);
  return count.Finish();
}

struct IncomingResult {
  bool ok = false;
  double per_message_s = 0;
  double prescribed_s = 0;
  double cpu_ms = 0;
};

// The store's capacity is set to the number of messages before they are added. Timing starts at
// the first "Read new messages." status after the store was filled, and ends when the simulator's
// store is empty.
IncomingResult GatewayIncoming(int messages) {
  IncomingResult r;
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  InsertRows(dir, 0);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Idle.\n", seconds(60))) return r;
  modem.SetStoreCapacity(messages);
  testing::DeliverPduOptions pdu;
  for (int i = 0; i < messages; ++i) {
    pdu.text = "Incoming benchmark message " + std::to_string(i);
    modem.AddStoredSms(0, testing::MakeDeliverPdu(pdu));
  }
  // The incoming run begins with its status line and ends when the store is
  // empty.
  const size_t from = app.output().size();
  if (!app.WaitForOutput("] Read new messages.\n", seconds(60), from)) return r;
  modem.ClearCommands();
  const auto begin = SteadyClock::now();
  const double cpu_begin = CpuMs(app.pid());
  const auto deadline = begin + seconds(30 + messages * 5);
  // The deadline allows 30 s plus 5 s per message. A store that is still not empty after it makes
  // the run fail.
  while (!modem.Stored().empty() && SteadyClock::now() < deadline) {
    app.WaitForOutput("\x01", milliseconds(20), app.output().size());
  }
  if (!modem.Stored().empty()) return r;
  r.per_message_s = Seconds(SteadyClock::now() - begin) / messages;
  r.cpu_ms = (CpuMs(app.pid()) - cpu_begin) / messages;
  // The "Insert SMS" hold comes once per run; the rest is the library's writing.
  r.prescribed_s = (kStatusHoldS + WriteSeconds(modem)) / messages;
  milliseconds took{};
  r.ok = app.StopWith(SIGTERM, &took) == 0;
  return r;
}

struct IdleResult {
  bool ok = false;
  double cpu_percent = 0;
  double wakeups_per_s = 0;
  double peak_rss_mb = 0;
};

// Measures after the first Idle status plus 2 s, so the settling after connect is left out. Output
// is drained every 500 ms while the time runs.
IdleResult GatewayIdle(int idle_seconds, bool tls_mailbox) {
  IdleResult r;
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem, [tls_mailbox](GatewayConfig& c) {
    if (!tls_mailbox) return;
    // A mailbox on port 995 (TLS) of an address where nothing answers.
    c.pop3_server = "127.0.0.1";
    c.pop3_port = 995;
    c.pop3_interval = 5;
    c.pop3_account = "bench";
    c.pop3_password = "bench";
  });
  InsertRows(dir, 0);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Idle.\n", seconds(60))) return r;
  std::this_thread::sleep_for(seconds(2));
  const double cpu_begin = CpuMs(app.pid());
  const long long switches_begin = ContextSwitches(app.pid());
  const auto begin = SteadyClock::now();
  while (SteadyClock::now() - begin < seconds(idle_seconds)) {
    app.WaitForOutput("\x01", milliseconds(500), app.output().size());
  }
  const double cpu_ms = CpuMs(app.pid()) - cpu_begin;
  const double took_s = Seconds(SteadyClock::now() - begin);
  // Example: 30 ms of CPU over 60 s of wall time gives 30 / 60000 × 100 = 0.05 %.
  r.cpu_percent = cpu_ms / (took_s * 1000.0) * 100.0;
  // Context switches over the window, divided by its length, stand in for wake-ups.
  r.wakeups_per_s = static_cast<double>(ContextSwitches(app.pid()) - switches_begin) / took_s;
  r.peak_rss_mb = PeakRssMb(app.pid());
  milliseconds took{};
  r.ok = app.StopWith(SIGTERM, &took) == 0;
  return r;
}

// ---- A mail server that never ends its reply ------------------------------

struct EndlessMailboxResult {
  bool ok = false;
  double peak_rss_mb = 0;
  double poll_s = 0;
  double sent_mb = 0;
};

// The gateway's bridge polls a server (on loopback, in a thread of this
// program) whose reply to RETR never ends; the gateway's peak resident
// memory once the poll has given it up.
EndlessMailboxResult GatewayEndlessMailbox() {
  // The replies answer the POP3 exchange in order. The last one starts with a header and then
  // keeps sending the 64 KiB filler.
  EndlessMailboxResult r;
  testing::ScriptedPop3Server server;
  server.Reply("+OK ready\r\n");
  server.Reply("+OK\r\n");
  server.Reply("+OK Logged in.\r\n");
  server.Reply("+OK 1 100\r\n");
  server.Reply("+OK 1 100\r\n");
  server.Reply("+OK\r\n1 100\r\n.\r\n");
  server.ReplyEndlessly("+OK\r\nSubject: endless\r\n\r\n", std::string(65536, 'x'));
  // The thread steps the server every millisecond until stop is set. It must be joined before
  // returning, because destroying a joinable std::thread terminates the program.
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    while (!stop.load()) {
      server.Step();
      std::this_thread::sleep_for(milliseconds(1));
    }
  });

  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem, [&server](GatewayConfig& c) {
    c.pop3_server = "127.0.0.1";
    c.pop3_port = static_cast<uint32_t>(server.port());
    c.pop3_account = "bench";
    c.pop3_password = "bench";
    c.default_number = "555";
  });
  InsertRows(dir, 0);
  {
    testing::RunningApp app(dir.path(), "-app");
    if (app.WaitForOutput("] Read Email.\n", seconds(60))) {
      const auto begin = SteadyClock::now();
      // The Idle status searched for is the one that follows the mailbox poll, not an earlier one.
      const size_t from = app.output().find("] Read Email.\n");
      if (app.WaitForOutput("] Idle.\n", seconds(180), from)) {
        r.poll_s = Seconds(SteadyClock::now() - begin);
        r.peak_rss_mb = PeakRssMb(app.pid());
        milliseconds took{};
        r.ok = app.StopWith(SIGTERM, &took) == 0;
      }
    }
  }
  stop.store(true);
  serving.join();
  // Bytes are converted to MiB (1024 × 1024).
  r.sent_mb = static_cast<double>(server.bytes_sent()) / (1024.0 * 1024.0);
  return r;
}

// ---- The watchdog's keep-alives ---------------------------------------------

// The notifications of a gateway started as systemd starts its unit, read as
// systemd reads them, each with its time of arrival.
class NotifySocket {
 public:
  // The address is zeroed first and the copy leaves the last byte of sun_path free, so the path
  // stays terminated even if it is truncated. bound_ is false when bind fails.
  explicit NotifySocket(const std::string& path)
      : socket_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    bound_ = bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }

  bool bound() const { return bound_; }

  // Reads for `limit`, or until the message `until` arrives (then true).
  bool ReadUntil(const std::string& until, milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
      pollfd request{socket_.get(), POLLIN, 0};
      if (poll(&request, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(socket_.get(), buffer, sizeof(buffer), 0);
      if (got <= 0) continue;
      messages_.emplace_back(SteadyClock::now(), std::string(buffer, static_cast<size_t>(got)));
      if (messages_.back().second == until) return true;
    }
    return false;
  }

  // The longest time in [from, to] without a keep-alive.
  double LongestGapS(SteadyClock::time_point from, SteadyClock::time_point to) const {
    SteadyClock::duration longest{};
    SteadyClock::time_point last = from;
    for (const auto& [at, message] : messages_) {
      if (message != "WATCHDOG=1" || at < from || at > to) continue;
      longest = std::max(longest, at - last);
      last = at;
    }
    return Seconds(std::max(longest, to - last));
  }

 private:
  FileDescriptor socket_;
  bool bound_ = false;
  std::vector<std::pair<SteadyClock::time_point, std::string>> messages_;
};

struct WatchdogResult {
  bool ok = false;
  double backlog_gap_s = 0;
  double connect_gap_s = 0;
  double mid_step_gap_s = 0;
};

// A gateway started as systemd starts its unit under a watchdog (of ten
// minutes, which it never reaches here), its notifications read.
class WatchedGateway {
 public:
  // notify_ is declared first, so the socket is bound before the program starts and can send
  // READY. The watchdog value is in microseconds: 600,000,000 µs is 600 s.
  explicit WatchedGateway(const testing::TempDir& dir)
      : notify_(dir.File("notify")),
        app_(dir.path(), nullptr,
             {"NOTIFY_SOCKET=" + dir.File("notify"), "WATCHDOG_USEC=600000000"}) {}

  // Returns false at once, without waiting, when the socket could not be bound.
  bool WaitUntilReady() { return notify_.bound() && notify_.ReadUntil("READY=1", seconds(60)); }

  // Reads for `duration`, or until done() is true; the longest time in it
  // without a keep-alive.
  double LongestGapFor(seconds duration, const std::function<bool()>& done = nullptr) {
    const auto from = SteadyClock::now();
    while (SteadyClock::now() - from < duration && !(done && done())) {
      notify_.ReadUntil("", milliseconds(500));
      app_.WaitForOutput("\x01", milliseconds(1), app_.output().size());
    }
    return notify_.LongestGapS(from, SteadyClock::now());
  }

  bool Stop() {
    milliseconds took{};
    return app_.StopWith(SIGTERM, &took) == 0;
  }

 private:
  NotifySocket notify_;
  testing::RunningApp app_;
};

// The longest stretches without a sign of life from the worker, as the
// service's watchdog sees them: while it sends a backlog of `rows`; while its
// modem is silent from the start for `silent_seconds` (connects that fail);
// and while the modem is silent for as long from the middle of a step on.
WatchdogResult WatchdogGaps(int rows, int silent_seconds) {
  // The first gateway covers the backlog, then a modem that goes silent mid-step. A fresh gateway
  // covers a modem silent from the start. Any failure returns with ok false; the fields not yet
  // measured stay 0.
  WatchdogResult r;
  {
    testing::TempDir dir;
    testing::AtModemSimulator modem;
    PrepareGateway(dir, &modem);
    InsertRows(dir, rows);
    WatchedGateway gateway(dir);
    if (!gateway.WaitUntilReady()) return r;
    r.backlog_gap_s = gateway.LongestGapFor(seconds(30 + 5 * rows), [&] {
      return modem.SentPdus().size() >= static_cast<size_t>(rows);
    });
    if (modem.SentPdus().size() < static_cast<size_t>(rows)) return r;
    modem.SetSilentAfter(1);
    r.mid_step_gap_s = gateway.LongestGapFor(seconds(silent_seconds));
    // The modem answers again before the stop, so the stop is not measured against a silent modem.
    modem.SetSilent(false);
    if (!gateway.Stop()) return r;
  }
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  InsertRows(dir, 0);
  modem.SetSilent(true);
  WatchedGateway gateway(dir);
  if (!gateway.WaitUntilReady()) return r;
  r.connect_gap_s = gateway.LongestGapFor(seconds(silent_seconds));
  r.ok = gateway.Stop();
  return r;
}

// ---- Stop times -------------------------------------------------------------

double StopAfter(testing::RunningApp& app) {
  // -1 when the exit status after SIGTERM is not 0. StopFigure leaves those runs out.
  milliseconds took{};
  if (app.StopWith(SIGTERM, &took) != 0) return -1;
  return static_cast<double>(took.count()) / 1000.0;
}

double StopIdle() {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Idle.\n", seconds(60))) return -1;
  std::this_thread::sleep_for(seconds(1));
  return StopAfter(app);
}

double StopInSilentConnect() {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  modem.SetSilent(true);
  testing::RunningApp app(dir.path(), "-app");
  if (!app.WaitForOutput("] Connect to GSM device.\n", seconds(60))) return -1;
  // Past the status hold, inside the library's reply wait.
  std::this_thread::sleep_for(milliseconds(1500));
  return StopAfter(app);
}

double StopInUnansweredSend() {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  PrepareGateway(dir, &modem);
  modem.SetSendMode(testing::SendMode::kSilent);
  InsertRows(dir, 1);
  testing::RunningApp app(dir.path(), "-app");
  if (!modem.WaitForSentPdus(1, seconds(60))) return -1;
  // The PDU has reached the simulator, which never answers it in this mode. The SIGTERM therefore
  // arrives while the send waits for its reply.
  std::this_thread::sleep_for(milliseconds(500));
  return StopAfter(app);
}

// Runs the scenario `runs` times. With an even count the median is the upper middle value: of 4
// sorted times, it takes the third.
std::string StopFigure(const std::function<double()>& run, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double took = run();
    if (took >= 0) times.push_back(took);
  }
  if (times.empty()) return "failed";
  std::sort(times.begin(), times.end());
  char text[64];
  std::snprintf(text, sizeof(text), "median %.2f s, slowest %.2f s", times[times.size() / 2],
                times.back());
  return text;
}

// PeerOutgoing and PeerSyscalls call this before its definition below.
void ShowPeerLog(const testing::TempDir& dir);

// ---- The peer: gammu-smsd ---------------------------------------------------

bool Sqlite(const std::string& database, const std::string& sql) {
  // Writes the SQL next to the database as "<database>.sql" and feeds it to the sqlite3 command
  // through the shell. True only when the shell reports status 0.
  const std::string script = database + ".sql";
  if (!testing::WriteFile(script, sql)) return false;
  const std::string command = "sqlite3 '" + database + "' < '" + script + "'";
  return std::system(command.c_str()) == 0;
}

// The simulator is reached at com1 in the directory. The schema comes from Gammu's installed
// example; if that file is missing or empty, preparation fails. The rows go in one transaction,
// with numbers counting up from +15551231000.
bool PreparePeer(const testing::TempDir& dir, testing::AtModemSimulator* modem, int rows) {
  modem->LinkAs(dir.File("com1"));
  std::ifstream schema_file("/usr/share/doc/gammu-smsd/examples/sqlite.sql");
  std::stringstream schema;
  schema << schema_file.rdbuf();
  std::string sql = schema.str() + "\nbegin;\n";
  for (int i = 0; i < rows; ++i) {
    sql +=
        "insert into outbox(DestinationNumber, TextDecoded, CreatorID, Coding) values('+1555123" +
        std::to_string(1000 + i) + "', 'Benchmark message " + std::to_string(i) +
        "', 'bench', 'Default_No_Compression');\n";
  }
  sql += "commit;\n";
  if (schema.str().empty() || !Sqlite(dir.File("smsd.db"), sql)) return false;
  return testing::WriteFile(dir.File("smsdrc"), "[gammu]\ndevice = " + dir.File("com1") +
                                                    "\nconnection = at19200\n\n[smsd]\n"
                                                    "service = sql\ndriver = sqlite3\n"
                                                    "dbdir = " +
                                                    dir.path() + "\ndatabase = smsd.db" +
                                                    "\nlogfile = " + dir.File("smsd.log") +
                                                    "\ndebuglevel = 0\nphoneid = bench\n");
}

// The same figures as GatewayOutgoing except the connect time and the prescribed pacing, which are
// left at 0. The peer's output is not watched.
OutgoingResult PeerOutgoing(int rows) {
  OutgoingResult r;
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  if (!PreparePeer(dir, &modem, rows)) return r;
  const auto start = SteadyClock::now();
  Child peer({"gammu-smsd", "-c", dir.File("smsdrc")}, dir.File("smsd.out"));
  if (!modem.WaitForSentPdus(1, seconds(120))) {
    ShowPeerLog(dir);
    return r;
  }
  const double cpu_first = CpuMs(peer.pid());
  if (!modem.WaitForSentPdus(static_cast<size_t>(rows), seconds(30 + rows * 10))) return r;
  const double cpu_last = CpuMs(peer.pid());
  const std::vector<SteadyClock::time_point> times = modem.SentPduTimes();
  r.peak_rss_mb = PeakRssMb(peer.pid());
  r.start_to_first_s = Seconds(times.front() - start);
  const int gaps = rows - 1;
  r.per_message_s = Seconds(times.back() - times.front()) / gaps;
  r.cpu_ms = (cpu_last - cpu_first) / gaps;
  // Any normal exit counts as success here. Stop gives -1 only when the peer ended by a signal.
  r.ok = peer.Stop(SIGTERM) >= 0;
  return r;
}

std::map<std::string, long> PeerSyscalls(int rows) {
  testing::TempDir dir;
  testing::AtModemSimulator modem;
  if (!PreparePeer(dir, &modem, 0)) return {};
  Child peer({"gammu-smsd", "-c", dir.File("smsdrc")}, dir.File("smsd.out"));
  // Connected and polling: the phone's identity has been asked.
  std::this_thread::sleep_for(seconds(12));
  SyscallCount count(peer.pid(), dir.path());
  std::string sql = "begin;\n";
  for (int i = 0; i < rows; ++i) {
    sql +=
        "insert into outbox(DestinationNumber, TextDecoded, CreatorID, Coding) values('+1555123" +
        std::to_string(1000 + i) + "', 'Benchmark message " + std::to_string(i) +
        "', 'bench', 'Default_No_Compression');\n";
  }
  Sqlite(dir.File("smsd.db"), sql + "commit;\n");
  if (!modem.WaitForSentPdus(static_cast<size_t>(rows), seconds(30 + rows * 10))) {
    ShowPeerLog(dir);
    return {};
  }
  // Gives the peer time for its last update before the stop.
  std::this_thread::sleep_for(seconds(2));
  peer.Stop(SIGTERM);
  return count.Finish();
}

// Shows what the peer logged when it did not get as far as expected.
void ShowPeerLog(const testing::TempDir& dir) {
  std::ifstream in(dir.File("smsd.log"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  // Prints the last 2000 bytes of the log at most.
  std::fprintf(stderr, "vexlo-bench: gammu-smsd did not send; its log ends:\n%s\n",
               log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
}

// ---- The table --------------------------------------------------------------

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 511 characters are cut off.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

void Row(const std::string& what, const std::string& gateway, const std::string& peer) {
  std::printf("| %s | %s | %s |\n", what.c_str(), gateway.c_str(), peer.c_str());
  // Flushing after each row shows it at once, since the parts can run for many minutes.
  std::fflush(stdout);
}

// Prints the machine and date, then the table header, then one group of rows per selected part.
// The exit status becomes 1 when any part that sets it fails.
int Run(const Options& options) {
  utsname machine{};
  uname(&machine);
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%d", std::localtime(&now));
  std::printf(
      "vexlo-sms-server -app against gammu-smsd (SQL service, SQLite), AT modem simulator\n");
  std::printf("Machine %s (%s %s, %ld cores), %s\n\n", machine.nodename, machine.sysname,
              machine.machine, sysconf(_SC_NPROCESSORS_ONLN), date);
  std::printf("| measure | vexlo-sms-server | gammu-smsd |\n|---|---|---|\n");
  int status = 0;

  // Runs every part when --only is empty; otherwise only the part whose name equals it.
  auto part = [&options](const char* name) { return options.only.empty() || options.only == name; };
  if (part("outgoing")) {
    const OutgoingResult out = GatewayOutgoing(options.rows);
    const OutgoingResult peer = PeerOutgoing(options.rows);
    status |= out.ok && peer.ok ? 0 : 1;
    Row(Format("outgoing: %d rows, wall per message (ratio to prescribed pacing)", options.rows),
        out.ok ? Format("%.3f s (%.3f s prescribed: ratio %.3f)", out.per_message_s,
                        out.prescribed_s, out.per_message_s / out.prescribed_s)
               : "failed",
        peer.ok ? Format("%.3f s", peer.per_message_s) : "failed");
    // Example: 2.6 s per message gives 60 / 2.6 = 23.1 messages per minute.
    Row("outgoing: messages per minute", Format("%.1f", 60.0 / out.per_message_s),
        Format("%.1f", 60.0 / peer.per_message_s));
    Row("outgoing: CPU per message", Format("%.2f ms", out.cpu_ms),
        peer.ok ? Format("%.2f ms (gateway/peer %.2f)", peer.cpu_ms, out.cpu_ms / peer.cpu_ms)
                : "failed");
    Row("outgoing: peak resident memory", Format("%.1f MB", out.peak_rss_mb),
        Format("%.1f MB", peer.peak_rss_mb));
    // The 2.0 s added are the status holds; it is a fixed figure, not a measurement.
    Row("start: start to first SMS (connect; + status holds 2.0 s)",
        Format("%.2f s (connect %.2f s; connect + holds %.2f s)", out.start_to_first_s,
               out.connect_s, out.connect_s + 2.0),
        Format("%.2f s", peer.start_to_first_s));
  }
  if (part("syscalls")) {
    const auto calls = GatewaySyscalls(options.strace_rows);
    const auto peer_calls = PeerSyscalls(options.strace_rows);
    Row(Format("system calls per outgoing message (%d rows, strace -f -c): total: top five",
               options.strace_rows),
        calls.empty() ? "failed" : SyscallSummary(calls, options.strace_rows),
        peer_calls.empty() ? "failed" : SyscallSummary(peer_calls, options.strace_rows));
    status |= calls.empty() || peer_calls.empty() ? 1 : 0;
  }
  if (part("incoming")) {
    const IncomingResult in = GatewayIncoming(options.incoming);
    status |= in.ok ? 0 : 1;
    Row(Format("incoming: %d stored messages, wall per message (ratio to prescribed)",
               options.incoming),
        in.ok ? Format("%.3f s (%.3f s prescribed: ratio %.3f)", in.per_message_s, in.prescribed_s,
                       in.per_message_s / in.prescribed_s)
              : "failed",
        "-");
    Row("incoming: CPU per message", Format("%.2f ms", in.cpu_ms), "-");
  }
  if (part("idle")) {
    const IdleResult idle = GatewayIdle(options.idle_seconds, false);
    // The TLS run lasts a quarter of the idle time, but at least 5 s: 60 gives 15 s.
    const IdleResult idle_tls = GatewayIdle(std::max(options.idle_seconds / 4, 5), true);
    status |= idle.ok && idle_tls.ok ? 0 : 1;
    Row(Format("idle: CPU of one core over %d s, peak resident memory", options.idle_seconds),
        Format("%.3f %%, %.1f MB", idle.cpu_percent, idle.peak_rss_mb), "-");
    Row("idle: wake-ups per second (context switches of all threads)",
        Format("%.1f", idle.wakeups_per_s), "-");
    Row("idle with a TLS mailbox (port 995): peak resident memory",
        Format("%.1f MB", idle_tls.peak_rss_mb), "-");
  }
  if (part("mailbox")) {
    const EndlessMailboxResult endless = GatewayEndlessMailbox();
    status |= endless.ok ? 0 : 1;
    Row("mailbox: peak resident memory while the bridge polls a server whose reply never ends",
        endless.ok ? Format("%.1f MB (%.0f MB sent to it; poll ended after %.1f s)",
                            endless.peak_rss_mb, endless.sent_mb, endless.poll_s)
                   : "failed",
        "-");
  }
  if (part("watchdog")) {
    const WatchdogResult watchdog = WatchdogGaps(options.watchdog_rows, options.silent_seconds);
    status |= watchdog.ok ? 0 : 1;
    auto figure = [&watchdog](double gap_s) {
      return watchdog.ok ? Format("%.1f s", gap_s) : std::string("failed");
    };
    Row(Format("watchdog: longest time without a keep-alive, sending %d rows",
               options.watchdog_rows),
        figure(watchdog.backlog_gap_s), "-");
    Row(Format("watchdog: longest time without a keep-alive, modem silent from the start for %d s "
               "(connects that fail)",
               options.silent_seconds),
        figure(watchdog.connect_gap_s), "-");
    Row(Format("watchdog: longest time without a keep-alive, modem silent for %d s from the "
               "middle of a step",
               options.silent_seconds),
        figure(watchdog.mid_step_gap_s), "-");
  }
  if (part("http")) {
    const HttpThroughput http = MeasureHttpThroughput(options.http_clients, options.http_seconds);
    status |= http.ok ? 0 : 1;
    Row(Format("http: sends per second, %d keep-alive clients for %d s, one recipient each, "
               "default SQLite database (rollback journal), worker running",
               options.http_clients, options.http_seconds),
        http.ok || http.sends > 0 ? Format("%.0f (%d rows; %d other answers)%s", http.sends_per_s,
                                           http.rows, http.refused, http.ok ? "" : " FAILED")
                                  : "failed",
        "-");
    Row(Format("http: state requests per second, %d keep-alive clients", options.http_clients),
        http.states > 0 ? Format("%.0f", http.states_per_s) : "failed", "-");
    const HttpMemory memory = MeasureHttpMemory(std::max(options.idle_seconds / 4, 5));
    status |= memory.ok ? 0 : 1;
    // The member pointer selects the same field from the off, plain and TLS measurements. The
    // added figures are differences from off.
    auto figures = [&memory](double IdleMemory::*field) {
      return memory.ok ? Format("%.1f MB / %.1f MB (+%.1f) / %.1f MB (+%.1f)", memory.off.*field,
                                memory.plain.*field, memory.plain.*field - memory.off.*field,
                                memory.tls.*field, memory.tls.*field - memory.off.*field)
                       : std::string("failed");
    };
    Row("http: peak resident memory, idle: interface off / on, plain / on, TLS",
        figures(&IdleMemory::peak_mb), "-");
    Row("http: private memory (resident less shared library pages), idle: off / plain / TLS",
        figures(&IdleMemory::private_mb), "-");
  }
  // The stop scenarios never change the exit status.
  if (part("stop")) {
    Row("stop: SIGTERM to exit, idle", StopFigure(StopIdle, options.stop_runs), "-");
    Row("stop: during a connect to a silent modem",
        StopFigure(StopInSilentConnect, options.stop_runs), "-");
    Row("stop: during an unanswered send", StopFigure(StopInUnansweredSend, options.stop_runs),
        "-");
  }
  return status;
}

}  // namespace
}  // namespace vexlo

// Reads name/value pairs. An unpaired last argument and unknown names are ignored. A value atoi
// cannot read becomes 0 and is raised to the floor, so "--rows x" gives 2.
int main(int argc, char** argv) {
  vexlo::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--only") options.only = argv[i + 1];
    // This is also computed for --only, where it goes unused.
    const int value = std::atoi(argv[i + 1]);
    if (name == "--rows") options.rows = std::max(value, 2);
    if (name == "--strace-rows") options.strace_rows = std::max(value, 1);
    if (name == "--incoming") options.incoming = std::max(value, 1);
    if (name == "--idle-seconds") options.idle_seconds = std::max(value, 5);
    if (name == "--stop-runs") options.stop_runs = std::max(value, 1);
    if (name == "--watchdog-rows") options.watchdog_rows = std::max(value, 1);
    if (name == "--silent-seconds") options.silent_seconds = std::max(value, 10);
    if (name == "--http-clients") options.http_clients = std::max(value, 1);
    if (name == "--http-seconds") options.http_seconds = std::max(value, 2);
  }
  return vexlo::Run(options);
}
