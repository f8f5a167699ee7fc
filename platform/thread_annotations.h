// Clang's thread-safety annotations, and a mutex and a scoped lock that carry
// them (libstdc++'s std::mutex carries none). A member says which mutex
// guards it (GUARDED_BY) and a function which mutex it needs (REQUIRES) or
// takes itself (EXCLUDES); clang's -Wthread-safety then checks every access
// (scripts/thread-safety). Other compilers see empty macros.
#ifndef VEXLO_PLATFORM_THREAD_ANNOTATIONS_H_
#define VEXLO_PLATFORM_THREAD_ANNOTATIONS_H_

#include <mutex>
#include <utility>

#if defined(__clang__)
#define VEXLO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEXLO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VEXLO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VEXLO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VEXLO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VEXLO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VEXLO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VEXLO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VEXLO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VEXLO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VEXLO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VEXLO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vexlo {

// A std::mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

  // Lets a std::condition_variable wait on this mutex, which the caller
  // holds: runs wait(std::unique_lock<std::mutex>&) on a lock that adopts it
  // and leaves it held, also when `wait` throws. The analysis sees the mutex
  // held throughout, as it is whenever the caller runs. It carries no lock
  // into a lambda: a predicate that reads guarded members says REQUIRES.
  template <typename Wait>
  decltype(auto) WaitWith(Wait&& wait) REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
    // The caller's MutexLock unlocks, not this one.
    struct Keep {
      std::unique_lock<std::mutex>* lock;
      ~Keep() { lock->release(); }
    } keep{&lock};
    return std::forward<Wait>(wait)(lock);
  }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope, like std::lock_guard.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_THREAD_ANNOTATIONS_H_
