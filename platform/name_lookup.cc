#include "platform/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <ctime>
#include <memory>

#include "platform/clock.h"

namespace vexlo {
namespace {

// How often a look-up under way is looked at again.
constexpr uint32_t kLookupStepMs = 10;

// One request of getaddrinfo_a. Its owners are the caller and, while the
// request may still run, the completion notification: whichever lets go last
// frees it, so a caller that gave up never leaves the library writing into
// freed memory.
struct Lookup {
  std::string host;
  addrinfo hints{};
  gaicb request{};

  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
};
using LookupRef = std::shared_ptr<Lookup>;

// Runs in a thread of the library's once the request has finished.
void ReleaseNotificationRef(sigval value) {
  std::unique_ptr<LookupRef> owned(static_cast<LookupRef*>(value.sival_ptr));
}

}  // namespace

LookupResult ResolveIpv4(const std::string& host, Clock* clock, uint32_t timeout_ms,
                         const std::atomic<bool>* cancel, uint32_t* address,
                         bool* looked_up_by_name) {
  if (looked_up_by_name != nullptr) *looked_up_by_name = false;
  in_addr_t dotted = inet_addr(host.c_str());
  if (dotted != INADDR_NONE) {
    *address = dotted;
    return LookupResult::kFound;
  }
  if (looked_up_by_name != nullptr) *looked_up_by_name = true;

  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_request = &lookup->hints;
  auto notification_ref = std::make_unique<LookupRef>(lookup);
  sigevent done{};
  done.sigev_notify = SIGEV_THREAD;
  done.sigev_notify_function = ReleaseNotificationRef;
  done.sigev_value.sival_ptr = notification_ref.get();
  gaicb* list[] = {&lookup->request};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, &done) != 0) return LookupResult::kNotFound;
  // From here the notification owns its reference, unless the request is
  // cancelled before it ran (then no notification comes).
  LookupRef* handed_over = notification_ref.release();

  const uint32_t start = clock->UptimeMs();
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    const bool cancelled = cancel != nullptr && cancel->load();
    if (cancelled || clock->UptimeMs() - start > timeout_ms) {
      if (gai_cancel(&lookup->request) == EAI_CANCELED) {
        std::unique_ptr<LookupRef> never_notified(handed_over);
      }
      return cancelled ? LookupResult::kCancelled : LookupResult::kTimedOut;
    }
    // A real wait for the helper thread, and a step of the clock, so that
    // the deadline holds on a virtual clock too.
    const gaicb* waiting[] = {&lookup->request};
    timespec step{0, static_cast<long>(kLookupStepMs) * 1000000L};
    gai_suspend(waiting, 1, &step);
    if (gai_error(&lookup->request) != EAI_INPROGRESS) break;
    clock->SleepMs(kLookupStepMs);
  }
  // A caller that gave up meanwhile gets no address, however fast the
  // answer came (a name in /etc/hosts is answered at once).
  if (cancel != nullptr && cancel->load()) return LookupResult::kCancelled;
  if (gai_error(&lookup->request) != 0 || lookup->request.ar_result == nullptr) {
    return LookupResult::kNotFound;
  }
  *address =
      reinterpret_cast<const sockaddr_in*>(lookup->request.ar_result->ai_addr)->sin_addr.s_addr;
  return LookupResult::kFound;
}

}  // namespace vexlo
