/*
 * Entries are timestamped from a virtual clock, with lone CR or LF turned into CR LF and control
 * bytes escaped. Each byte is scrambled with a key before it reaches a file created with
 * owner-only permissions. Once the file passes its size limit, whole 1024-byte blocks are dropped
 * from its front. The fixture points one enabled LogFile at a file in a temporary directory, and
 * ReadClear reverses the scrambling so tests compare plain text. A disabled log writes nothing,
 * and an unopenable path reports -1.
 */
#include "gateway/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  // Fixing the local time makes every stamp read "[12-05 13:45:02.123]", in the form month-day
  // hour:minute:second.millisecond.
  LogFileTest() {
    clock_.SetLocalTime(LocalTime{2026, 12, 5, 13, 45, 2, 123});
    log_.SetFileName(path_);
    log_.SetKey(kLogKey);
    log_.SetEnabled(true);
  }

  // The key used to unscramble must be the same one the fixture gave the log.
  std::string ReadClear() {
    std::string bytes;
    ReadWholeFile(path_, &bytes);
    UnscrambleInPlace(&bytes, kLogKey);
    return bytes;
  }

  // Members initialise in declaration order. dir_ comes before path_, which uses it, and clock_
  // comes before log_, which takes its address.
  testing::TempDir dir_;
  std::string path_ = dir_.File("VexloSVR.log");
  VirtualClock clock_;
  LogFile log_{&clock_};
};

TEST(ScrambleTest, FormulaAgainstHandComputedBytes) {
  // ((0x41 + 0xA7) mod 256) XOR 0xA7 = 0xE8 XOR 0xA7 = 0x4F.
  EXPECT_EQ(ScrambleByte(0x41, 0xA7), 0x4F);
  // ((0xFF + 0x10) mod 256) XOR 0x10 = 0x0F XOR 0x10 = 0x1F.
  EXPECT_EQ(ScrambleByte(0xFF, 0x10), 0x1F);
  // Every byte value must round-trip under each key, including 0 and 0xFF, so unscrambling is the
  // exact inverse across the mod-256 wrap.
  for (int key : {0, 1, 0x7F, 0xA7, 0xFF}) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(UnscrambleByte(ScrambleByte(b, key), key), b) << key << " " << b;
    }
  }
}

// CR, LF and other control bytes are written as \r, \n or \xHH, so a message cannot begin a new
// stamped entry or emit terminal sequences. Tab and UTF-8 bytes pass unchanged. The last case
// passes an explicit length of 27 so that the embedded NUL stays in the string.
TEST(EscapeForLogTest, ControlBytesCannotStartAnEntryOrReachTheTerminal) {
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain text, \xC3\xBC and a tab\t", "plain text, \xC3\xBC and a tab\t"},
      {"Hi\r\n[12-13 10:00:00.000] forged", "Hi\\r\\n[12-13 10:00:00.000] forged"},
      {"lone\nLF and lone\rCR", "lone\\nLF and lone\\rCR"},
      {std::string("nul\0, escape \x1B[2J, delete \x7F", 27), "nul\\x00, escape \\x1B[2J, delete \\x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForLog(c.text), c.logged);
}

// "\n\r" counts as two line ends.
TEST(LineEndTest, Rules) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\nb", "a\r\nb"},       {"a\rb", "a\r\nb"},
      {"a\n\rb", "a\r\n\r\nb"}, {"a\r\nb\nc", "a\r\nb\nc"},  // Already holds CR LF: unchanged.
      {"a\tb", "a\tb"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeLineEnds(c.in), c.out);
}

// LogLine begins its entry with CR LF and the stamp, while LogText appends with no break. The
// first raw byte shows the file holds scrambled data, not clear text. The mode is masked to its
// permission bits before it is compared with 0600.
TEST_F(LogFileTest, EntriesAreStampedScrambledAndOwnerOnly) {
  log_.LogLine("Get %d emails!", 3);
  log_.LogText("     OK");
  EXPECT_EQ(ReadClear(), "\r\n[12-05 13:45:02.123] Get 3 emails!     OK");
  std::string raw;
  ReadWholeFile(path_, &raw);
  EXPECT_EQ(static_cast<uint8_t>(raw[0]), ScrambleByte('\r', kLogKey));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, LoneLineFeedBecomesCrLf) {
  log_.WriteEntry("a\nb");
  EXPECT_EQ(ReadClear(), "a\r\nb");
}

TEST_F(LogFileTest, LongMessagesAreNotCut) {
  std::string long_text(1000, 'x');
  log_.LogLine("%s", long_text.c_str());
  EXPECT_EQ(ReadClear(), "\r\n[12-05 13:45:02.123] " + long_text);
}

// The default limit is 1048576 bytes. full plus "b" reaches exactly that length, and nothing is
// dropped. Adding "c" makes 1048577, one byte over, so one 1024-byte block goes: 1048577 - 1024 =
// 1047553. find_first_not_of confirms only 'a' bytes were removed.
TEST_F(LogFileTest, TrimDropsWholeOldestBlocks) {
  // Exactly at the limit: kept whole.
  std::string full(1048576 - 1, 'a');
  log_.WriteEntry(full);
  log_.WriteEntry("b");
  std::string text = ReadClear();
  EXPECT_EQ(text.size(), 1048576u);

  // One byte more drops exactly the first 1024 bytes.
  log_.WriteEntry("c");
  text = ReadClear();
  ASSERT_EQ(text.size(), 1048577u - 1024u);
  EXPECT_EQ(text.substr(text.size() - 2), "bc");
  EXPECT_EQ(text.find_first_not_of('a'), text.size() - 2);
}

TEST_F(LogFileTest, TrimOfAFileFarOverTheLimit) {
  // A log left by a larger limit: cut to the limit in one go, on a block edge.
  log_.SetSizeLimitKb(2048);
  // 1572864 bytes stay whole under the 2048 KB limit.
  std::string big(3 * 1048576 / 2, 'a');
  log_.WriteEntry(big);
  log_.SetSizeLimitKb(10);  // Raised to 1024.
  log_.WriteEntry("z");
  std::string text = ReadClear();
  // length 1572865, limit 1048576: n = 524289 / 1024 + 1 = 513 blocks dropped.
  EXPECT_EQ(text.size(), 1572865u - 513u * 1024u);
  EXPECT_EQ(text.back(), 'z');
}

// Once the file is unlinked and the clock has moved a second, the next write creates it again,
// holding only the new entry.
TEST_F(LogFileTest, RemovedLogIsWrittenAgainWithinASecond) {
  log_.WriteEntry("one");
  ASSERT_EQ(unlink(path_.c_str()), 0);
  clock_.Advance(1000);
  log_.WriteEntry("two");
  EXPECT_EQ(ReadClear(), "two");
}

// This LogFile is never enabled. WriteEntry reports 0, LogLine reports 1, and no file appears.
TEST_F(LogFileTest, DisabledLogCreatesNoFile) {
  LogFile log(&clock_);
  log.SetFileName(path_);
  EXPECT_EQ(log.WriteEntry("x"), 0);
  EXPECT_EQ(log.LogLine("x"), 1);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

// The directory does not exist, so the file cannot be opened.
TEST_F(LogFileTest, UnopenableFileReportsMinusOne) {
  log_.SetFileName(dir_.File("missing-dir/VexloSVR.log"));
  EXPECT_EQ(log_.WriteEntry("x"), -1);
}

}  // namespace
}  // namespace vexlo
