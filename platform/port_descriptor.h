// Finding descriptors that this process holds open on a device. The phone
// library opens its serial port exclusively and offers no raw write, so raw
// exchanges reuse the library's own descriptor of the port.
#ifndef VEXLO_PLATFORM_PORT_DESCRIPTOR_H_
#define VEXLO_PLATFORM_PORT_DESCRIPTOR_H_

#include <set>
#include <string>

namespace vexlo {

// `path` with every symbolic link resolved; empty when it does not exist.
std::string RealPath(const std::string& path);

// The descriptors of this process (entries of /proc/self/fd) whose target is
// `real_path`.
std::set<int> DescriptorsOpenOn(const std::string& real_path);

// Whether descriptor `fd` is still open on `real_path`.
bool IsDescriptorOpenOn(int fd, const std::string& real_path);

}  // namespace vexlo

#endif  // VEXLO_PLATFORM_PORT_DESCRIPTOR_H_
