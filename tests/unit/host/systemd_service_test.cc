// The unit file of the service, and the notifications of the running service
// on a real datagram socket.
#include "host/systemd_service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

// Splits the unit text on newlines. std::getline drops each newline, so a trailing newline adds no
// empty last line, and "a\nb\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines only. A directive matches only when its entire line is equal, so
// "ProtectHome=yes" does not match "ProtectHome=read-only".
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(UnitFileTest, NamesTheProgramItsDirectoryAndTheHardening) {
  testing::TempDir dir;
  SystemdServiceManager manager(dir.path());
  SystemError error;
  ASSERT_TRUE(manager.WriteUnitFile(
      ServiceDefinition{"Vexlo SMS Server", "/opt/vexlo/vexlo-sms-server", "/opt/vexlo"}, &error))
      << error.text;
  EXPECT_EQ(manager.UnitPath(), dir.File("vexlo-sms-server.service"));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(manager.UnitPath(), &text));
  struct stat st {};
  ASSERT_EQ(stat(manager.UnitPath().c_str(), &st), 0);
  // The unit file must be readable by everyone but writable only by its owner, whatever umask the
  // test runs under.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  const std::vector<std::string> lines = Lines(text);
  const char* const expected[] = {
      "[Unit]",
      "Description=Vexlo SMS Server",
      "[Service]",
      "Type=notify",
      "ExecStart=/opt/vexlo/vexlo-sms-server",
      "WorkingDirectory=/opt/vexlo",
      "Restart=on-failure",
      "WatchdogSec=5min",
      "Wants=network-online.target",
      "After=network-online.target",
      "UMask=0077",
      "LimitCORE=0",
      "CapabilityBoundingSet=",
      "NoNewPrivileges=yes",
      "PrivateTmp=yes",
      "ProtectHome=yes",
      "ProtectSystem=strict",
      "ReadWritePaths=/opt/vexlo",
      "DevicePolicy=closed",
      // The serial devices stay reachable.
      "DeviceAllow=char-ttyS rw",
      "DeviceAllow=char-ttyUSB rw",
      "DeviceAllow=char-ttyACM rw",
      "DeviceAllow=char-rfcomm rw",
      "SystemCallFilter=@system-service",
      "[Install]",
      "WantedBy=multi-user.target",
  };
  for (const char* line : expected) EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << text;
  // The service must not get a private /dev, which would hide physical devices such as serial
  // ports. Device access is limited through DevicePolicy and DeviceAllow instead.
  EXPECT_EQ(text.find("PrivateDevices="), std::string::npos);
}

// Home directories are hidden from the service, unless its program directory
// is in one.
TEST(UnitFileTest, HomeDirectoriesAreHiddenUnlessTheProgramLivesThere) {
  // Each case pairs a program directory with the one ProtectHome line its unit must contain.
  const struct {
    const char* program_dir;
    const char* protect_home;
  } cases[] = {
      {"/opt/vexlo", "ProtectHome=yes"},
      {"/root/vexlo", "ProtectHome=read-only"},
      {"/home/sms/vexlo", "ProtectHome=read-only"},
      {"/homework/vexlo", "ProtectHome=yes"},
  };
  for (const auto& c : cases) {
    const std::string text = UnitFileText(ServiceDefinition{
        "Vexlo SMS Server", std::string(c.program_dir) + "/vexlo-sms-server", c.program_dir});
    EXPECT_TRUE(HasLine(Lines(text), c.protect_home)) << c.program_dir << "\n" << text;
  }
}

// Shows how UnitFileText handles a blank and a percent sign.
TEST(UnitFileTest, QuotesAPathWithBlanksAndEscapesSpecifiers) {
  testing::TempDir dir;
  SystemdServiceManager manager(dir.path());
  SystemError error;
  ASSERT_TRUE(manager.WriteUnitFile(
      ServiceDefinition{"Vexlo SMS Server", "/srv/sms 100%/vexlo-sms-server", "/srv/sms 100%"},
      &error));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(manager.UnitPath(), &text));
  const std::vector<std::string> lines = Lines(text);
  // The percent sign is doubled, so "100%" reaches the service unchanged and is not taken as a
  // specifier. The path is quoted because the blank would otherwise split the command line.
  EXPECT_TRUE(HasLine(lines, "ExecStart=\"/srv/sms 100%%/vexlo-sms-server\"")) << text;
  // WorkingDirectory takes the rest of its line as a single path, so it stays unquoted even with
  // the blank.
  EXPECT_TRUE(HasLine(lines, "WorkingDirectory=/srv/sms 100%%")) << text;
  // ReadWritePaths takes a list split on blanks, so this one path needs quotes.
  EXPECT_TRUE(HasLine(lines, "ReadWritePaths=\"/srv/sms 100%%\"")) << text;
}

// An embedded newline in a definition would start a new directive in the unit. It is refused with
// EINVAL before anything is written.
TEST(UnitFileTest, RefusesALineBreakAndAMissingDirectory) {
  testing::TempDir dir;
  SystemdServiceManager manager(dir.path());
  SystemError error;
  EXPECT_FALSE(manager.WriteUnitFile(
      ServiceDefinition{"Vexlo SMS Server", "/opt/x\nExecStartPre=/bin/rm", "/opt/x"}, &error));
  EXPECT_EQ(error.code, EINVAL);
  struct stat st {};
  // The failed write must leave no file behind.
  EXPECT_NE(stat(manager.UnitPath().c_str(), &st), 0);

  // Points the manager at a unit directory that does not exist.
  SystemdServiceManager nowhere(dir.File("missing"));
  EXPECT_FALSE(nowhere.WriteUnitFile(
      ServiceDefinition{"Vexlo SMS Server", "/opt/vexlo/vexlo-sms-server", "/opt/vexlo"}, &error));
  EXPECT_EQ(error.code, ENOENT);
  // The error text is the unit path followed by the system's message for the errno.
  EXPECT_EQ(error.text, nowhere.UnitPath() + ": No such file or directory");
}

// A notification socket as systemd makes one, named in NOTIFY_SOCKET.
class NotifierTest : public ::testing::Test {
 protected:
  // Binds an abstract-free datagram socket in the temporary directory and publishes its path the
  // way the service manager would.
  NotifierTest() {
    socket_ = FileDescriptor(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_.File("notify");
    // At most sun_path's size minus one bytes are copied. The zeroed address therefore always
    // keeps a terminating zero.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The last argument overwrites any NOTIFY_SOCKET already set in the test's environment.
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  // Unsets the variable so later tests do not inherit it.
  ~NotifierTest() override { unsetenv("NOTIFY_SOCKET"); }

  // The messages that arrived, without waiting.
  std::vector<std::string> Received() {
    std::vector<std::string> messages;
    char buffer[4096];
    ssize_t got;
    // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop. Each
    // datagram becomes one message, up to 4096 bytes.
    while ((got = recv(socket_.get(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
      messages.emplace_back(buffer, static_cast<size_t>(got));
    }
    return messages;
  }

  testing::TempDir dir_;
  FileDescriptor socket_;
};

// The variable alone makes StartedByManager true, but nothing is sent until Register is called.
TEST_F(NotifierTest, SendsNothingBeforeRegistration) {
  SystemdNotifier notifier;
  EXPECT_TRUE(notifier.StartedByManager());
  ServiceStatus status;
  status.current_state = ServiceState::kRunning;
  errno = 0;
  EXPECT_FALSE(notifier.SetStatus(status));
  // An unregistered notifier reports EBADF through errno. SetStatusText fails silently.
  EXPECT_EQ(errno, EBADF);
  notifier.SetStatusText("Idle.");
  EXPECT_TRUE(Received().empty());
}

TEST_F(NotifierTest, EachStateHasItsNotification) {
  SystemdNotifier notifier;
  ASSERT_TRUE(notifier.Register());
  struct Case {
    ServiceState state;
    uint32_t wait_hint;
    uint32_t exit_code;
    std::string expected;
  };
  // A wait hint in milliseconds becomes microseconds: 3000 ms gives EXTEND_TIMEOUT_USEC=3000000,
  // sent together with this process's MAINPID. A stopped state carries its exit code as ERRNO.
  const Case cases[] = {
      {ServiceState::kStartPending, 3000, 0,
       "MAINPID=" + std::to_string(getpid()) + "\nEXTEND_TIMEOUT_USEC=3000000"},
      {ServiceState::kRunning, 0, 0, "READY=1"},
      {ServiceState::kStopPending, 0, 0, "STOPPING=1"},
      {ServiceState::kStopped, 0, 9, "ERRNO=9"},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    status.current_state = c.state;
    status.wait_hint = c.wait_hint;
    status.exit_code = c.exit_code;
    EXPECT_TRUE(notifier.SetStatus(status));
    // Each SetStatus sends exactly one datagram.
    EXPECT_EQ(Received(), std::vector<std::string>{c.expected});
  }
  notifier.SetStatusText("Idle.");
  EXPECT_EQ(Received(), std::vector<std::string>{"STATUS=Idle."});
}

// Without NOTIFY_SOCKET, Register fails and the process counts as not started by the manager.
TEST(NotifierWithoutSocketTest, IsNotStartedByTheManager) {
  unsetenv("NOTIFY_SOCKET");
  SystemdNotifier notifier;
  EXPECT_FALSE(notifier.StartedByManager());
  EXPECT_FALSE(notifier.Register());
}

}  // namespace
}  // namespace vexlo
