// WakeEvent: a wake-up that a sleeping loop can wait for in poll() beside its
// other descriptors (an eventfd). Any thread, or a signal handler, notifies
// it; the loop that waits clears it and then looks at what changed.
#ifndef VEXLO_PLATFORM_WAKE_EVENT_H_
#define VEXLO_PLATFORM_WAKE_EVENT_H_

#include "platform/file_util.h"

namespace vexlo {

class WakeEvent {
 public:
  // Without a descriptor (the system refused one) valid() is false and the
  // event does nothing: a loop then has to look on its own time-out.
  WakeEvent();

  bool valid() const { return fd_.valid(); }
  // Readable while notified; for poll() only.
  int fd() const { return fd_.get(); }

  // Thread safe and async-signal-safe: one write(2) that never blocks.
  void Notify() const;
  // Takes all notifications so far; the next poll() sleeps until a new one.
  void Clear() const;

 private:
  FileDescriptor fd_;
};

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_WAKE_EVENT_H_
