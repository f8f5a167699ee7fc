#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/config.h"
#include "gateway/gateway_state.h"
#include "gateway/main_window_core.h"
#include "gateway/worker_loop.h"
#include "gtest/gtest.h"
#include "host/gateway_server.h"
#include "host/headless_window.h"
#include "host/host_main.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

TEST(ParseSwitchTest, SwitchesAfterDashOrSlashInAnyCase) {
  struct Case {
    const char* argument;
    HostSwitch expected;
  };
  const Case cases[] = {
      {"-app", HostSwitch::kApp},         {"/APP", HostSwitch::kApp},
      {"-ApP", HostSwitch::kApp},         {"-win9x", HostSwitch::kWin9x},
      {"-install", HostSwitch::kInstall}, {"/Remove", HostSwitch::kRemove},
      {"-start", HostSwitch::kStart},     {"-STOP", HostSwitch::kStop},
      {"-debug", HostSwitch::kUnknown},   {"-apps", HostSwitch::kUnknown},
      {"app", HostSwitch::kNone},         {"-", HostSwitch::kUnknown},
  };
  for (const Case& c : cases) {
    const char* argv[] = {"vexlo-sms-server", c.argument, nullptr};
    EXPECT_EQ(ParseSwitch(2, argv), c.expected) << c.argument;
  }
  const char* argv[] = {"vexlo-sms-server", nullptr};
  EXPECT_EQ(ParseSwitch(1, argv), HostSwitch::kNone);
}

// A headless run on virtual time in a temporary program directory.
class HeadlessRunTest : public ::testing::Test {
 protected:
  HeadlessRunTest() {
    // COM1 is the library's emulated phone, so no serial port is touched.
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink(dir_.File("phone"), dir_.File("com1"));
    // The worker and the window share the virtual clock. The window's 100 ms
    // steps take a real millisecond so that its timer cannot outrun the worker.
    const std::thread::id window_thread = std::this_thread::get_id();
    clock_.SetSleepHook([this, window_thread](uint32_t) {
      if (std::this_thread::get_id() == window_thread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop_when_ && stop_when_()) signalled_ = true;
      }
    });
  }
  ~HeadlessRunTest() override { clock_.SetSleepHook(nullptr); }

  testing::TempDir dir_;
  testing::ScopedCurrentDir current_dir_{dir_.path()};
  std::atomic<bool> signalled_{false};
  std::function<bool()> stop_when_;
  VirtualClock clock_{10000};
  GatewayServer server_{&clock_, dir_.path()};
};

TEST_F(HeadlessRunTest, StartsRunningWritesConfigAndExitsOnStopSignal) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessWindow window(&server_, out);
  std::atomic<bool> saw_running{false};
  stop_when_ = [&] {
    if (server_.state().run_state == kRunning) saw_running = true;
    // The interrupt arrives once the gateway has shown a full tick.
    return server_.status().last_status_code() == kStatusIdle;
  };
  EXPECT_TRUE(window.RunModal([&] { return signalled_.load(); }));

  EXPECT_TRUE(saw_running);
  EXPECT_EQ(server_.state().run_state, kPaused);
  EXPECT_EQ(server_.state().stop_requested, 0u);
  EXPECT_FALSE(window.Exists());
  std::string config;
  EXPECT_TRUE(ReadWholeFile(dir_.File("Parlanto.ini"), &config));
  EXPECT_EQ(config.size(), kConfigRecordSize);

  // Status changes went to the output with a time stamp.
  std::rewind(out);
  std::string output;
  char line[256];
  while (std::fgets(line, sizeof(line), out) != nullptr) output += line;
  std::fclose(out);
  EXPECT_NE(output.find("] Connect to database.\n"), std::string::npos) << output;
  EXPECT_NE(output.find("] Connect to GSM device.\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Manufacturer: GAMMU"), std::string::npos) << output;
  EXPECT_NE(output.find("] Idle.\n"), std::string::npos) << output;
  EXPECT_EQ(output[0], '[');
  EXPECT_EQ(output[17 - 1], ' ');
}

TEST_F(HeadlessRunTest, ServiceStartWithoutStartWithOsComesUpPaused) {
  server_.config().Update([](GatewayConfig& c) { c.start_with_os = 0; });
  ASSERT_TRUE(SaveConfigFile(server_.config_path(), &server_.config(), nullptr));
  server_.state().no_command_line_option = 1;
  HeadlessWindow window(&server_, nullptr);
  // A paused gateway says so on its first tick. One that came up Running ends
  // its first tick with "Idle." instead (stopping it there, not inside its
  // device connect, lets it leave cleanly); a minute of virtual time is the
  // limit whatever it shows.
  const uint32_t start = clock_.UptimeMs();
  std::atomic<bool> saw_running{false};
  std::atomic<bool> saw_paused{false};
  stop_when_ = [&] {
    if (signalled_) return true;  // What the exit itself changes does not count.
    if (server_.state().run_state == kRunning) saw_running = true;
    if (server_.status().status_text() == "Paused.") saw_paused = true;
    return saw_paused || server_.status().last_status_code() == kStatusIdle ||
           clock_.UptimeMs() - start >= 60000;
  };
  EXPECT_TRUE(window.RunModal([&] { return signalled_.load(); }));
  EXPECT_TRUE(saw_paused);
  EXPECT_FALSE(saw_running);
}

// Does nothing; for tests that only look at how the window starts the worker.
class IdleOperations : public GatewayOperations {
 public:
  bool StartWorkerThread() override { return true; }
  void StopWorkerThread() override {}
  int ConnectAll() override { return 1; }
  void RefreshDeviceInfo() override {}
  void SendReports() override {}
  void PollMailbox() override {}
  void UpdateStatistics() override {}
  void ProcessOutgoing() override {}
  void ProcessIncoming() override {}
  void ShowStatus(int) override {}
  int DisconnectAll() override { return 1; }
};

TEST(MainWindowStartTest, RunStateByCommandLineAndStartWithOs) {
  struct Case {
    uint32_t no_command_line_option;  // 1: started by the service manager.
    uint32_t start_with_os;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, kRunning},  // -app, -win9x: Running whatever the setting holds.
      {0, 1, kRunning},
      {1, 0, kPaused},  // A service that does not start with the system.
      {1, 1, kRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("no_command_line_option " + std::to_string(c.no_command_line_option) +
                 ", start_with_os " + std::to_string(c.start_with_os));
    testing::TempDir dir;
    const std::string path = dir.File(kConfigFileName);
    SharedConfig config;
    config.Update([&](GatewayConfig& g) { g.start_with_os = c.start_with_os; });
    ASSERT_TRUE(SaveConfigFile(path, &config, nullptr));

    GatewayState state;
    state.no_command_line_option = c.no_command_line_option;
    state.run_state = c.expected == kRunning ? kPaused : kRunning;  // Start must set it.
    SharedConfig read;
    IdleOperations operations;
    VirtualClock clock(5000);
    MainWindowCore core(&state, &read, path, &operations, &clock, nullptr);
    core.Start();
    EXPECT_EQ(read.Get().start_with_os, c.start_with_os);
    EXPECT_EQ(state.run_state, c.expected);
  }
}

// A gateway whose device work blocks until released: the exit must give up
// after 32 timer events and not disconnect under the busy worker.
class BlockingOperations : public GatewayOperations {
 public:
  bool StartWorkerThread() override { return true; }
  void StopWorkerThread() override {}
  int ConnectAll() override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    entered_cv_.notify_all();
    released_cv_.wait(lock, [this] { return released_; });
    return 1;
  }
  void RefreshDeviceInfo() override {}
  void SendReports() override {}
  void PollMailbox() override {}
  void UpdateStatistics() override {}
  void ProcessOutgoing() override {}
  void ProcessIncoming() override {}
  void ShowStatus(int) override {}
  int DisconnectAll() override {
    ++disconnects_;
    return 1;
  }

  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_cv_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

  std::atomic<int> disconnects_{0};

 private:
  std::mutex mutex_;
  std::condition_variable entered_cv_;
  std::condition_variable released_cv_;
  bool entered_ = false;
  bool released_ = false;
};

// The worker is stuck inside ConnectAll when "Stop && Exit..." arrives.
class MainWindowCoreTest : public ::testing::Test {
 protected:
  MainWindowCoreTest() {
    core_.Start();
    operations_.WaitEntered();
    core_.CommandStopAndExit();
  }

  // Lets the worker out of ConnectAll and waits until it has left its loop.
  void ReleaseWorker() {
    operations_.Release();
    while (state_.stop_requested != 0) std::this_thread::yield();
  }

  testing::TempDir dir_;
  VirtualClock clock_{5000};
  GatewayState state_;
  SharedConfig config_;
  BlockingOperations operations_;
  MainWindowCore core_{&state_,      &config_, dir_.File("Parlanto.ini"),
                       &operations_, &clock_,  nullptr};
};

TEST_F(MainWindowCoreTest, ExitGivesUpAfterThirtyTwoTimerEventsWithoutDisconnecting) {
  EXPECT_EQ(state_.run_state, kPaused);
  EXPECT_EQ(state_.stop_requested, 1u);
  int events = 0;
  MainWindowCore::ExitStep step = MainWindowCore::ExitStep::kWaiting;
  while (step == MainWindowCore::ExitStep::kWaiting && events < 100) {
    step = core_.OnExitTimer();
    ++events;
  }
  EXPECT_EQ(step, MainWindowCore::ExitStep::kGaveUp);
  EXPECT_EQ(events, 32);
  EXPECT_EQ(operations_.disconnects_, 0);
  ReleaseWorker();  // So that nothing outlives the test.
}

TEST_F(MainWindowCoreTest, ExitDisconnectsOnceTheWorkerFinished) {
  EXPECT_EQ(core_.OnExitTimer(), MainWindowCore::ExitStep::kWaiting);
  ReleaseWorker();
  EXPECT_EQ(core_.OnExitTimer(), MainWindowCore::ExitStep::kDisconnected);
  EXPECT_EQ(operations_.disconnects_, 1);
  EXPECT_EQ(state_.exit_wait_count, 2);
}

}  // namespace
}  // namespace vexlo
