// Host name to IPv4 address, with a deadline: the C library's look-up may
// wait for a DNS server that drops our packets for far longer than any caller
// can afford, so it runs in the library's own helper thread (getaddrinfo_a)
// and is waited for through the clock.
#ifndef VEXLO_PLATFORM_NAME_LOOKUP_H_
#define VEXLO_PLATFORM_NAME_LOOKUP_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace vexlo {

class Clock;

enum class LookupResult {
  kFound,
  kNotFound,  // The name does not resolve, or the look-up could not start.
  kTimedOut,
  kCancelled,
};

// Resolves `host` to an IPv4 address in network byte order: the dotted form
// when it parses as one (inet_addr; the text 255.255.255.255 counts as "no
// dotted address"), else the first address of a name look-up. The look-up is
// given up after `timeout_ms` on `clock`, or as soon as `*cancel` (may be
// null) is true; a look-up given up finishes in the background and frees its
// own memory. `*looked_up_by_name` (may be null) tells which path was taken.
LookupResult ResolveIpv4(const std::string& host, Clock* clock, uint32_t timeout_ms,
                         const std::atomic<bool>* cancel, uint32_t* address,
                         bool* looked_up_by_name);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_NAME_LOOKUP_H_
