// Numeric addresses as the address settings and the HTTP interface's start
// check read them.
#include "platform/ip_address.h"

#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

TEST(IpAddressTest, LiteralsAndLoopback) {
  const struct {
    const char* text;
    bool literal;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true, true},
      {"127.8.9.10", true, true},
      {"::1", true, true},
      {"0.0.0.0", true, false},
      {"192.168.1.5", true, false},
      {"::", true, false},
      {"::ffff:127.0.0.1", true, false},  // A mapped address is not the loopback interface.
      {"fe80::1", true, false},
      {"localhost", false, false},
      {"127.1", false, false},
      {"", false, false},
      {" 127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIpLiteral(c.text), c.literal);
    EXPECT_EQ(IsLoopbackAddress(c.text), c.loopback);
  }
}

}  // namespace
}  // namespace vexlo
