// The service on a real systemd: a throw-away Debian 12 container whose PID 1
// is systemd, with the program directory at /opt/vexlo (the hardened unit
// hides /tmp and /root from the service) and COM1 linked to the phone
// library's emulated phone. The program's commands run inside the container;
// the test reads the default database from the host side. Real time.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "database/database_session.h"
#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/at_modem_sim.h"
#include "tests/fixtures/booted_container.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kProgram[] = "/opt/vexlo/vexlo-sms-server";
constexpr char kConfigTool[] = "/opt/vexlo/vexlo-config";
constexpr char kUnit[] = "vexlo-sms-server.service";
// The status line of an idle gateway that has sent nothing yet.
constexpr char kIdle[] = "Idle. Sent: 0, Received: 0, Unsent: 0, Failed: 0";

class SystemdServiceTest : public ::testing::Test {
 protected:
  SystemdServiceTest() {
    std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-sms-server", dir_.File("vexlo-sms-server"));
    std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-config", dir_.File("vexlo-config"));
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink("phone", dir_.File("com1"));
  }

  // Runs a command in the container; returns its output.
  std::string Run(const std::vector<std::string>& argv, int* exit_code = nullptr) {
    std::string output;
    int code = container_.Run(argv, &output);
    if (exit_code != nullptr) *exit_code = code;
    return output;
  }

  // The unit's status text as systemctl shows it.
  std::string StatusText() {
    std::string text = Run({"systemctl", "show", "-p", "StatusText", "--value", kUnit});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Waits until the unit's status text is `text`; returns the texts seen.
  std::vector<std::string> WaitForStatusText(const std::string& text, milliseconds limit) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string now = StatusText();
      if (seen.empty() || seen.back() != now) seen.push_back(now);
      if (now == text) break;
      std::this_thread::sleep_for(milliseconds(200));
    }
    return seen;
  }

  // A unit property as systemctl shows it.
  std::string Property(const char* name) {
    std::string value = Run({"systemctl", "show", "-p", name, "--value", kUnit});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Adds a drop-in to the installed unit and reloads the manager.
  void AddDropIn(const std::string& name, const std::string& text) {
    const std::string dir = container_.HostPath("/etc/systemd/system/" + std::string(kUnit) + ".d");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(ReplaceFileAtomically(dir + "/" + name, text, 0644));
    Run({"systemctl", "daemon-reload"});
  }

  // The drop-in that lets the leak check of a sanitizer build stop the
  // threads with ptrace, which the unit's system call filter leaves out.
  void AllowSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    AddDropIn("sanitizer.conf", "[Service]\nSystemCallFilter=ptrace\n");
#endif
  }

  // Waits until the row `msgid` has a status other than 0; returns it.
  int WaitForRowStatus(int msgid, seconds limit) {
    DatabaseSession& database = Database();
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(500));
      if (!database.TryOpenQuery("select status as zstatus from smsout where msgid = " +
                                 std::to_string(msgid))) {
        return -100;
      }
      status = database.GetFieldInt("zstatus");
    }
    return status;
  }

  // Inserts a row to send; returns its msgid.
  int AddOutgoing(const std::string& phone, const std::string& text) {
    DatabaseSession& database = Database();
    database.ExecuteSql("insert into smsout(phone, msgbody, status) values('" + phone + "', '" +
                        text + "', 0)");
    if (!database.TryOpenQuery("select max(msgid) as zid from smsout")) return -1;
    return database.GetFieldInt("zid");
  }

  // The default database of the program directory, opened from the host.
  DatabaseSession& Database() {
    if (!database_) {
      testing::ScopedCurrentDir here(dir_.path());
      database_ = std::make_unique<DatabaseSession>(&log_);
      database_->SetConnectionString(kDefaultConnectionString);
      database_->OpenDB();
    }
    return *database_;
  }

  testing::TempDir dir_;
  testing::BootedContainer container_{dir_.path(), "/opt/vexlo"};
  VirtualClock clock_;
  LogFile log_{&clock_};  // Not enabled: writes nothing.
  std::unique_ptr<DatabaseSession> database_;
};

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += "[" + text + "] ";
  return joined;
}

TEST_F(SystemdServiceTest, InstallStartStopAndRemove) {
  ASSERT_TRUE(container_.booted()) << container_.error();
  int exit_code = -1;

  // -install writes and enables the unit.
  EXPECT_EQ(Run({kProgram, "-install"}, &exit_code), "Vexlo SMS Server installed.\n");
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Run({"systemctl", "is-enabled", kUnit}), "enabled\n");
  std::string analysis = Run({"systemd-analyze", "security", "--no-pager", kUnit});
  std::smatch score;
  ASSERT_TRUE(std::regex_search(analysis, score,
                                std::regex("Overall exposure level for [^:]*: ([0-9.]+)([^\n]*)")))
      << analysis;
  std::printf("systemd-analyze security: %s%s\n", score[1].str().c_str(), score[2].str().c_str());
  EXPECT_LE(std::stod(score[1].str()), 2.0) << analysis;

  AllowSanitizer();

  // A second -install says why it fails.
  std::string again = Run({kProgram, "-install"}, &exit_code);
  EXPECT_EQ(again,
            "CreateService failed - /etc/systemd/system/vexlo-sms-server.service: File exists "
            "(0x11)\n");
  EXPECT_EQ(exit_code, 0);

  // -start waits until the gateway reports READY=1.
  std::string started = Run({kProgram, "-start"}, &exit_code);
  EXPECT_TRUE(std::regex_match(started, std::regex("Starting Vexlo SMS Server\\.+\n"
                                                   "Vexlo SMS Server started\\.\n")))
      << started;
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Run({"systemctl", "is-active", kUnit}), "active\n");

  // systemctl shows the gateway's status line as it goes.
  std::vector<std::string> texts = WaitForStatusText(kIdle, seconds(60));
  ASSERT_EQ(texts.back(), kIdle) << Joined(texts) << Run({"journalctl", "-b", "--no-pager"});

  // The running service sends a row inserted into its default database.
  ASSERT_TRUE(Database().IsOpen());
  EXPECT_EQ(WaitForRowStatus(AddOutgoing("+15551234567", "From the service"), seconds(60)), 1);
  database_.reset();
  // The counters stand beside the status line.
  const std::string sent = "Idle. Sent: 1, Received: 0, Unsent: 0, Failed: 0";
  texts = WaitForStatusText(sent, seconds(30));
  EXPECT_EQ(texts.back(), sent) << Joined(texts);

  // -stop ends it cleanly: inactive, not failed.
  std::string stopped = Run({kProgram, "-stop"}, &exit_code);
  EXPECT_TRUE(std::regex_match(stopped, std::regex("Stopping Vexlo SMS Server\\.+\n"
                                                   "Vexlo SMS Server stopped\\.\n")))
      << stopped;
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Run({"systemctl", "is-active", kUnit}), "inactive\n");
  EXPECT_EQ(Run({"systemctl", "show", "-p", "Result", "--value", kUnit}), "success\n")
      << Run({"journalctl", "-b", "--no-pager", "-u", kUnit});

  // -remove of the stopped service removes the unit file.
  EXPECT_EQ(Run({kProgram, "-remove"}, &exit_code), "Vexlo SMS Server removed.\n");
  EXPECT_EQ(exit_code, 0);
  Run({"test", "-e", "/etc/systemd/system/vexlo-sms-server.service"}, &exit_code);
  EXPECT_EQ(exit_code, 1);
  EXPECT_NE(Run({"systemctl", "is-enabled", kUnit}), "enabled\n");
}

// Whoever can replace the executable would be root at the next start: a
// program directory that another user owns is refused, and no unit written.
TEST_F(SystemdServiceTest, InstallFromADirectoryAnotherUserOwnsIsRefused) {
  ASSERT_TRUE(container_.booted()) << container_.error();
  const std::string theirs = dir_.File("theirs");
  std::filesystem::create_directory(theirs);
  std::filesystem::copy_file(VEXLO_BINARY_DIR "/vexlo-sms-server", theirs + "/vexlo-sms-server");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  int exit_code = -1;
  const std::string said = Run({"/opt/vexlo/theirs/vexlo-sms-server", "-install"}, &exit_code);
  EXPECT_EQ(said.rfind("Unable to install Vexlo SMS Server - /opt/vexlo/theirs is owned by user "
                       "65534. The service runs as root",
                       0),
            0u)
      << said;
  EXPECT_NE(said.find("/opt/vexlo"), std::string::npos);
  EXPECT_EQ(exit_code, 1);
  Run({"test", "-e", "/etc/systemd/system/vexlo-sms-server.service"}, &exit_code);
  EXPECT_EQ(exit_code, 1);
}

// Under a watchdog of 5 s (a drop-in) the keep-alives hold while the gateway
// works and idles, and stop when its worker hangs inside the phone library on
// a modem that stopped answering in the middle of a step: systemd kills and
// restarts the service, which sends the row once the modem is back.
TEST_F(SystemdServiceTest, AWorkerHungOnASilentModemIsRestartedByTheWatchdog) {
  ASSERT_TRUE(container_.booted()) << container_.error();
  // COM1 is the AT modem simulator, on a pseudo-terminal of the container.
  testing::AtModemSimulator modem(container_.HostPath("/dev/pts/ptmx"));
  ASSERT_TRUE(modem.LinkAs(dir_.File("com1")));
  int exit_code = -1;
  ASSERT_EQ(Run({kProgram, "-install"}, &exit_code), "Vexlo SMS Server installed.\n");
  AllowSanitizer();
  AddDropIn("watchdog.conf", "[Service]\nWatchdogSec=5s\nDeviceAllow=char-pts rw\n");

  Run({kProgram, "-start"}, &exit_code);
  EXPECT_EQ(Property("WatchdogUSec"), "5s");
  std::vector<std::string> texts = WaitForStatusText(kIdle, seconds(60));
  ASSERT_EQ(texts.back(), kIdle) << Joined(texts)
                                 << Run({"journalctl", "-b", "--no-pager", "-u", kUnit});
  ASSERT_TRUE(Database().IsOpen());
  EXPECT_EQ(WaitForRowStatus(AddOutgoing("+15550000001", "before"), seconds(60)), 1);
  // Working and idling, for longer than the watchdog's period.
  std::this_thread::sleep_for(seconds(8));
  EXPECT_EQ(Property("NRestarts"), "0") << Run({"journalctl", "-b", "--no-pager", "-u", kUnit});
  EXPECT_EQ(Property("ActiveState"), "active");

  // The modem answers one more command and falls silent: the phone library
  // waits 20 s or more for each command that goes unanswered.
  modem.SetSilentAfter(1);
  const int during = AddOutgoing("+15550000002", "during");
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  while (Property("NRestarts") == "0" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(500));
  }
  const std::string journal = Run({"journalctl", "-b", "--no-pager", "-u", kUnit});
  ASSERT_EQ(Property("NRestarts"), "1") << journal;
  EXPECT_NE(journal.find("Watchdog timeout"), std::string::npos) << journal;

  // Back, the restarted service sends the row, once.
  modem.SetSilent(false);
  EXPECT_EQ(WaitForRowStatus(during, seconds(120)), 1)
      << Run({"journalctl", "-b", "--no-pager", "-u", kUnit});
  EXPECT_EQ(modem.SentPdus().size(), 2u);
  database_.reset();
  Run({kProgram, "-stop"}, &exit_code);
  EXPECT_EQ(Property("ActiveState"), "inactive");
}

// A service whose "Start Service when OS starts" is cleared comes up Paused;
// vexlo-config start, from a shell, makes it send.
TEST_F(SystemdServiceTest, APausedServiceIsStartedFromAShell) {
  ASSERT_TRUE(container_.booted()) << container_.error();
  int exit_code = -1;
  const std::string saved = Run({kConfigTool, "set", "start_with_os=0"}, &exit_code);
  ASSERT_EQ(exit_code, 0) << saved;
  ASSERT_EQ(Run({kProgram, "-install"}, &exit_code), "Vexlo SMS Server installed.\n");
  AllowSanitizer();
  Run({kProgram, "-start"}, &exit_code);
  const std::string paused = "Paused. Sent: 0, Received: 0, Unsent: 0, Failed: 0";
  std::vector<std::string> texts = WaitForStatusText(paused, seconds(60));
  ASSERT_EQ(texts.back(), paused) << Joined(texts)
                                  << Run({"journalctl", "-b", "--no-pager", "-u", kUnit});
  ASSERT_TRUE(Database().IsOpen());
  const int row = AddOutgoing("+15551234567", "Once started");
  // Paused, it leaves the row alone.
  EXPECT_EQ(WaitForRowStatus(row, seconds(7)), 0);

  EXPECT_EQ(Run({kConfigTool, "start"}, &exit_code), "Vexlo SMS Server is running.\n");
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(WaitForRowStatus(row, seconds(60)), 1);
  const std::string status = Run({kConfigTool, "status"}, &exit_code);
  EXPECT_EQ(status.rfind("run_state = Running\n", 0), 0u) << status;
  database_.reset();
  Run({kProgram, "-stop"}, &exit_code);
  EXPECT_EQ(Property("ActiveState"), "inactive");
}

}  // namespace
}  // namespace vexlo
