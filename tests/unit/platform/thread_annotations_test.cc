#include "platform/thread_annotations.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

using std::chrono_literals::operator""ms;

// A thread that takes the mutex as soon as it can and notes when it has.
class Contender {
 public:
  explicit Contender(Mutex* mutex)
      : thread_([this, mutex] {
          MutexLock lock(mutex);
          got_.store(true);
        }) {}
  ~Contender() { Join(); }
  Contender(const Contender&) = delete;
  Contender& operator=(const Contender&) = delete;

  // Whether it has the mutex after a while, long enough to take a free one.
  bool GotAfterWhile() {
    std::this_thread::sleep_for(100ms);
    return got_.load();
  }
  // Waits until it has had the mutex, which must then be free.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return got_.load();
  }

 private:
  std::atomic<bool> got_{false};
  std::thread thread_;
};

TEST(MutexLockTest, HoldsTheMutexForItsScope) {
  Mutex mutex;
  std::optional<Contender> contender;
  {
    MutexLock lock(&mutex);
    contender.emplace(&mutex);
    EXPECT_FALSE(contender->GotAfterWhile());
  }
  EXPECT_TRUE(contender->Join());
}

TEST(MutexTest, WaitWithReleasesTheMutexWhileWaitingAndHoldsItAfter) {
  Mutex mutex;
  std::condition_variable woken;
  bool ready = false;
  std::optional<Contender> contender;
  std::thread setter([&] {
    MutexLock lock(&mutex);
    ready = true;
    woken.notify_all();
  });
  {
    MutexLock lock(&mutex);
    // The setter gets the mutex only while the wait has let it go.
    EXPECT_TRUE(mutex.WaitWith([&](std::unique_lock<std::mutex>& held) {
      return woken.wait_for(held, std::chrono::seconds(30), [&] { return ready; });
    }));
    setter.join();
    contender.emplace(&mutex);
    EXPECT_FALSE(contender->GotAfterWhile());
  }
  EXPECT_TRUE(contender->Join());
}

TEST(MutexTest, WaitWithHoldsTheMutexWhenTheWaitThrows) {
  Mutex mutex;
  std::optional<Contender> contender;
  {
    MutexLock lock(&mutex);
    EXPECT_THROW(mutex.WaitWith([](std::unique_lock<std::mutex>&) -> bool {
      throw std::runtime_error("wait failed");
    }),
                 std::runtime_error);
    contender.emplace(&mutex);
    EXPECT_FALSE(contender->GotAfterWhile());
  }
  EXPECT_TRUE(contender->Join());
}

}  // namespace
}  // namespace vexlo
