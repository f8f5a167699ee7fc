// vexlo-send: queues an SMS from a script or a cron job.
//
//   vexlo-send [OPTION...] NUMBER... TEXT
//   vexlo-send [OPTION...] NUMBER... -      the text read from standard input
//
// It inserts one outgoing row per number through the HTTP interface's insert
// script on the gateway's own database (the Parlanto.ini of the program
// directory), all rows or none, like a row inserted by hand: no gateway needs
// to run, and the one that runs later sends them. With --wait or --delivered
// it then follows each row through the state script until its outcome.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_database.h"
#include "api/message_check.h"
#include "config/config.h"
#include "config/feature_settings.h"
#include "gateway/log_file.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tools/program_directory.h"

namespace vexlo {
namespace {

// The exit codes, as the usage lists them.
enum ExitCode : int {
  kExitDone = 0,      // Queued; with a wait, every message sent (or delivered).
  kExitFailed = 1,    // A message failed (or its delivery failed or expired).
  kExitUsage = 2,     // A bad command line or message: nothing was queued.
  kExitDatabase = 3,  // The configuration or the database failed: nothing
                      // was queued, or a state is unknown.
  kExitTimedOut = 4,  // The time-out passed before every outcome was known.
};

constexpr char kUsage[] =
    "usage: vexlo-send [--dir DIR] [--wait | --delivered] [--timeout SECONDS] NUMBER... TEXT\n"
    "       vexlo-send [--dir DIR] [--wait | --delivered] [--timeout SECONDS] NUMBER... -\n"
    "       vexlo-send --help\n"
    "Queues TEXT for each NUMBER (an optional + and 3 to 20 digits, at most 100; a number\n"
    "given twice gets it once) in the gateway's database, through the HTTP interface's\n"
    "insert script, and prints the new ids, one per line, in the numbers' order. The last\n"
    "argument is always the text; - reads it from standard input (UTF-8, at most 64 KiB,\n"
    "one trailing line end dropped). The text may take at most 32 SMS parts. An argument\n"
    "that begins with - is an option: put -- before a text that begins with one.\n"
    "  --dir DIR          the program directory (default: the one vexlo-send is in)\n"
    "  --wait             then wait until each message is sent or failed\n"
    "  --delivered        then wait for each delivery report (delivered, failed or expired);\n"
    "                     needs delivery reports on (delivery_reports=1)\n"
    "  --timeout SECONDS  how long to wait at most (default 300)\n"
    "After a wait, one line \"ID STATE\" per message follows the ids.\n"
    "Exit codes: 0 queued (and, after a wait, every message sent or delivered);\n"
    "            1 a message failed, or its delivery failed or expired;\n"
    "            2 a bad command line, number or text: nothing was queued;\n"
    "            3 the configuration or the database failed: nothing was queued,\n"
    "              or (during a wait) a state is unknown;\n"
    "            4 the time-out passed before every outcome was known.\n";

constexpr int kDefaultTimeoutS = 300;
// A week; well within the reach of a deadline on the clock (24 days).
constexpr int kMaxTimeoutS = 7 * 24 * 3600;
// Ten times the UTF-8 that 32 parts can hold, so that an over-long text is
// told its size in parts, and an endless input is refused.
constexpr size_t kMaxInputBytes = 64 * 1024;
// How often a wait reads the states: the gateway's worker ticks once a second.
constexpr uint32_t kPollIntervalMs = 1000;

enum class Wait { kNone, kSent, kDelivered };

struct Request {
  bool help = false;
  std::string dir;
  Wait wait = Wait::kNone;
  bool timeout_given = false;
  int timeout_s = kDefaultTimeoutS;
  std::vector<std::string> numbers;
  std::string text;
  bool text_from_stdin = false;
};

bool Refuse(std::string* why, std::string message) {
  *why = std::move(message);
  return false;
}

bool ParseTimeout(std::string_view text, int* seconds) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *seconds);
  return error == std::errc() && at == end && *seconds > 0 && *seconds <= kMaxTimeoutS;
}

// The command line into *request; false with *why for one that is no request.
bool ParseArguments(const std::vector<std::string>& arguments, Request* request, std::string* why) {
  std::vector<std::string> operands;
  bool options_ended = false;
  bool wait_given = false;
  bool delivered_given = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (options_ended || argument == "-" || !argument.starts_with('-')) {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const bool takes_value = name == "--timeout" || name == "--dir";
    if (!takes_value && equals != std::string::npos) {
      return Refuse(why, name + " takes no value");
    }
    std::string value;
    if (takes_value) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (index + 1 < arguments.size()) {
        value = arguments[++index];
      } else {
        return Refuse(why, name + " needs a value");
      }
    }
    if (name == "--help") {
      request->help = true;
    } else if (name == "--wait") {
      wait_given = true;
    } else if (name == "--delivered") {
      delivered_given = true;
    } else if (name == "--dir") {
      request->dir = value;
    } else if (name == "--timeout") {
      if (!ParseTimeout(value, &request->timeout_s)) {
        return Refuse(why, "--timeout " + value + " is no whole number of seconds from 1 to " +
                               std::to_string(kMaxTimeoutS));
      }
      request->timeout_given = true;
    } else {
      return Refuse(why,
                    "unknown option " + argument + " (put -- before a text that begins with -)");
    }
  }
  if (request->help) return true;
  if (wait_given && delivered_given) return Refuse(why, "give --wait or --delivered, not both");
  if (wait_given) request->wait = Wait::kSent;
  if (delivered_given) request->wait = Wait::kDelivered;
  if (request->timeout_given && request->wait == Wait::kNone) {
    return Refuse(why, "--timeout bounds a wait: give --wait or --delivered with it");
  }
  if (operands.empty()) return Refuse(why, "no number and no text");
  if (operands.size() == 1) {
    return Refuse(why, "no text: give it after the numbers, or - to read it from standard input");
  }
  request->text = operands.back();
  request->text_from_stdin = request->text == "-";
  operands.pop_back();
  request->numbers = std::move(operands);
  return true;
}

// Standard input to its end, without one trailing LF or CR LF (echo and
// here-documents add one). False with *why when it cannot be read or is
// longer than kMaxInputBytes.
bool ReadStandardInput(std::string* text, std::string* why) {
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Refuse(why, "cannot read standard input: " + FormatLastError(errno));
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
    if (text->size() > kMaxInputBytes) {
      return Refuse(why, "the text on standard input is longer than " +
                             std::to_string(kMaxInputBytes) + " bytes");
    }
  }
  if (text->ends_with('\n')) {
    text->pop_back();
    if (text->ends_with('\r')) text->pop_back();
  }
  return true;
}

// The checks the HTTP interface makes of the same message: false with *why
// naming the first fault.
bool CheckMessage(const Request& request, std::string* why) {
  if (request.numbers.size() > kMaxRecipients) {
    return Refuse(why, std::to_string(request.numbers.size()) + " numbers; at most " +
                           std::to_string(kMaxRecipients));
  }
  for (const std::string& number : request.numbers) {
    if (!IsPhoneNumber(number)) {
      return Refuse(why, "\"" + number + "\" is not a phone number (" + kPhoneNumberRule + ")");
    }
  }
  const int parts = CountSmsParts(request.text);
  if (parts < 0) return Refuse(why, "the text is not valid UTF-8");
  if (parts == 0) return Refuse(why, "the text is empty");
  if (parts > kMaxSmsParts) {
    return Refuse(why, "the text takes " + std::to_string(parts) + " SMS parts; at most " +
                           std::to_string(kMaxSmsParts));
  }
  return true;
}

// Whether `state` is the outcome that `wait` waits for. Any state but
// "waiting" means the message went out or failed: with delivery reports on,
// a sent row reads as its report's "pending", "delivered" or "expired".
bool IsOutcome(const std::string& state, Wait wait) {
  if (wait == Wait::kDelivered) {
    return state == "delivered" || state == "failed" || state == "expired";
  }
  return state != "waiting";
}

bool IsSuccess(const std::string& state) { return state != "failed" && state != "expired"; }

// Reads the states of `ids` every kPollIntervalMs until each has its outcome
// or `timeout_s` has passed; prints "ID STATE" for each. The exit code. A
// database that cannot be reached for a moment (SQLite locked by the worker,
// a server restarting) is asked again until the time-out.
int WaitForOutcomes(ApiDatabase* backend, Clock* clock, const std::vector<int64_t>& ids, Wait wait,
                    int timeout_s) {
  const uint32_t deadline_ms = clock->UptimeMs() + static_cast<uint32_t>(timeout_s) * 1000u;
  std::vector<std::string> states(ids.size(), "waiting");
  bool timed_out = false;
  for (;;) {
    bool all_known = true;
    for (size_t index = 0; index < ids.size(); ++index) {
      if (IsOutcome(states[index], wait)) continue;
      ApiMessageState state;
      const ApiStatus status = backend->State(ids[index], &state);
      if (!status.ok()) {
        if (status.code == ApiStatus::Code::kUnavailable && MsUntil(clock, deadline_ms) > 0) {
          all_known = false;
          continue;
        }
        std::fprintf(stderr, "vexlo-send: the state of message %lld is unknown: %s\n",
                     static_cast<long long>(ids[index]), status.message.c_str());
        return kExitDatabase;
      }
      states[index] = state.state;
      if (!IsOutcome(states[index], wait)) all_known = false;
    }
    if (all_known) break;
    const uint32_t left_ms = MsUntil(clock, deadline_ms);
    if (left_ms == 0) {
      timed_out = true;
      break;
    }
    clock->SleepMs(std::min(left_ms, kPollIntervalMs));
  }
  bool any_failed = false;
  for (size_t index = 0; index < ids.size(); ++index) {
    std::printf("%lld %s\n", static_cast<long long>(ids[index]), states[index].c_str());
    if (IsOutcome(states[index], wait) && !IsSuccess(states[index])) any_failed = true;
  }
  // A failure is certain news; an outcome still open is not.
  if (any_failed) return kExitFailed;
  if (timed_out) {
    std::fprintf(stderr, "vexlo-send: no outcome for every message within %d s\n", timeout_s);
    return kExitTimedOut;
  }
  return kExitDone;
}

int Run(const std::vector<std::string>& arguments, Clock* clock) {
  Request request;
  std::string why;
  if (!ParseArguments(arguments, &request, &why)) {
    std::fprintf(stderr, "vexlo-send: %s; nothing was queued (vexlo-send --help tells more)\n",
                 why.c_str());
    return kExitUsage;
  }
  if (request.help) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (request.text_from_stdin && !ReadStandardInput(&request.text, &why)) {
    std::fprintf(stderr, "vexlo-send: %s; nothing was queued\n", why.c_str());
    return kExitUsage;
  }
  if (!CheckMessage(request, &why)) {
    std::fprintf(stderr, "vexlo-send: %s; nothing was queued\n", why.c_str());
    return kExitUsage;
  }

  const std::string program_dir = EnterProgramDirectory(request.dir);
  if (program_dir.empty()) return kExitDatabase;
  GatewayConfig config;
  if (!LoadConfig(program_dir + "/" + kConfigFileName, true, &config)) return kExitDatabase;
  if (request.wait == Wait::kDelivered && !DeliverySettingsOf(config).enabled) {
    std::fprintf(stderr,
                 "vexlo-send: --delivered needs delivery reports, which are off in %s/%s (turn "
                 "them on with vexlo-config set delivery_reports=1); nothing was queued\n",
                 program_dir.c_str(), kConfigFileName);
    return kExitUsage;
  }

  // The database's statements go nowhere: the log stays off.
  LogFile log(clock);
  ApiDatabase database(&log, ApiDatabaseSettingsOf(config));
  std::vector<int64_t> ids;
  const ApiStatus sent = database.Send(WithoutRepeats(request.numbers), request.text, &ids);
  if (!sent.ok()) {
    std::fprintf(stderr, "vexlo-send: %s; nothing was queued\n", sent.message.c_str());
    return kExitDatabase;
  }
  for (int64_t id : ids) std::printf("%lld\n", static_cast<long long>(id));
  // The ids reach a reader now, not only after the wait.
  std::fflush(stdout);
  if (request.wait == Wait::kNone) return kExitDone;
  return WaitForOutcomes(&database, clock, ids, request.wait, request.timeout_s);
}

}  // namespace
}  // namespace vexlo

int main(int argc, char** argv) {
  // The database files that SQLite makes beside its own (its journal) are
  // the gateway user's alone, as every file the gateway makes.
  umask(077);
  vexlo::InitLocale();
  return vexlo::Run(std::vector<std::string>(argv + 1, argv + argc), vexlo::RealClock());
}
