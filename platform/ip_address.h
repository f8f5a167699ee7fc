// Numeric IP addresses: what the gateway's address settings take and what
// its servers and clients treat as local.
#ifndef VEXLO_PLATFORM_IP_ADDRESS_H_
#define VEXLO_PLATFORM_IP_ADDRESS_H_

#include <string>

namespace vexlo {

// Whether `text` is a numeric IPv4 or IPv6 address (inet_pton's forms).
bool IsIpLiteral(const std::string& text);

// Whether `text` is a numeric loopback address: 127.0.0.0/8 or ::1.
bool IsLoopbackAddress(const std::string& text);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_IP_ADDRESS_H_
