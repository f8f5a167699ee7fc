// The built program started as systemd starts its unit: without a switch and
// with NOTIFY_SOCKET naming a datagram socket, which the test binds and reads
// as systemd would. Real time.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "gtest/gtest.h"
#include "platform/file_util.h"
#include "tests/fixtures/running_app.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RunningApp;

// The counters that follow the status text once the Information page has them.
constexpr char kNoCounters[] = " Sent: 0, Received: 0, Unsent: 0, Failed: 0";

class ServiceNotifyTest : public ::testing::Test {
 protected:
  ServiceNotifyTest() {
    std::filesystem::create_directory(dir_.File("phone"));
    std::filesystem::create_directory_symlink(dir_.File("phone"), dir_.File("com1"));
    socket_ = FileDescriptor(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_.File("notify");
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }

  void WriteStartWithOs(uint32_t start_with_os) {
    GatewayConfig config;
    config.start_with_os = start_with_os;
    SharedConfig shared;
    shared.Set(config);
    ASSERT_TRUE(SaveConfigFile(dir_.File(kConfigFileName), &shared).ok());
  }

  RunningApp Start(const std::vector<std::string>& more_environment = {}) {
    std::vector<std::string> environment = {"NOTIFY_SOCKET=" + dir_.File("notify")};
    environment.insert(environment.end(), more_environment.begin(), more_environment.end());
    return RunningApp(dir_.path(), nullptr, environment);
  }

  int CountOf(const std::string& message) const {
    int count = 0;
    for (const std::string& m : messages_) count += m == message ? 1 : 0;
    return count;
  }

  // Reads notifications until one equals `message` or the time runs out.
  bool WaitForMessage(const std::string& message, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const std::string& m : messages_) {
        if (m == message) return true;
      }
      auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{socket_.get(), POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t got = recv(socket_.get(), buffer, sizeof(buffer), 0);
      if (got > 0) messages_.emplace_back(buffer, static_cast<size_t>(got));
    }
  }

  // The position of the first notification that starts with `prefix`, or -1.
  int IndexOf(const std::string& prefix) const {
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (messages_[i].starts_with(prefix)) return static_cast<int>(i);
    }
    return -1;
  }

  std::string AllMessages() const {
    std::string all;
    for (const std::string& m : messages_) all += "[" + m + "] ";
    return all;
  }

  testing::TempDir dir_;
  FileDescriptor socket_;
  std::vector<std::string> messages_;
};

TEST_F(ServiceNotifyTest, ReadyThenTheStatusLineThenStoppingOnSigterm) {
  RunningApp app = Start();
  ASSERT_TRUE(WaitForMessage(std::string("STATUS=Idle.") + kNoCounters, seconds(30)))
      << AllMessages();
  // READY=1 comes before the gateway shows anything.
  ASSERT_GE(IndexOf("READY=1"), 0) << AllMessages();
  EXPECT_LT(IndexOf("READY=1"), IndexOf("STATUS=")) << AllMessages();
  EXPECT_EQ(IndexOf("STATUS="), IndexOf("STATUS=Connect to database.")) << AllMessages();
  EXPECT_GT(IndexOf("STATUS=Connect to GSM device."), 0) << AllMessages();
  EXPECT_EQ(IndexOf("STATUS=Paused."), -1) << AllMessages();

  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
  EXPECT_TRUE(WaitForMessage("STOPPING=1", seconds(1))) << AllMessages();
  EXPECT_TRUE(WaitForMessage("ERRNO=0", seconds(1))) << AllMessages();
  EXPECT_LT(IndexOf("STOPPING=1"), IndexOf("ERRNO=")) << AllMessages();
  // No watchdog, no keep-alives.
  EXPECT_EQ(IndexOf("WATCHDOG=1"), -1) << AllMessages();
  // The usage goes to the journal, as from every start without a switch.
  EXPECT_EQ(app.output().rfind("Vexlo SMS Server -install ", 0), 0u) << app.output();
}

// A service whose "Start Service when OS starts" is cleared comes up paused.
TEST_F(ServiceNotifyTest, StartWithOsOffComesUpPaused) {
  WriteStartWithOs(0);
  RunningApp app = Start();
  ASSERT_TRUE(WaitForMessage(std::string("STATUS=Paused.") + kNoCounters, seconds(30)))
      << AllMessages();
  EXPECT_LT(IndexOf("READY=1"), IndexOf("STATUS=Paused.")) << AllMessages();
  EXPECT_EQ(IndexOf("STATUS=Connect to database."), -1) << AllMessages();
  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
  EXPECT_TRUE(WaitForMessage("STOPPING=1", seconds(1))) << AllMessages();
}

// Under a watchdog of 2 s the gateway sends keep-alives, a few a period,
// while it works and idles.
TEST_F(ServiceNotifyTest, KeepAlivesWhileTheWatchdogWatches) {
  RunningApp app = Start({"WATCHDOG_USEC=2000000"});
  ASSERT_TRUE(WaitForMessage(std::string("STATUS=Idle.") + kNoCounters, seconds(30)))
      << AllMessages();
  WaitForMessage("never sent", seconds(3));
  EXPECT_GE(CountOf("WATCHDOG=1"), 4) << AllMessages();
  EXPECT_LT(IndexOf("READY=1"), IndexOf("WATCHDOG=1")) << AllMessages();
  std::chrono::milliseconds took{};
  EXPECT_EQ(app.StopWith(SIGTERM, &took), 0);
}

}  // namespace
}  // namespace vexlo
