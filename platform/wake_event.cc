#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vexlo {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::Notify() const {
  if (!fd_.valid()) return;
  const uint64_t one = 1;
  // A full counter (2^64 - 2 notifications unread) fails with EAGAIN: the
  // event is readable then all the same.
  [[maybe_unused]] const ssize_t written = write(fd_.get(), &one, sizeof(one));
}

void WakeEvent::Clear() const {
  if (!fd_.valid()) return;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t taken = read(fd_.get(), &count, sizeof(count));
}

}  // namespace vexlo
