// The start-up of the worker and the exit sequence, without a window toolkit.
#include "worker/main_window_core.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "tests/fixtures/null_operations.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"
#include "worker/worker_loop.h"

namespace vexlo {
namespace {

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
    ASSERT_TRUE(SaveConfigFile(path, &config).ok());

    GatewayState state;
    state.no_command_line_option = c.no_command_line_option;
    state.run_state = c.expected == kRunning ? kPaused : kRunning;  // Start must set it.
    SharedConfig read;
    testing::NullOperations operations;
    VirtualClock clock(5000);
    MainWindowCore core(&state, &read, path, &operations, &clock, nullptr);
    core.Start();
    EXPECT_EQ(read.Get().start_with_os, c.start_with_os);
    EXPECT_EQ(state.run_state, c.expected);
  }
}

// A configuration file that cannot be read is told in an error box on the
// window.
TEST(MainWindowStartTest, UnreadableConfigurationFileShowsItsErrorBox) {
  testing::TempDir dir;
  GatewayState state;
  SharedConfig config;
  testing::NullOperations operations;
  VirtualClock clock(5000);
  testing::RecordingWindow window;
  MainWindowCore core(&state, &config, dir.File(kConfigFileName), &operations, &clock, &window);
  core.Start();
  EXPECT_EQ(window.error_boxes(),
            std::vector<std::string>{
                "Error|Read configuration file Parlanto.ini error.\rUse default values."});
}

// A gateway whose device work blocks until released: the exit must give up
// after 32 timer events and not disconnect under the busy worker.
class BlockingOperations : public testing::NullOperations {
 public:
  int ConnectAll() override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    entered_cv_.notify_all();
    released_cv_.wait(lock, [this] { return released_; });
    return 1;
  }
  int DisconnectAll() override {
    ++disconnects_;
    return 1;
  }
  // The stop's aborts, counted only: a worker stuck elsewhere stays stuck.
  bool StartWorkerThread(std::stop_token stop) override {
    abort_.emplace(std::move(stop), [this] { ++aborts_; });
    return true;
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
  std::atomic<int> aborts_{0};

 private:
  std::mutex mutex_;
  std::condition_variable entered_cv_;
  std::condition_variable released_cv_;
  bool entered_ = false;
  bool released_ = false;
  std::optional<std::stop_callback<std::function<void()>>> abort_;
};

// The worker is stuck inside ConnectAll when "Stop && Exit..." arrives.
class MainWindowCoreTest : public ::testing::Test {
 protected:
  MainWindowCoreTest() {
    core_.Start(nullptr, [this] { worker_finished_ = true; });
    operations_.WaitEntered();
    core_.CommandStopAndExit();
  }

  // Lets the worker out of ConnectAll and waits until it has left its loop.
  void ReleaseWorker() {
    operations_.Release();
    while (!worker_finished_) std::this_thread::yield();
  }

  testing::TempDir dir_;
  VirtualClock clock_{5000};
  GatewayState state_;
  SharedConfig config_;
  BlockingOperations operations_;
  std::atomic<bool> worker_finished_{false};
  MainWindowCore core_{&state_,      &config_, dir_.File("Parlanto.ini"),
                       &operations_, &clock_,  nullptr};
};

TEST_F(MainWindowCoreTest, ExitGivesUpAfterThirtyTwoTimerEventsWithoutDisconnecting) {
  EXPECT_EQ(state_.run_state, kPaused);
  int events = 0;
  MainWindowCore::ExitStep step = MainWindowCore::ExitStep::kWaiting;
  while (step == MainWindowCore::ExitStep::kWaiting && events < 100) {
    step = core_.OnExitTimer();
    ++events;
  }
  EXPECT_EQ(step, MainWindowCore::ExitStep::kGaveUp);
  EXPECT_EQ(events, 32);
  EXPECT_EQ(operations_.disconnects_, 0);
  EXPECT_EQ(operations_.aborts_, 1);
  ReleaseWorker();  // So that nothing outlives the test.
}

// A stop signal that stays set posts "Stop && Exit..." again on every window
// step; the exit must go on as started, not begin anew.
TEST_F(MainWindowCoreTest, SecondStopAndExitIsIgnored) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(core_.OnExitTimer(), MainWindowCore::ExitStep::kWaiting);
  EXPECT_FALSE(core_.CommandStopAndExit());
  EXPECT_TRUE(core_.exit_timer_active());
  int events = 10;
  while (core_.OnExitTimer() == MainWindowCore::ExitStep::kWaiting && events < 100) ++events;
  EXPECT_EQ(events + 1, 32);
  EXPECT_EQ(operations_.aborts_, 1);
  ReleaseWorker();
}

TEST(MainWindowCommandTest, OnlyTheExitEndsTheLibraryWaits) {
  struct CountingOperations : testing::NullOperations {
    bool StartWorkerThread(std::stop_token stop) override {
      abort.emplace(std::move(stop), [this] { ++aborts; });
      return true;
    }
    std::atomic<int> aborts{0};
    std::optional<std::stop_callback<std::function<void()>>> abort;
  } operations;
  testing::TempDir dir;
  GatewayState state;
  SharedConfig config;
  VirtualClock clock(5000);
  MainWindowCore core(&state, &config, dir.File(kConfigFileName), &operations, &clock, nullptr);
  std::atomic<bool> finished{false};
  core.Start(nullptr, [&finished] { finished = true; });
  core.CommandPause();
  core.CommandStart();
  EXPECT_EQ(operations.aborts, 0);
  EXPECT_TRUE(core.CommandStopAndExit());
  while (!finished) std::this_thread::yield();
  EXPECT_EQ(operations.aborts, 1);
  EXPECT_EQ(core.CheckWorkerFinished(), MainWindowCore::ExitStep::kDisconnected);
}

TEST_F(MainWindowCoreTest, ExitEndsAsSoonAsTheWorkerFinishedBetweenTimerEvents) {
  EXPECT_EQ(core_.CheckWorkerFinished(), MainWindowCore::ExitStep::kWaiting);
  ReleaseWorker();
  EXPECT_EQ(core_.CheckWorkerFinished(), MainWindowCore::ExitStep::kDisconnected);
  EXPECT_EQ(operations_.disconnects_, 1);
  EXPECT_FALSE(core_.exit_timer_active());
  EXPECT_EQ(state_.exit_wait_count, 0);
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
