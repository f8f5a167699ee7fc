// vexlo-config as an operator runs it: a copy beside vexlo-sms-server in a
// program directory of its own, with its standard output and error read.
// Real time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "platform/program_lock.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::seconds;
using testing::RunningApp;

using Result = testing::ProgramResult;

Result RunConfig(const std::string& dir, const std::vector<std::string>& arguments) {
  return testing::RunToEnd(dir, "vexlo-config", arguments);
}

// The "name = value" lines of a listing.
std::map<std::string, std::string> Listing(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t separator = line.find(" = ");
    if (separator != std::string::npos)
      values[line.substr(0, separator)] = line.substr(separator + 3);
  }
  return values;
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(path, &bytes)) << path;
  return bytes;
}

// Writes a configuration with counters, as a gateway that has worked leaves it.
void WriteWorkedConfig(const std::string& path) {
  SharedConfig config;
  config.Update([](GatewayConfig& c) {
    c.sent_count = 5;
    c.received_count = 6;
    c.unsent_count = 7;
    c.failed_count = 8;
  });
  ASSERT_TRUE(SaveConfigFile(path, &config).ok());
}

TEST(VexloConfigTest, EverySettingRoundTrips) {
  testing::TempDir dir;
  const std::string path = dir.File(kConfigFileName);
  WriteWorkedConfig(path);
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"port_index", "3"},
      {"baud_index", "4"},
      {"protocol_index", "2"},
      {"pin", "4321"},
      {"retry_interval", "86400"},
      {"retry_times", "1000"},
      {"smsc_number", "+491700000"},
      {"concatenated_sms", "1"},
      {"db_connection_string", "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=sms"},
      {"poll_interval", "1"},
      {"db_user", "sms"},
      {"db_password", "s3cret pass"},
      {"select_script", "select id as <MSGID>, nr as <PHONE>, t as <MSGBODY> from o where s=0"},
      {"update_script", "update o set s=<RESULT> where id=<MSGID>"},
      {"insert_script", "insert into i(nr, t, at) values('<PHONE>', '<MSGBODY>', '<TIME>')"},
      {"claim_script", "select * from claim(<MSGID>)"},
      {"sending_period_limit", "1"},
      {"period_start_index", "22"},
      {"db_lost_warning", "1"},
      {"period_end_index", "6"},
      {"daily_report", "1"},
      {"report_hour_index", "24"},
      {"battery_low_warning", "1"},
      {"report_phone", "+4915100"},
      {"start_with_os", "0"},
      {"pop3_server", "mail.example.org"},
      {"pop3_account", "gateway"},
      {"pop3_password", "p4ss"},
      {"pop3_port", "995"},
      {"pop3_interval", "120"},
      {"default_number", "+4930"},
      {"number_prefix", "SMS:"},
      {"use_email_address", "1"},
      {"use_email_content", "1"},
      {"use_email_subject", "0"},
      {"delivery_reports", "1"},
      {"delivery_report_hours", "72"},
      {"delivery_report_route", "pushed"},
      {"report_script", "update o set d='<OUTCOME>', c=<CODE>, t='<TIME>' where id=<MSGID>"},
      {"join_long_messages", "1"},
      {"join_timeout_minutes", "90"},
      {"no_network_warning_minutes", "15"},
      {"stalled_warning_minutes", "60"},
      {"modem_reset_after_failures", "5"},
      {"http_port", "8443"},
      {"http_address", "::1"},
      {"http_tokens", "k3yA-0123456789_abcd.~:send+read other-token-0123456789:admin"},
      {"http_tls_certificate", "/etc/vexlo/cert.pem"},
      {"http_tls_key", "/etc/vexlo/key.pem"},
      {"api_insert_script",
       "insert into o(nr, t) values('<PHONE>', '<MSG>') returning id as msgid"},
      {"api_state_script", "select id as msgid, nr as phone, s as status from o where id=<MSGID>"},
      {"api_inbox_script", "select * from i where id > <AFTER> order by id limit <LIMIT>"},
  };
  std::vector<std::string> arguments = {"set"};
  for (const auto& [name, value] : settings) arguments.push_back(name + "=" + value);
  const Result set = RunConfig(dir.path(), arguments);
  ASSERT_EQ(set.exit_code, 0) << set.output;
  EXPECT_NE(set.output.find("Saved " + path + "."), std::string::npos) << set.output;

  const Result shown = RunConfig(dir.path(), {});
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  const std::map<std::string, std::string> listing = Listing(shown.output);
  // A list shows its entry beside the index.
  const std::map<std::string, std::string> entries = {
      {"port_index", " (COM3)"},           {"baud_index", " (115200)"},
      {"protocol_index", " (Nokia MBus)"}, {"period_start_index", " (10:00 PM)"},
      {"period_end_index", " (6:00 AM)"},  {"report_hour_index", " (12:00 PM)"},
  };
  for (const auto& [name, value] : settings) {
    const bool secret =
        name == "pin" || name == "db_password" || name == "pop3_password" || name == "http_tokens";
    EXPECT_EQ(listing.count(name), 1u) << name;
    if (listing.count(name) == 1) {
      const std::string entry = entries.count(name) == 1 ? entries.at(name) : "";
      EXPECT_EQ(listing.at(name), secret ? "****" : value + entry) << name;
    }
  }
  // Every setting is listed, plus the four counters, which the save kept.
  EXPECT_EQ(listing.size(), settings.size() + 4) << shown.output;
  EXPECT_EQ(listing.at("sent_count"), "5");
  EXPECT_EQ(listing.at("received_count"), "6");
  EXPECT_EQ(listing.at("unsent_count"), "7");
  EXPECT_EQ(listing.at("failed_count"), "8");
  // The hidden values are in the file.
  GatewayConfig saved;
  ASSERT_TRUE(ReadConfigRecord(path, &saved));
  EXPECT_EQ(saved.pin, "4321");
  EXPECT_EQ(saved.db_password, "s3cret pass");
  EXPECT_EQ(saved.pop3_password, "p4ss");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The pages' own rules apply on the way in: the default number is cut at its
// first character that is no part of a number, a typed interval below 60 is
// raised to 60, and with no text option left the subject goes in.
TEST(VexloConfigTest, ThePagesRulesApply) {
  testing::TempDir dir;
  const Result set = RunConfig(dir.path(), {"set", "default_number=+49 30 1234", "pop3_interval=5",
                                            "use_email_subject=0", "use_email_content=0"});
  ASSERT_EQ(set.exit_code, 0) << set.output;
  GatewayConfig saved;
  ASSERT_TRUE(ReadConfigRecord(dir.File(kConfigFileName), &saved));
  EXPECT_EQ(saved.default_number, "+49");
  EXPECT_EQ(saved.pop3_interval, 60u);
  EXPECT_EQ(saved.use_email_subject, 1u);
}

TEST(VexloConfigTest, ABadValueChangesNothing) {
  const struct {
    const char* argument;
    const char* says;
  } cases[] = {
      {"retry_interval=86401",
       "retry_interval: must be a whole number from 0 to 86400 "
       "(“请填入一个在0和86400之间的整数。”)"},
      {"retry_times=x", "retry_times: must be a whole number (“请键入一个整数。”)"},
      {"poll_interval=0", "poll_interval: must be a whole number from 1 to 2147483647"},
      {"pop3_port=abc", "pop3_port: must be a whole number (“请键入一个整数。”)"},
      {"port_index=33", "port_index: must be a whole number from 0 to 32"},
      {"report_hour_index=-1", "(“请填入一个在0和24之间的整数。”)"},
      {"protocol_index=Nokia",
       "protocol_index: must be an index from 0 to 2 or an entry of the list"},
      // Longer than its field: a PIN of eight digits would be stored as seven.
      {"pin=12345678", "pin: must be at most 7 characters long (“请输入不超过 7 个字符。”)"},
      {"pop3_password=0123456789abcdef", "pop3_password: must be at most 15 characters long"},
      {"smsc_number=+4917\r\n", "smsc_number: must not hold a control character"},
      {"concatenated_sms=2", "a check box is 0 or 1"},
      {"sent_count=0", "cannot be set"},
      {"no_such_setting=1", "no_such_setting is no setting"},
      {"smsc_number", "smsc_number: not NAME=VALUE"},
      {"delivery_reports=2", "delivery_reports: must be a whole number from 0 to 1"},
      {"delivery_report_hours=0", "delivery_report_hours: must be a whole number from 1 to 8760"},
      {"delivery_report_route=never", "delivery_report_route: must be stored or pushed"},
      {"report_script=", "report_script: must not be empty"},
      {"join_timeout_minutes=10081",
       "join_timeout_minutes: must be a whole number from 1 to 10080"},
      {"http_port=65536", "http_port: must be a whole number from 0 to 65535"},
      {"http_address=localhost", "http_address: must be a numeric IPv4 or IPv6 address"},
      {"http_tokens=k3yA-0123456789_abcd.~:send too-short-token:read",
       "http_tokens: item 2: the token must be 20 to 128 characters"},
      {"api_insert_script=", "api_insert_script: must not be empty"},
  };
  testing::TempDir dir;
  const std::string path = dir.File(kConfigFileName);
  WriteWorkedConfig(path);
  const std::string before = FileBytes(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // A good value beside the bad one is not saved either.
    const Result set = RunConfig(dir.path(), {"set", "smsc_number=+4917", c.argument});
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_NE(set.output.find(c.says), std::string::npos) << set.output;
    EXPECT_NE(set.output.find("Nothing was changed."), std::string::npos) << set.output;
    EXPECT_EQ(FileBytes(path), before);
    // A refused token is a secret all the same.
    EXPECT_EQ(set.output.find("k3yA-0123456789"), std::string::npos) << set.output;
  }
}

// A configuration that is a link is neither read nor written through.
TEST(VexloConfigTest, AConfigurationThatIsALinkIsRefused) {
  testing::TempDir dir;
  testing::TempDir outside;
  const std::string target = outside.File("elsewhere.ini");
  WriteWorkedConfig(target);
  const std::string before = FileBytes(target);
  ASSERT_EQ(symlink(target.c_str(), dir.File(kConfigFileName).c_str()), 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"set", "smsc_number=+4917"}}) {
    const Result run = RunConfig(dir.path(), arguments);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("is a symbolic link"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("sent_count"), std::string::npos) << "nothing read: " << run.output;
  }
  EXPECT_EQ(FileBytes(target), before);
}

// A gateway holds its program directory for its whole run.
TEST(VexloConfigTest, OneGatewayPerProgramDirectory) {
  testing::TempDir dir;
  // COM1 is the library's emulated phone, so no serial port is touched.
  std::filesystem::create_directory(dir.File("phone"));
  std::filesystem::create_directory_symlink(dir.File("phone"), dir.File("com1"));
  RunningApp gateway(dir.path(), "-app");
  ASSERT_TRUE(gateway.WaitForOutput("Debugging Vexlo SMS Server.", seconds(20)))
      << gateway.output();
  ASSERT_TRUE(gateway.WaitForOutput("] Sent: 0,", seconds(20))) << gateway.output();
  const std::string before = FileBytes(dir.File(kConfigFileName));

  // A set goes to the running gateway, which saves it.
  const Result set = RunConfig(dir.path(), {"set", "smsc_number=+4917"});
  EXPECT_EQ(set.exit_code, 0) << set.output;
  EXPECT_EQ(set.output.rfind("Saved " + dir.File(kConfigFileName) + "; the gateway uses", 0), 0u)
      << set.output;
  EXPECT_NE(FileBytes(dir.File(kConfigFileName)), before);
  // Reading needs no lock.
  EXPECT_EQ(RunConfig(dir.path(), {}).exit_code, 0);

  RunningApp second(dir.path(), "vexlo-sms-server", {"-app"}, {}, true);
  EXPECT_EQ(second.WaitForExit(seconds(20)), 1);
  EXPECT_EQ(second.output(), "Vexlo SMS Server is already running from " + dir.path() +
                                 "; only one gateway can run from a program directory.\n");

  std::chrono::milliseconds took{};
  EXPECT_EQ(gateway.StopWith(SIGINT, &took), 0);
  const Result after = RunConfig(dir.path(), {"set", "smsc_number=+4918"});
  EXPECT_EQ(after.exit_code, 0) << after.output;
  EXPECT_EQ(after.output, "Saved " + dir.File(kConfigFileName) + ".\n");
}

// The service commands and the usage never run the gateway, so they neither
// take the lock nor mind it.
TEST(VexloConfigTest, ServiceCommandsAndTheUsageDoNotTakeTheLock) {
  testing::TempDir dir;
  ProgramLock held;
  ASSERT_EQ(held.TryLock(dir.path()), ProgramLock::Result::kTaken);
  {
    RunningApp install(dir.path(), "vexlo-sms-server", {"-install"}, {}, true);
    EXPECT_EQ(install.WaitForExit(seconds(20)), 0);
    EXPECT_EQ(install.output().rfind("OpenSCManager failed - ", 0), 0u) << install.output();
  }
  {
    RunningApp usage(dir.path(), "vexlo-sms-server", {"-debug"}, {}, true);
    EXPECT_EQ(usage.WaitForExit(seconds(20)), 0);
    EXPECT_EQ(usage.output().rfind("Vexlo SMS Server -install ", 0), 0u) << usage.output();
    EXPECT_EQ(usage.output().find("already running"), std::string::npos) << usage.output();
  }
  // While the test holds it, a gateway does refuse.
  RunningApp app(dir.path(), "vexlo-sms-server", {"-app"}, {}, true);
  EXPECT_EQ(app.WaitForExit(seconds(20)), 1);
}

// Runs the copy of vexlo-config in `dir` with `input` on its standard input
// (not a terminal); its standard output and error in *output.
int RunConfigWithInput(const std::string& dir, const std::vector<std::string>& arguments,
                       const std::string& input, std::string* output) {
  RunConfig(dir, {"--help"});  // Copies the program there.
  testing::TempDir scratch;
  EXPECT_TRUE(testing::WriteFile(scratch.File("in"), input));
  std::string command = "'" + dir + "/vexlo-config'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " < '" + scratch.File("in") + "' > '" + scratch.File("out") + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(ReadWholeFile(scratch.File("out"), output));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A password never has to stand on a command line: it comes from standard
// input, one trailing line end dropped; a line break inside is refused.
TEST(VexloConfigTest, AValueFromStandardInput) {
  const struct {
    std::string input;
    int exit_code;
    std::string saved;
  } cases[] = {
      {"s3cret pass\n", 0, "s3cret pass"},
      {"s3cret pass\r\n", 0, "s3cret pass"},
      {"s3cret pass", 0, "s3cret pass"},
      {"", 0, ""},
      {"two\nlines\n", 1, "before"},
      {"0123456789012345678901234567890123", 1, "before"},  // Longer than 31.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    testing::TempDir dir;
    ASSERT_EQ(RunConfig(dir.path(), {"set", "db_password=before"}).exit_code, 0);
    std::string output;
    EXPECT_EQ(RunConfigWithInput(dir.path(), {"set", "--stdin", "db_password"}, c.input, &output),
              c.exit_code)
        << output;
    EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
    GatewayConfig saved;
    ASSERT_TRUE(ReadConfigRecord(dir.File(kConfigFileName), &saved));
    EXPECT_EQ(saved.db_password, c.saved);
    EXPECT_EQ(Listing(RunConfig(dir.path(), {}).output).at("db_password"),
              c.saved.empty() ? "" : "****");
  }
}

// get prints one value for scripts; --dir works on another program
// directory; --help goes to standard output.
TEST(VexloConfigTest, GetDirAndHelp) {
  testing::TempDir dir;
  testing::TempDir other;
  ASSERT_EQ(RunConfig(dir.path(), {"--dir", other.path(), "set", "port_index=COM3"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File(kConfigFileName)));
  GatewayConfig saved;
  ASSERT_TRUE(ReadConfigRecord(other.File(kConfigFileName), &saved));
  EXPECT_EQ(saved.port_index, 3u);

  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;  // Its beginning.
  } cases[] = {
      {{"--dir", other.path(), "get", "port_index"}, 0, "3 (COM3)\n"},
      {{"--dir", other.path(), "get", "pin"}, 0, "\n"},
      {{"get", "poll_interval"}, 0, "5\n"},
      {{"get", "no_such_setting"}, 1, "no_such_setting is no setting"},
      {{"--dir", dir.File("missing"), "get", "pin"}, 1, "Cannot find the program directory"},
      {{"--help"}, 0, "usage: vexlo-config [--dir DIR]"},
      {{"get"}, 2, "usage: vexlo-config [--dir DIR]"},
      {{"set", "--stdin"}, 2, "usage: vexlo-config [--dir DIR]"},
      {{"frobnicate"}, 2, "usage: vexlo-config [--dir DIR]"},
  };
  for (const auto& c : cases) {
    const Result run = RunConfig(dir.path(), c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << run.output;
  }
}

// The service's start is changed only when start_with_os is set, and where
// there is no installed service that is said in one plain line.
TEST(VexloConfigTest, TheServiceStartOnlyWhenStartWithOsIsSet) {
  testing::TempDir dir;
  const Result other = RunConfig(dir.path(), {"set", "smsc_number=+4917"});
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(other.output, "Saved " + dir.File(kConfigFileName) + ".\n");
  const Result start = RunConfig(dir.path(), {"set", "start_with_os=0"});
  EXPECT_EQ(start.exit_code, 0);
  EXPECT_EQ(start.output.find("OpenSCManager"), std::string::npos) << start.output;
  EXPECT_NE(start.output.find("\nstart_with_os is saved; no installed service whose start it "
                              "could change ("),
            std::string::npos)
      << start.output;
  GatewayConfig saved;
  ASSERT_TRUE(ReadConfigRecord(dir.File(kConfigFileName), &saved));
  EXPECT_EQ(saved.start_with_os, 0u);
}

}  // namespace
}  // namespace vexlo
