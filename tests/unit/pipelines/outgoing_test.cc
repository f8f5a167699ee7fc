// The sending period of the outgoing pipeline.
#include "pipelines/outgoing.h"

#include <gtest/gtest.h>

namespace vexlo {
namespace {

TEST(SendingPeriodTest, HoursAllowed) {
  const struct {
    uint32_t start;
    uint32_t end;
    std::vector<int> allowed;
  } cases[] = {
      {9, 17, {9, 10, 11, 12, 13, 14, 15, 16}},
      {22, 6, {0, 1, 2, 3, 4, 5, 22, 23}},  // Wraps over midnight.
      {20, 24, {20, 21, 22, 23}},           // End 24: from the start on.
      {0, 24, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {24, 6, {0, 1, 2, 3, 4, 5}},
      {8, 8, {}},  // An empty period.
  };
  for (const auto& c : cases) {
    std::vector<int> allowed;
    for (int hour = 0; hour < 24; ++hour) {
      if (IsInSendingPeriod(c.start, c.end, hour)) allowed.push_back(hour);
    }
    EXPECT_EQ(allowed, c.allowed) << c.start << " to " << c.end;
  }
}

}  // namespace
}  // namespace vexlo
