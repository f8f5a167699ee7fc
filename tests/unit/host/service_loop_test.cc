// The service loop running a whole gateway on virtual time.
#include "host/service_loop.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "gateway/gateway_state.h"
#include "gtest/gtest.h"
#include "host/console_window.h"
#include "host/gateway_server.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/wake_event.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

// The virtual clock, noting the shortest time-out of the waits for
// descriptors of the thread that made it, the service loop's, and the last
// time that thread read: the worker moves the clock meanwhile.
class WaitWatchingClock : public VirtualClock {
 public:
  using VirtualClock::VirtualClock;
  uint32_t UptimeMs() override {
    const uint32_t now = VirtualClock::UptimeMs();
    if (std::this_thread::get_id() == loop_thread_) last_read_by_loop_ms_ = now;
    return now;
  }
  uint32_t last_read_by_loop_ms() const { return last_read_by_loop_ms_.load(); }
  int WaitForDescriptors(pollfd* fds, size_t count, uint32_t timeout_ms) override {
    if (std::this_thread::get_id() == loop_thread_) {
      ++waits_;
      shortest_timeout_ms_ = std::min(shortest_timeout_ms_.load(), timeout_ms);
    }
    return Clock::WaitForDescriptors(fds, count, timeout_ms);
  }
  int waits() const { return waits_.load(); }
  uint32_t shortest_timeout_ms() const { return shortest_timeout_ms_.load(); }

 private:
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  std::atomic<int> waits_{0};
  std::atomic<uint32_t> shortest_timeout_ms_{UINT32_MAX};
  std::atomic<uint32_t> last_read_by_loop_ms_{0};
};

// A headless run on virtual time in a temporary program directory.
class HeadlessRunTest : public ::testing::Test {
 protected:
  HeadlessRunTest() {
    // COM1 is the library's emulated phone, so no serial port is touched.
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink(dir_.File("phone"), dir_.File("com1"));
    // The worker and the loop share the virtual clock. The loop's wait
    // steps take a real millisecond so that it cannot outrun the worker.
    const std::thread::id loop_thread = std::this_thread::get_id();
    clock_.SetSleepHook([this, loop_thread](uint32_t) {
      if (std::this_thread::get_id() == loop_thread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!signalled_ && stop_when_ && stop_when_()) {
          signalled_ = true;
          signal_.Notify();
        }
      }
    });
  }
  ~HeadlessRunTest() override { clock_.SetSleepHook(nullptr); }

  testing::TempDir dir_;
  testing::ScopedCurrentDir current_dir_{dir_.path()};
  std::atomic<bool> signalled_{false};
  // The stop signal's descriptor, as the process's signal handler wakes it.
  WakeEvent signal_;
  std::function<bool()> stop_when_;
  WaitWatchingClock clock_{10000};
  GatewayServer server_{&clock_, dir_.path()};
};

TEST_F(HeadlessRunTest, StartsRunningWritesConfigAndExitsOnStopSignal) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ConsoleWindow console(&clock_, out);
  ServiceLoop loop(&server_, &console);
  std::atomic<bool> saw_running{false};
  stop_when_ = [&] {
    if (server_.state().run_state == kRunning) saw_running = true;
    // The interrupt arrives once the gateway has shown a full tick.
    return server_.status().last_status_code() == kStatusIdle;
  };
  EXPECT_TRUE(loop.Run([&] { return signalled_.load(); }, signal_.fd()));

  EXPECT_TRUE(saw_running);
  EXPECT_EQ(server_.state().run_state, kPaused);
  EXPECT_FALSE(console.Exists());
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
  // The counters of the Information page, as the configuration holds them.
  EXPECT_NE(output.find("] Sent: 0, Received: 0, Unsent: 0, Failed: 0\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("] Idle.\n"), std::string::npos) << output;
  EXPECT_EQ(output[0], '[');
  EXPECT_EQ(output[17 - 1], ' ');
}

// The console shows the counters as the Information page does, again each
// time one changes.
TEST_F(HeadlessRunTest, PrintsTheCountersWhenTheyChange) {
  server_.config().Update([](GatewayConfig& c) {
    c.sent_count = 7;
    c.failed_count = 0xFFFFFFFFu;  // Shown signed.
  });
  ASSERT_TRUE(SaveConfigFile(server_.config_path(), &server_.config()).ok());
  const std::string out_path = dir_.File("console.txt");
  std::FILE* out = std::fopen(out_path.c_str(), "w+");
  ASSERT_NE(out, nullptr);
  ConsoleWindow console(&clock_, out);
  ServiceLoop loop(&server_, &console);
  const std::string first = "] Sent: 7, Received: 0, Unsent: 0, Failed: -1\n";
  const std::string second = "] Sent: 7, Received: 2, Unsent: 0, Failed: -1\n";
  // The counters are printed at the loop's first wake-up, which comes when
  // the worker first shows a status: only then do they change. Counted in
  // the loop's wait steps (on the loop's thread, which writes the output),
  // since the worker moves the shared clock on by whole ticks meanwhile.
  bool changed = false;
  int steps = 0;
  stop_when_ = [&] {
    ++steps;
    if (!changed) {
      std::fflush(out);
      std::string shown;
      if (ReadWholeFile(out_path, &shown) && shown.find(first) != std::string::npos) {
        server_.config().Update([](GatewayConfig& c) { c.received_count = 2; });
        changed = true;
        steps = 0;
      }
      return steps >= 10000;  // Never printed: fails below rather than hangs.
    }
    return steps >= 5;
  };
  server_.state().no_command_line_option = 1;  // Paused: no device work meanwhile.
  server_.config().Update([](GatewayConfig& c) { c.start_with_os = 0; });
  ASSERT_TRUE(SaveConfigFile(server_.config_path(), &server_.config()).ok());
  EXPECT_TRUE(loop.Run([&] { return signalled_.load(); }, signal_.fd()));
  std::rewind(out);
  std::string output;
  char line[256];
  while (std::fgets(line, sizeof(line), out) != nullptr) output += line;
  std::fclose(out);
  ASSERT_NE(output.find(first), std::string::npos) << output;
  EXPECT_NE(output.find(second, output.find(first)), std::string::npos) << output;
  // Printed once each, not on every timer event.
  EXPECT_EQ(output.find(first, output.find(first) + 1), std::string::npos) << output;
}

TEST_F(HeadlessRunTest, ServiceStartWithoutStartWithOsComesUpPaused) {
  server_.config().Update([](GatewayConfig& c) { c.start_with_os = 0; });
  ASSERT_TRUE(SaveConfigFile(server_.config_path(), &server_.config()).ok());
  server_.state().no_command_line_option = 1;
  ConsoleWindow console(&clock_, nullptr);
  ServiceLoop loop(&server_, &console);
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
  EXPECT_TRUE(loop.Run([&] { return signalled_.load(); }, signal_.fd()));
  EXPECT_TRUE(saw_paused);
  EXPECT_FALSE(saw_running);
}

// An idle gateway's loop sleeps until something needs it: it never asks the
// clock to wake it sooner than its one-minute idle look, and wakes for the
// worker's statuses, not five times a second.
TEST_F(HeadlessRunTest, AnIdleLoopSleeps) {
  server_.config().Update([](GatewayConfig& c) { c.start_with_os = 0; });
  ASSERT_TRUE(SaveConfigFile(server_.config_path(), &server_.config()).ok());
  server_.state().no_command_line_option = 1;
  ConsoleWindow console(&clock_, nullptr);
  ServiceLoop loop(&server_, &console);
  const uint32_t start = clock_.UptimeMs();
  std::atomic<int> waits_before_stop{0};
  std::atomic<uint32_t> shortest_before_stop{0};
  stop_when_ = [&] {
    if (clock_.UptimeMs() - start < 60000) return false;
    waits_before_stop = clock_.waits();
    shortest_before_stop = clock_.shortest_timeout_ms();
    return true;
  };
  EXPECT_TRUE(loop.Run([&] { return signalled_.load(); }, signal_.fd()));
  EXPECT_EQ(server_.status().status_text(), "Paused.");
  EXPECT_GE(waits_before_stop.load(), 1);
  EXPECT_GE(shortest_before_stop.load(), 60000u);
}

// Under a watchdog the loop sends keep-alives while the worker gets on, none
// while the worker is stuck outside the gateway's waits (here in the status
// listener, as in a library call that does not return), and again once it
// goes on.
TEST_F(HeadlessRunTest, KeepAlivesOnlyWhileTheWorkerGetsOn) {
  ConsoleWindow console(&clock_, nullptr);
  ServiceLoop loop(&server_, &console);
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  std::atomic<bool> stuck{false};
  std::atomic<uint32_t> stuck_at{0};
  console.set_status_listener([&](const std::string& text) {
    if (!text.starts_with("Idle.") || stuck) return;
    std::unique_lock<std::mutex> lock(mutex);
    stuck_at = clock_.UptimeMs();
    stuck = true;
    release.wait(lock, [&] { return released; });
  });
  // On the loop's thread only: the time at which the loop decided to send,
  // which the worker may already have moved past.
  std::vector<uint32_t> keep_alives;
  loop.set_keep_alive(1000, [&] { keep_alives.push_back(clock_.last_read_by_loop_ms()); });
  // The worker moves the shared clock too once it goes on: counted in the
  // loop's steps from then.
  uint32_t released_at = 0;
  int steps_since_release = 0;
  stop_when_ = [&] {
    if (!stuck) return false;
    const uint32_t now = clock_.UptimeMs();
    if (released_at == 0 && now - stuck_at >= 20000) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
      }
      release.notify_all();
      released_at = now;
    }
    // Five seconds of the loop's own waits (steps of 10 ms).
    return released_at != 0 && ++steps_since_release >= 500;
  };
  EXPECT_TRUE(loop.Run([&] { return signalled_.load(); }, signal_.fd()));

  int before = 0;
  int while_stuck = 0;
  int after = 0;
  for (uint32_t at : keep_alives) {
    if (at <= stuck_at) {
      ++before;
    } else if (at > stuck_at + 1200 && at <= released_at) {
      ++while_stuck;
    } else if (at > released_at) {
      ++after;
    }
  }
  EXPECT_GE(before, 1);
  EXPECT_EQ(while_stuck, 0);
  EXPECT_GE(after, 2);
  for (size_t i = 1; i < keep_alives.size(); ++i) {
    EXPECT_GE(keep_alives[i] - keep_alives[i - 1], 1000u);
  }
}

}  // namespace
}  // namespace vexlo
