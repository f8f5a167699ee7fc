// The service commands, the service main function and the status reports,
// against a scripted service manager on virtual time.
#include "host/service_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// The host prints codes in hex: EHOSTDOWN, 112 on Linux, shows as "(0x70)".
const SystemError kNoManager{EHOSTDOWN, "System has not been booted with systemd as init system"};
const SystemError kNoUnit{ENOENT, "Unit vexlo-sms-server.service not found."};

// A service manager that plays a script: which calls fail, and the states that
// successive queries return. Every call is logged by name.
class ScriptedServiceManager : public ServiceManager {
 public:
  // OpenManager succeeds unless manager_error carries a non-zero code.
  bool OpenManager(SystemError* error) override {
    log.push_back("OpenManager");
    return Fail(manager_error, error);
  }
  // The definition is recorded even when creation fails, and a second call on an installed unit
  // fails with EEXIST, which prints as 0x11.
  bool CreateService(const ServiceDefinition& definition, SystemError* error) override {
    log.push_back("CreateService");
    created = definition;
    if (installed) {
      *error = SystemError{EEXIST, "/etc/systemd/system/vexlo-sms-server.service: File exists"};
      return false;
    }
    installed = true;
    return true;
  }
  // While nothing is installed, every command that needs the unit fails here with kNoUnit, ENOENT
  // (0x2).
  bool OpenService(SystemError* error) override {
    log.push_back("OpenService");
    if (!installed) *error = kNoUnit;
    return installed;
  }
  bool StartService(SystemError* error) override {
    log.push_back("StartService");
    return Fail(start_error, error);
  }
  // A stop control on a service that is not running fails with ESRCH, and the remove test shows
  // the host carrying on silently after that failure.
  bool ControlStop(SystemError* error) override {
    log.push_back("ControlStop");
    if (!running) *error = SystemError{ESRCH, "Unit vexlo-sms-server.service is not active."};
    return running;
  }
  // Each query uses up the front scripted state, and an empty script makes the query fail with
  // EIO, which ends a start or stop wait early.
  bool QueryState(ServiceState* state, SystemError* error) override {
    log.push_back("QueryState");
    if (states.empty()) {
      *error = SystemError{EIO, "Input/output error"};
      return false;
    }
    *state = states.front();
    states.pop_front();
    return true;
  }
  // installed is cleared before delete_error is consulted, so even a scripted refusal leaves the
  // fake uninstalled.
  bool DeleteService(SystemError* error) override {
    log.push_back("DeleteService");
    installed = false;
    return Fail(delete_error, error);
  }
  // The start type is only logged and never refused.
  bool ChangeStartType(bool automatic, SystemError* error) override {
    log.push_back(automatic ? "ChangeStartType automatic" : "ChangeStartType demand");
    (void)error;
    return true;
  }
  void Close() override { log.push_back("Close"); }

  std::vector<std::string> log;
  SystemError manager_error;  // Set (non-zero code): OpenManager fails with it.
  SystemError start_error;
  SystemError delete_error;
  bool installed = false;
  bool running = false;
  std::deque<ServiceState> states;
  ServiceDefinition created;

 private:
  // A zero code means success and leaves *error untouched; otherwise the scripted error is copied
  // out.
  static bool Fail(const SystemError& scripted, SystemError* error) {
    if (scripted.code == 0) return true;
    *error = scripted;
    return false;
  }
};

// Records the reports of a registered service; unregistered, every report
// fails as it does in a process that is no service.
class RecordingChannel : public ServiceStatusChannel {
 public:
  bool StartedByManager() override { return started_by_manager; }
  // Registration succeeds only for a process the manager started, and SetStatus depends on it.
  bool Register() override {
    registered = started_by_manager;
    return registered;
  }
  // A failed report sets errno to EBADF (9), which the host's event shows as "error: 9".
  bool SetStatus(const ServiceStatus& status) override {
    if (!registered || fail_reports) {
      errno = EBADF;
      return false;
    }
    reports.push_back(status);
    return true;
  }
  void SetStatusText(const std::string& text) override { texts.push_back(text); }
  // A zero period and a no-op KeepAlive leave the watchdog out of these tests.
  uint64_t WatchdogPeriodUs() override { return 0; }
  void KeepAlive() override {}

  bool started_by_manager = true;
  bool registered = false;
  bool fail_reports = false;
  std::vector<ServiceStatus> reports;
  std::vector<std::string> texts;
};

class RecordingEventLog : public EventLog {
 public:
  // Both parts are joined with " | " so a test can compare a whole event as one string.
  void ReportError(const std::string& first, const std::string& second) override {
    events.push_back(first + " | " + second);
  }
  std::vector<std::string> events;
};

class ServiceHostTest : public ::testing::Test {
 protected:
  // The stream is closed first because open_memstream's buffer stays in use until fclose.
  ~ServiceHostTest() override {
    std::fclose(out_);
    std::free(buffer_);
  }

  // What the host printed so far.
  std::string Output() {
    // open_memstream updates buffer_ and size_ only on fflush or fclose, so the stream is flushed
    // before copying.
    std::fflush(out_);
    return std::string(buffer_, size_);
  }

  char* buffer_ = nullptr;
  size_t size_ = 0;
  // buffer_ and size_ are declared above out_ so they exist when open_memstream takes their
  // addresses; host_ is declared last because it takes pointers to every member above it.
  FILE* out_ = open_memstream(&buffer_, &size_);
  ScriptedServiceManager manager_;
  RecordingChannel channel_;
  RecordingEventLog events_;
  VirtualClock clock_;
  ServiceHost host_{&manager_, &channel_, &events_, &clock_, out_};
};

TEST_F(ServiceHostTest, InstallTwicePrintsTheManagersReasonTheSecondTime) {
  host_.InstallServiceCmd("/opt/vexlo/vexlo-sms-server", "/opt/vexlo");
  EXPECT_EQ(Output(), "Vexlo SMS Server installed.\n");
  EXPECT_EQ(manager_.created.executable, "/opt/vexlo/vexlo-sms-server");
  EXPECT_EQ(manager_.created.program_dir, "/opt/vexlo");
  EXPECT_EQ(manager_.created.display_name, "Vexlo SMS Server");

  host_.InstallServiceCmd("/opt/vexlo/vexlo-sms-server", "/opt/vexlo");
  EXPECT_EQ(Output(),
            "Vexlo SMS Server installed.\n"
            "CreateService failed - /etc/systemd/system/vexlo-sms-server.service: File exists "
            "(0x11)\n");
  // Each command opens and closes the manager on its own, even when creation fails.
  EXPECT_EQ(manager_.log, (std::vector<std::string>{"OpenManager", "CreateService", "Close",
                                                    "OpenManager", "CreateService", "Close"}));
}

TEST_F(ServiceHostTest, InstallWithoutTheExecutablePathSaysWhy) {
  // With an empty executable path the host reports the current errno and never contacts the
  // manager.
  errno = ENOENT;
  host_.InstallServiceCmd("", "/opt/vexlo");
  EXPECT_EQ(Output(), "Unable to install Vexlo SMS Server - No such file or directory (0x2)\n");
  EXPECT_TRUE(manager_.log.empty());
}

// Where no service manager answers, every command prints the one line and
// does nothing more.
TEST_F(ServiceHostTest, EveryCommandWithoutAManagerPrintsOpenSCManagerFailed) {
  manager_.manager_error = kNoManager;
  const std::vector<std::pair<const char*, std::function<void()>>> commands = {
      {"install", [&] { host_.InstallServiceCmd("/opt/vexlo/vexlo-sms-server", "/opt/vexlo"); }},
      {"remove", [&] { host_.RemoveServiceCmd(); }},
      {"start", [&] { host_.StartServiceCmd(); }},
      {"stop", [&] { host_.StopServiceCmd(); }},
      {"start mode", [&] { host_.SetServiceStartMode(true); }},
  };
  // printed is the output length after the previous command, so substr compares only the newest
  // line.
  size_t printed = 0;
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    manager_.log.clear();
    command();
    EXPECT_EQ(Output().substr(printed),
              "OpenSCManager failed - System has not been booted with systemd as init system "
              "(0x70)\n");
    printed = Output().size();
    // The log holds no Close: once the manager fails to open, nothing else is called.
    EXPECT_EQ(manager_.log, std::vector<std::string>{"OpenManager"});
  }
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(ServiceHostTest, CommandsOnAServiceNeverInstalledPrintOpenServiceFailed) {
  const std::vector<std::pair<const char*, std::function<void()>>> commands = {
      {"remove", [&] { host_.RemoveServiceCmd(); }},
      {"start", [&] { host_.StartServiceCmd(); }},
      {"stop", [&] { host_.StopServiceCmd(); }},
      {"start mode", [&] { host_.SetServiceStartMode(false); }},
  };
  size_t printed = 0;
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    manager_.log.clear();
    command();
    EXPECT_EQ(Output().substr(printed),
              "OpenService failed - Unit vexlo-sms-server.service not found. (0x2)\n");
    printed = Output().size();
    // A failed OpenService still closes the manager.
    EXPECT_EQ(manager_.log, (std::vector<std::string>{"OpenManager", "OpenService", "Close"}));
  }
}

TEST_F(ServiceHostTest, RemoveOfAStoppedServicePrintsOnlyRemoved) {
  manager_.installed = true;
  host_.RemoveServiceCmd();
  EXPECT_EQ(Output(), "Vexlo SMS Server removed.\n");
  // ControlStop is tried on the stopped service too; its failure neither prints anything nor stops
  // the removal.
  EXPECT_EQ(manager_.log, (std::vector<std::string>{"OpenManager", "OpenService", "ControlStop",
                                                    "DeleteService", "Close"}));
}

TEST_F(ServiceHostTest, RemoveOfARunningServiceStopsItFirst) {
  manager_.installed = true;
  manager_.running = true;
  // Two queries, STOP_PENDING then STOPPED, print two dots before "stopped".
  manager_.states = {ServiceState::kStopPending, ServiceState::kStopped};
  host_.RemoveServiceCmd();
  EXPECT_EQ(Output(),
            "Stopping Vexlo SMS Server..\nVexlo SMS Server stopped.\n"
            "Vexlo SMS Server removed.\n");
}

TEST_F(ServiceHostTest, RemoveThatTheManagerRefusesPrintsDeleteServiceFailed) {
  manager_.installed = true;
  manager_.delete_error = SystemError{EACCES, "Access denied"};
  host_.RemoveServiceCmd();
  // EACCES is 13, printed as 0xd.
  EXPECT_EQ(Output(), "DeleteService failed - Access denied (0xd)\n");
}

// Start and stop print a dot for every second the service stays pending.
TEST_F(ServiceHostTest, StartAndStopPrintTheirDotsWhilePending) {
  struct Case {
    const char* name;
    std::deque<ServiceState> states;
    bool start;
    const char* expected;
  };
  // The dots count queries: "start" queries three times for three dots; "start fails" stops at
  // kStopped after two; an empty script fails its first query, giving one dot and the failure
  // line.
  const Case cases[] = {
      {"start",
       {ServiceState::kStartPending, ServiceState::kStartPending, ServiceState::kRunning},
       true,
       "Starting Vexlo SMS Server...\nVexlo SMS Server started.\n"},
      {"start fails",
       {ServiceState::kStartPending, ServiceState::kStopped},
       true,
       "Starting Vexlo SMS Server..\nVexlo SMS Server failed to start.\n"},
      {"start, the query fails",
       {},
       true,
       "Starting Vexlo SMS Server.\nVexlo SMS Server failed to start.\n"},
      {"stop",
       {ServiceState::kStopPending, ServiceState::kStopPending, ServiceState::kStopped},
       false,
       "Stopping Vexlo SMS Server...\nVexlo SMS Server stopped.\n"},
      {"stop fails",
       {ServiceState::kRunning},
       false,
       "Stopping Vexlo SMS Server.\nVexlo SMS Server failed to stop.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own manager, clock and output so dots and sleep time are counted per
    // case, while channel_ and events_ stay shared.
    ScriptedServiceManager manager;
    manager.installed = true;
    // A stop needs running set so its ControlStop succeeds and the wait begins.
    manager.running = !c.start;
    manager.states = c.states;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    VirtualClock clock;
    ServiceHost host(&manager, &channel_, &events_, &clock, out);
    if (c.start) {
      host.StartServiceCmd();
    } else {
      host.StopServiceCmd();
    }
    // The stream is closed before buffer is read so size holds the final length.
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), c.expected);
    std::free(buffer);
    // One second before the first query and after each pending one.
    size_t queries = c.states.size() + (c.states.empty() ? 1 : 0);
    EXPECT_EQ(clock.slept_ms(), 1000u * queries);
  }
}

TEST_F(ServiceHostTest, AStartThatTheManagerRefusesPrintsNothing) {
  manager_.installed = true;
  // A refused start prints nothing, yet the manager is still closed.
  manager_.start_error = SystemError{EIO, "Job failed"};
  host_.StartServiceCmd();
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(manager_.log.back(), "Close");
}

// A command is no service: its status reports fail and leave error events.
TEST_F(ServiceHostTest, StartAndStopLeaveSetServiceStatusEvents) {
  manager_.installed = true;
  manager_.states = {ServiceState::kRunning};
  host_.StartServiceCmd();
  // The channel was never registered, so starting leaves two failed status reports as events and
  // the stop below adds a third, all with EBADF.
  EXPECT_EQ(events_.events,
            (std::vector<std::string>{"Vexlo SMS Server error: 9 | SetServiceStatus",
                                      "Vexlo SMS Server error: 9 | SetServiceStatus"}));
  manager_.running = true;
  manager_.states = {ServiceState::kStopped};
  host_.StopServiceCmd();
  EXPECT_EQ(events_.events.size(), 3u);
  EXPECT_EQ(host_.last_error_code(), static_cast<uint32_t>(EBADF));
  EXPECT_TRUE(channel_.reports.empty());
}

TEST_F(ServiceHostTest, SetServiceStartModeChangesTheStartTypeSilently) {
  manager_.installed = true;
  // Both start types change the unit without printing anything.
  host_.SetServiceStartMode(true);
  host_.SetServiceStartMode(false);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(manager_.log, (std::vector<std::string>{
                              "OpenManager", "OpenService", "ChangeStartType automatic", "Close",
                              "OpenManager", "OpenService", "ChangeStartType demand", "Close"}));
}

// START_PENDING, RUNNING, STOP_PENDING on the stop control, STOPPED: the
// check points count on from the start and are 0 for the settled states.
TEST_F(ServiceHostTest, ServiceMainReportsTheLifecycleWithCheckPoints) {
  bool window_ran = false;
  bool post_stop = false;
  // The window runs after the RUNNING report, so two reports exist inside it, and the stop control
  // sent from within adds STOP_PENDING.
  host_.ServiceMain([&] {
    window_ran = true;
    EXPECT_EQ(channel_.reports.size(), 2u);
    post_stop = host_.ServiceCtrlHandler(ServiceControl::kStop);
  });
  EXPECT_TRUE(window_ran);
  EXPECT_TRUE(post_stop);
  ASSERT_EQ(channel_.reports.size(), 4u);
  struct Expected {
    ServiceState state;
    uint32_t check_point;
    uint32_t wait_hint;
    uint32_t controls;
  };
  // Only START_PENDING carries a 3000 ms wait hint and accepts no controls; from RUNNING on, stop
  // is accepted. The check point is 1 at the start, 2 at the stop, and 0 in the settled states.
  const Expected expected[] = {
      {ServiceState::kStartPending, 1, 3000, 0},
      {ServiceState::kRunning, 0, 0, kAcceptStop},
      {ServiceState::kStopPending, 2, 0, kAcceptStop},
      {ServiceState::kStopped, 0, 0, kAcceptStop},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ServiceStatus& report = channel_.reports[i];
    EXPECT_EQ(report.current_state, expected[i].state);
    EXPECT_EQ(report.check_point, expected[i].check_point);
    EXPECT_EQ(report.wait_hint, expected[i].wait_hint);
    EXPECT_EQ(report.controls_accepted, expected[i].controls);
    EXPECT_EQ(report.service_type, kServiceOwnProcess);
    EXPECT_EQ(report.exit_code, 0u);
  }
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(ServiceHostTest, OtherControlsReportTheCurrentStateAgain) {
  // Interrogate returns false and only reports RUNNING again, as the third report.
  host_.ServiceMain([&] { EXPECT_FALSE(host_.ServiceCtrlHandler(ServiceControl::kInterrogate)); });
  ASSERT_EQ(channel_.reports.size(), 4u);
  EXPECT_EQ(channel_.reports[2].current_state, ServiceState::kRunning);
}

TEST_F(ServiceHostTest, AFailedStartPendingReportSkipsTheWindow) {
  // With every report failing, the START_PENDING failure keeps the window from running, but
  // STOPPED is still attempted.
  channel_.fail_reports = true;
  bool window_ran = false;
  host_.ServiceMain([&] { window_ran = true; });
  EXPECT_FALSE(window_ran);
  // START_PENDING and STOPPED both failed.
  EXPECT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(events_.events[0], "Vexlo SMS Server error: 9 | SetServiceStatus");
}

TEST_F(ServiceHostTest, WithoutRegistrationServiceMainReturnsAtOnce) {
  // A process the manager did not start cannot register, so ServiceMain returns without reporting
  // or logging anything.
  channel_.started_by_manager = false;
  bool window_ran = false;
  host_.ServiceMain([&] { window_ran = true; });
  EXPECT_FALSE(window_ran);
  EXPECT_TRUE(events_.events.empty());
}

TEST_F(ServiceHostTest, DebugModeReportsNothingAndLogsNothing) {
  // In debug mode a report succeeds without a registered channel, and an error logs nothing and
  // leaves last_error_code at 0.
  host_.set_debug_mode(true);
  channel_.registered = false;
  EXPECT_TRUE(host_.ReportStatusToSCMgr(ServiceState::kStartPending, 0, 3000));
  errno = EPERM;
  host_.LogEventError("StartServiceCtrlDispatcher failed.");
  EXPECT_TRUE(events_.events.empty());
  EXPECT_EQ(host_.last_error_code(), 0u);
  // Without debug mode the same calls leave their events.
  host_.set_debug_mode(false);
  // ENOTCONN is 107 on Linux, and it shows up both in the event text and in last_error_code.
  errno = ENOTCONN;
  host_.LogEventError("StartServiceCtrlDispatcher failed.");
  EXPECT_EQ(
      events_.events,
      std::vector<std::string>{"Vexlo SMS Server error: 107 | StartServiceCtrlDispatcher failed."});
  EXPECT_EQ(host_.last_error_code(), 107u);
}

TEST(FormatLastErrorTest, TextAndCodeOrEmptyWhenItDoesNotFit) {
  // The text is followed by its code in hex, and an empty text gives an empty result with no code.
  EXPECT_EQ(ServiceHost::FormatLastError(SystemError{EEXIST, "File exists"}), "File exists (0x11)");
  EXPECT_EQ(ServiceHost::FormatLastError(SystemError{EIO, ""}), "");
  // 256 bytes hold a text of at most 242 characters with the code.
  EXPECT_EQ(ServiceHost::FormatLastError(SystemError{1, std::string(242, 'x')}),
            std::string(242, 'x') + " (0x1)");
  // One more character and the whole result is dropped, not cut short.
  EXPECT_EQ(ServiceHost::FormatLastError(SystemError{1, std::string(243, 'x')}), "");
}

}  // namespace
}  // namespace vexlo
