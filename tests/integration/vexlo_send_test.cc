// vexlo-send as a script runs it: a copy in a program directory of its own,
// whose Parlanto.ini names the default SQLite database, with no gateway
// running. The test stands in for the gateway's worker, changing the rows'
// status on a connection of its own. Real time.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/config_extension.h"
#include "database/database_session.h"
#include "database/odbc_text.h"
#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

// The exit codes that the usage promises.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDatabase = 3;
constexpr int kExitTimedOut = 4;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  milliseconds took{0};
};

// One outgoing row as the database holds it.
struct Row {
  std::string phone;
  std::string text;
  int status = 0;
  bool operator==(const Row&) const = default;
};

// `text` as one word of the shell, quotes and all.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string ReadSchema(const std::string& relative) {
  std::ifstream in(std::string(VEXLO_SOURCE_DIR) + "/schema/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class VexloSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-send", dir_.File("vexlo-send"));
    WriteConfig(false);
    // The tables as a gateway that has run leaves them, with the columns
    // that delivery reports add; vexlo-send adds the HTTP interface's own.
    database_.SetConnectionString(ConnectionString());
    for (const char* file : {"sqlite.sql", "delivery-reports/sqlite.sql"}) {
      for (const std::string& statement : SplitSqlStatements(ReadSchema(file))) {
        ASSERT_EQ(database_.ExecuteSql(statement), StatementResult::kDone) << statement;
      }
    }
  }

  // The test's own connections wait for vexlo-send's locks.
  std::string ConnectionString() const {
    return "Driver=SQLite3;Timeout=10000;Database=" + dir_.File("ROZAzoz.db");
  }

  // Parlanto.ini with the default database, "./ROZAzoz.db".
  void WriteConfig(bool delivery_reports) {
    SharedConfig config;
    if (delivery_reports) {
      config.Update([](GatewayConfig& c) {
        const std::span<const ExtensionSetting> table = ExtensionSettings();
        for (size_t index = 0; index < table.size(); ++index) {
          if (std::string_view(table[index].name) == "delivery_reports") {
            c.extension.Set(table, index, "1");
          }
        }
      });
    }
    ASSERT_TRUE(SaveConfigFile(dir_.File(kConfigFileName), &config).ok());
  }

  // Runs the copy with `arguments` and `input` on standard input, to its end
  // (killed after 60 s).
  Outcome Send(const std::vector<std::string>& arguments, const std::string& input = "") {
    testing::TempDir scratch;
    EXPECT_TRUE(testing::WriteFile(scratch.File("in"), input));
    std::string command = "timeout -k 5 60 " + ShellWord(dir_.File("vexlo-send"));
    for (const std::string& argument : arguments) command += " " + ShellWord(argument);
    command += " < " + ShellWord(scratch.File("in")) + " > " + ShellWord(scratch.File("out")) +
               " 2> " + ShellWord(scratch.File("err"));
    Outcome outcome;
    const SteadyClock::time_point start = SteadyClock::now();
    const int status = std::system(command.c_str());
    outcome.took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(ReadWholeFile(scratch.File("out"), &outcome.out));
    EXPECT_TRUE(ReadWholeFile(scratch.File("err"), &outcome.err));
    return outcome;
  }

  // The ids that a run printed, one a line.
  static std::vector<std::string> Ids(const std::string& out) {
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(' ') == std::string::npos) ids.push_back(line);
    }
    return ids;
  }

  Row RowOf(const std::string& id) {
    Row row;
    EXPECT_TRUE(
        database_.TryOpenQuery("select phone, msgbody, status from smsout where msgid=" + id));
    if (database_.IsEof()) {
      ADD_FAILURE() << "no row " << id;
      return row;
    }
    row.phone = database_.GetFieldText("phone");
    row.text = database_.GetFieldText("msgbody");
    row.status = database_.GetFieldInt("status");
    return row;
  }

  int CountRows() {
    EXPECT_TRUE(database_.TryOpenQuery("select count(*) as zcount from smsout"));
    return database_.GetFieldInt("zcount");
  }

  testing::TempDir dir_;
  LogFile log_{RealClock()};
  // Stands in for the gateway's worker.
  DatabaseSession database_{&log_};
};

// Each id belongs to a waiting row with the exact text, in the numbers'
// order, a repeated number sent once.
TEST_F(VexloSendTest, QueuesOneRowPerNumber) {
  const std::string quoted = "It's 5 o'clock \"sharp\" \xF0\x9F\x8E\x89";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::vector<Row> rows;
  } cases[] = {
      {"argument",
       {"+4915100001", "004915100002", "+4915100001", quoted},
       "",
       {{"+4915100001", quoted}, {"004915100002", quoted}}},
      {"standard input",
       {"+4915100003", "-"},
       "Line one\nline two\n",
       {{"+4915100003", "Line one\nline two"}}},
      {"standard input with CR LF", {"+4915100004", "-"}, "Hi\r\n", {{"+4915100004", "Hi"}}},
      {"text after --", {"--", "+4915100005", "-5 degrees"}, "", {{"+4915100005", "-5 degrees"}}},
  };
  // The rows are read after the last run: an open query of the test's would
  // hold the file's lock.
  std::vector<std::vector<std::string>> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Send(c.arguments, c.input);
    EXPECT_EQ(outcome.exit_code, kExitDone) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    ids.push_back(Ids(outcome.out));
  }
  for (size_t run = 0; run < std::size(cases); ++run) {
    SCOPED_TRACE(cases[run].name);
    ASSERT_EQ(ids[run].size(), cases[run].rows.size());
    for (size_t index = 0; index < ids[run].size(); ++index) {
      EXPECT_EQ(RowOf(ids[run][index]), cases[run].rows[index]);
    }
  }
  EXPECT_EQ(CountRows(), 5);
}

// A faulty command line or message is named, and nothing is queued.
TEST_F(VexloSendTest, RefusesBadInputAndQueuesNothing) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    std::string message;  // A part of what standard error says.
  } cases[] = {
      {{"+4915100001", "12ab", "Hello"}, "", "\"12ab\" is not a phone number"},
      {{"+4915100001", ""}, "", "the text is empty"},
      {{"+4915100001", "-"}, "\n", "the text is empty"},
      {{"+4915100001", "Gr\xFC\xDF"}, "", "not valid UTF-8"},
      {{"+4915100001", "-"}, "\xC3", "not valid UTF-8"},
      {{"+4915100001", std::string(32 * 153 + 1, 'a')}, "", "takes 33 SMS parts; at most 32"},
      {{"+4915100001", "-"}, std::string(64 * 1024 + 1, 'a'), "longer than 65536 bytes"},
      {{"+4915100001"}, "Hello", "no text"},
      {{"--frobnicate", "+4915100001", "Hello"}, "", "unknown option --frobnicate"},
      {{"+4915100001", "-5 degrees"}, "", "unknown option -5 degrees"},
      {{"--wait", "--timeout", "0", "+4915100001", "Hello"}, "", "--timeout 0 is no whole"},
      {{"--wait", "--timeout=-3", "+4915100001", "Hello"}, "", "--timeout -3 is no whole"},
      {{"--timeout", "5", "+4915100001", "Hello"}, "", "--timeout bounds a wait"},
      {{"--wait", "--delivered", "+4915100001", "Hello"}, "", "not both"},
      // It would wait for a report that never comes.
      {{"--delivered", "+4915100001", "Hello"}, "", "--delivered needs delivery reports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome outcome = Send(c.arguments, c.input);
    EXPECT_EQ(outcome.exit_code, kExitUsage);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(VexloSendTest, HelpListsTheExitCodes) {
  const Outcome outcome = Send({"--help"});
  EXPECT_EQ(outcome.exit_code, kExitDone);
  EXPECT_TRUE(outcome.out.starts_with("usage: vexlo-send")) << outcome.out;
  EXPECT_NE(outcome.out.find("4 the time-out passed"), std::string::npos) << outcome.out;
}

// A database that cannot be reached is said at once; the file is not made.
TEST_F(VexloSendTest, UnreachableDatabaseQueuesNothing) {
  database_.CloseDB();
  std::filesystem::remove(dir_.File("ROZAzoz.db"));
  const Outcome outcome = Send({"+4915100001", "Hello"});
  EXPECT_EQ(outcome.exit_code, kExitDatabase);
  EXPECT_NE(outcome.err.find("cannot be reached"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("nothing was queued"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_LT(outcome.took, seconds(15));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("ROZAzoz.db")));
}

// --wait and --delivered follow each row until its outcome, as the worker
// writes it a moment after the insert, and the exit code sums them up.
TEST_F(VexloSendTest, WaitsForEachOutcome) {
  // One change of the rows of `phone`, `after` the row appeared.
  struct Change {
    std::string phone;
    milliseconds after;
    std::string assignments;
  };
  const struct {
    const char* name;
    bool delivery_reports;
    std::vector<std::string> arguments;
    std::vector<Change> changes;
    int exit_code;
    std::vector<std::string> states;  // Each id's final state, in order.
    milliseconds at_least;
    milliseconds at_most;
  } cases[] = {
      {"sent and failed",
       false,
       {"--wait", "+4915100001", "+4915100002", "Hello"},
       {{"+4915100001", milliseconds(1200), "status=1"},
        {"+4915100002", milliseconds(1800), "status=-1"}},
       kExitFailed,
       {"sent", "failed"},
       milliseconds(1800),
       seconds(20)},
      {"sent",
       false,
       {"--wait", "--timeout=30", "+4915100003", "Hello"},
       {{"+4915100003", milliseconds(1200), "status=1"}},
       kExitDone,
       {"sent"},
       milliseconds(1200),
       seconds(20)},
      {"delivered after sent",
       true,
       {"--delivered", "+4915100004", "Hello"},
       {{"+4915100004", milliseconds(1000), "status=1"},
        {"+4915100004", milliseconds(2500), "delivery='delivered'"}},
       kExitDone,
       {"delivered"},
       milliseconds(2500),
       seconds(20)},
      {"still waiting",
       false,
       {"--wait", "--timeout", "1", "+4915100005", "Hello"},
       {},
       kExitTimedOut,
       {"waiting"},
       milliseconds(1000),
       seconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.delivery_reports);
    std::jthread worker([&c, this](std::stop_token stop) {
      if (c.changes.empty()) return;
      LogFile log(RealClock());
      DatabaseSession session(&log);
      session.SetConnectionString(ConnectionString());
      const SteadyClock::time_point give_up = SteadyClock::now() + seconds(30);
      const std::string inserted_query =
          "select count(*) as zcount from smsout where phone='" + c.changes[0].phone + "'";
      while (!stop.stop_requested() && SteadyClock::now() < give_up &&
             !(session.TryOpenQuery(inserted_query) && session.GetFieldInt("zcount") > 0)) {
        std::this_thread::sleep_for(milliseconds(20));
      }
      const SteadyClock::time_point inserted = SteadyClock::now();
      for (const Change& change : c.changes) {
        std::this_thread::sleep_until(inserted + change.after);
        EXPECT_TRUE(session.ExecuteFindsRow("update smsout set " + change.assignments +
                                            " where phone='" + change.phone + "'"));
      }
    });
    const Outcome outcome = Send(c.arguments);
    worker.join();
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    const std::vector<std::string> ids = Ids(outcome.out);
    ASSERT_EQ(ids.size(), c.states.size()) << outcome.out;
    // The ids first, as soon as they are known, then each one's outcome.
    std::string expected;
    for (const std::string& id : ids) expected += id + "\n";
    for (size_t index = 0; index < ids.size(); ++index) {
      expected += ids[index] + " " + c.states[index] + "\n";
    }
    EXPECT_EQ(outcome.out, expected);
    EXPECT_GE(outcome.took, c.at_least);
    EXPECT_LE(outcome.took, c.at_most);
  }
}

}  // namespace
}  // namespace vexlo
