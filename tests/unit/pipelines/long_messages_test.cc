// Long incoming messages joined, on a scripted device and database and on
// virtual time.
#include "pipelines/long_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/config_extension.h"
#include "pipelines/incoming.h"
#include "tests/fixtures/fake_pipeline_context.h"

namespace vexlo {
namespace {

using testing::FakePipelineContext;
using testing::FakeSmsDatabase;
using testing::FakeSmsDevice;

constexpr char kAlice[] = "+15550100001";
constexpr char kBob[] = "+15550100002";
constexpr char kInsert[] = "insert into smsin";

// One stored part: `text` is part `number` of `count` of message
// `reference` from `sender`, stamped at `stamp` (09:00:`stamp` on the
// virtual clock's day; -1 for no stamp).
struct StoredPart {
  const char* sender;
  int reference;
  int number;
  int count;
  std::string text;
  int stamp = 0;
  bool reference16 = false;
};

class Gateway {
 public:
  Gateway() {
    fakes.context.long_messages = &long_messages_;
    fakes.clock.SetLocalTime({2026, 12, 14, 9, 1, 0});
    Set("join_long_messages", "1");
  }
  void Set(const std::string& name, const std::string& value) {
    fakes.UpdateConfig(
        [&](GatewayConfig& c) { SetExtensionValue(&c.extension, name.c_str(), value); });
  }
  void Store(const StoredPart& part) {
    char time[32];
    std::snprintf(time, sizeof(time), "2026-12-14 09:00:%02d", part.stamp < 0 ? 0 : part.stamp);
    fakes.device.Store(
        {.number = part.sender,
         .text = part.text,
         .time = part.stamp < 0 ? "2000-01-01 00:00:00" : time,
         .location = ++location_,
         .part = SmsPart{part.reference, part.reference16, part.number, part.count}});
  }
  void Run() { ProcessIncoming(fakes.context); }
  // The texts inserted, in order.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const std::string& sql : fakes.database.statements()) {
      if (!sql.starts_with(kInsert)) continue;
      const size_t text = sql.find("', '") + 4;
      rows.push_back(sql.substr(text, sql.find("', '", text) - text));
    }
    return rows;
  }
  // A gateway started again: nothing kept in memory.
  void Restart() { long_messages_ = LongMessages(); }

  FakePipelineContext fakes;

 private:
  LongMessages long_messages_;
  int location_ = 0;
};

TEST(LongMessagesTest, PartsBecomeOneRowOnceAllCame) {
  const struct {
    const char* name;
    // Parts stored before each run; a run with "restart" first starts the
    // gateway again.
    std::vector<std::vector<StoredPart>> runs;
    std::vector<std::string> rows;
    size_t left = 0;  // Parts left on the device.
    bool restart_before_second_run = false;
    int capacity = -1;  // Of the device's store; -1: unknown.
  } cases[] = {
      {"in order",
       {{{kAlice, 7, 1, 3, "Hello, "}, {kAlice, 7, 2, 3, "long "}, {kAlice, 7, 3, 3, "world"}}},
       {"Hello, long world"}},
      {"reversed",
       {{{kAlice, 7, 3, 3, "world"}, {kAlice, 7, 2, 3, "long "}, {kAlice, 7, 1, 3, "Hello, "}}},
       {"Hello, long world"}},
      {"across two runs",
       {{{kAlice, 7, 2, 2, "world"}}, {{kAlice, 7, 1, 2, "Hello, "}}},
       {"Hello, world"}},
      {"across a restart",
       {{{kAlice, 7, 2, 2, "world"}}, {{kAlice, 7, 1, 2, "Hello, "}}},
       {"Hello, world"},
       0,
       true},
      {"a part twice",
       {{{kAlice, 7, 1, 2, "Hello, "}, {kAlice, 7, 1, 2, "Hello, "}, {kAlice, 7, 2, 2, "world"}}},
       {"Hello, world"}},
      {"two messages of one sender interleaved",
       {{{kAlice, 7, 1, 2, "A1 "},
         {kAlice, 8, 1, 2, "B1 "},
         {kAlice, 8, 2, 2, "B2"},
         {kAlice, 7, 2, 2, "A2"}}},
       {"A1 A2", "B1 B2"}},
      {"one reference, two senders",
       {{{kAlice, 7, 1, 2, "A1 "}, {kBob, 7, 2, 2, "B2"}, {kBob, 7, 1, 2, "B1 "}}},
       {"B1 B2"},
       1},
      {"a 16-bit reference",
       {{{kAlice, 700, 2, 2, "world", 0, true}, {kAlice, 700, 1, 2, "Hello, ", 0, true}}},
       {"Hello, world"}},
      {"8- and 16-bit references apart",
       {{{kAlice, 7, 1, 2, "8-bit "}, {kAlice, 7, 2, 2, "16-bit", 0, true}}},
       {},
       2},
      {"a nearly full store gives up the oldest incomplete message",
       {{{kAlice, 6, 1, 3, "newer ", 30},
         {kAlice, 7, 1, 2, "older ", 10},
         {kBob, 9, 2, 2, "x", 20}}},
       {"older [part 2 of 2 missing]"},
       2,
       false,
       4},
      {"a store with room keeps waiting", {{{kAlice, 7, 1, 2, "older "}}}, {}, 1, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gateway;
    gateway.fakes.device.set_store_capacity(c.capacity);
    for (size_t run = 0; run < c.runs.size(); ++run) {
      if (run == 1 && c.restart_before_second_run) gateway.Restart();
      for (const StoredPart& part : c.runs[run]) gateway.Store(part);
      gateway.Run();
    }
    EXPECT_EQ(gateway.Rows(), c.rows);
    // Every part of a stored message has left the device, and only those.
    EXPECT_EQ(gateway.fakes.device.stored().size(), c.left);
    EXPECT_EQ(gateway.fakes.Config().received_count, c.rows.size());
  }
}

// A part that never comes: after the time-out, counted from the earliest
// network stamp, the parts that came are stored with a mark for the rest.
TEST(LongMessagesTest, AMissingPartEndsMarkedAfterTheTimeOut) {
  Gateway gateway;
  gateway.Set("join_timeout_minutes", "30");
  gateway.Store({kAlice, 7, 1, 3, "Hello, ", 5});
  gateway.Store({kAlice, 7, 3, 3, "world", 0});
  gateway.fakes.clock.Advance(28 * 60 * 1000);
  gateway.Run();
  EXPECT_TRUE(gateway.Rows().empty());
  EXPECT_EQ(gateway.fakes.device.stored().size(), 2u);
  gateway.fakes.clock.Advance(60 * 1000);
  gateway.Run();
  EXPECT_EQ(gateway.Rows(), std::vector<std::string>{"Hello, [part 2 of 3 missing]world"});
  EXPECT_TRUE(gateway.fakes.device.stored().empty());
  // The part that comes after all is a message of its own, and waits again.
  gateway.Store({kAlice, 7, 2, 3, "long ", 40});
  gateway.Run();
  EXPECT_EQ(gateway.Rows().size(), 1u);
}

// Parts without a stamp wait from when the gateway first saw them.
TEST(LongMessagesTest, WithoutAStampTheWaitCountsFromTheFirstSight) {
  Gateway gateway;
  gateway.Set("join_timeout_minutes", "1");
  gateway.fakes.clock.Advance(3600 * 1000);
  gateway.Store({kAlice, 7, 1, 2, "Hello", -1});
  gateway.Run();
  EXPECT_TRUE(gateway.Rows().empty());
  gateway.fakes.clock.Advance(60 * 1000);
  gateway.Run();
  EXPECT_EQ(gateway.Rows(), std::vector<std::string>{"Hello[part 2 of 2 missing]"});
}

// A character cut between two parts (an emoji's surrogate pair) is whole
// again once the parts are joined.
TEST(LongMessagesTest, ACharacterSplitBetweenPartsArrivesWhole) {
  Gateway gateway;
  // "ok 😀": 'o', 'k', ' ', U+D83D | U+DE00.
  const std::string first = std::string("\0o\0k\0 \xD8\x3D", 8);
  const std::string second = std::string("\xDE\x00\0!", 4);
  gateway.fakes.device.Store({.number = kAlice,
                              .text = "ok ?",
                              .location = 1,
                              .part = SmsPart{7, false, 1, 2},
                              .utf16 = first});
  gateway.fakes.device.Store({.number = kAlice,
                              .text = "?!",
                              .location = 2,
                              .part = SmsPart{7, false, 2, 2},
                              .utf16 = second});
  gateway.Run();
  EXPECT_EQ(gateway.Rows(), std::vector<std::string>{"ok \xF0\x9F\x98\x80!"});
}

// Off, each part is a row of its own, as always; the insert script may name
// the part, the count and the reference.
TEST(LongMessagesTest, OffEachPartIsARowWithItsPlace) {
  Gateway gateway;
  gateway.Set("join_long_messages", "0");
  gateway.fakes.UpdateConfig([](GatewayConfig& c) {
    c.insert_script =
        "insert into smsin(phone, msgbody, rectime, part) values('<PHONE>', '<MSGBODY>', "
        "'<TIME>', '<PART>/<PARTS>#<REFERENCE>')";
  });
  gateway.Store({kAlice, 7, 2, 2, "world"});
  gateway.Store({kAlice, 7, 1, 2, "Hello, "});
  gateway.fakes.device.Store({.number = kBob, .text = "Hi", .location = 9});
  gateway.Run();
  EXPECT_EQ(gateway.Rows(), (std::vector<std::string>{"world", "Hello, ", "Hi"}));
  std::vector<std::string> places;
  for (const std::string& sql : gateway.fakes.database.statements()) {
    if (sql.starts_with(kInsert)) places.push_back(sql.substr(sql.rfind("'", sql.size() - 3)));
  }
  EXPECT_EQ(places, (std::vector<std::string>{"'2/2#7')", "'1/2#7')", "'1/1#0')"}));
  EXPECT_TRUE(gateway.fakes.device.stored().empty());
}

}  // namespace
}  // namespace vexlo
