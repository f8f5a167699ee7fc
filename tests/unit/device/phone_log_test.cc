/*
 * Tests PhoneLog, which holds appended text until a line ends, prefixes each complete line with
 * the clock's month, day and time, masks SIM codes, scrambles the bytes with a key and appends
 * them to a file created with mode 0600. The fixture pins the virtual clock's local time, so every
 * prefix reads "03-07 09:05:04", and ReadClear reads the file back unscrambled. MakeBigFile acts
 * as another writer that grows the file sparsely, so the size rules can be reached cheaply. Those
 * rules cut the file to its newest kPhoneLogKeep bytes once a write takes it past
 * kPhoneLogTrimAbove, and drop lines once it has reached kPhoneLogCeiling. Batch scopes hold
 * complete lines back until the outermost one ends, Flush is called or the held bytes reach
 * kPhoneLogBatchBytes.
 */
#include "device/phone_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gateway/log_file.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/virtual_clock.h"

namespace vexlo {
namespace {

class PhoneLogTest : public ::testing::Test {
 protected:
  // The prefix shows month, day, hours, minutes and seconds, so this time gives "03-07 09:05:04 ";
  // the milliseconds do not appear.
  static constexpr LocalTime kNow{2026, 3, 7, 9, 5, 4, 321};

  PhoneLogTest() { clock_.SetLocalTime(kNow); }

  // Undoes the scrambling with the same key, so tests compare readable text against the expected
  // lines.
  std::string ReadClear() {
    std::string bytes;
    ReadWholeFile(path_, &bytes);
    UnscrambleInPlace(&bytes, kLogKey);
    return bytes;
  }

  // Returns -1 when stat fails, for example when the log has not created the file yet.
  off_t FileSize() {
    struct stat entry {};
    return stat(path_.c_str(), &entry) == 0 ? entry.st_size : -1;
  }

  // A file of `size` bytes whose last bytes are `tail`; the rest is a hole.
  // Written by another program: the log sees it at its next check.
  void MakeBigFile(off_t size, const std::string& tail) {
    // Advancing by kRecheckMs makes the log look at the file again on its next append, so it sees
    // the size written here. Local time is then set back so prefixes stay at kNow.
    clock_.Advance(AppendingFile::kRecheckMs);
    clock_.SetLocalTime(kNow);
    FileDescriptor fd(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd.valid());
    // Truncating to size minus the tail leaves a hole, and pwrite puts the tail at the very end,
    // so the file is exactly `size` bytes without writing them all. The tail goes in unscrambled,
    // so callers scramble it themselves.
    ASSERT_EQ(ftruncate(fd.get(), size - static_cast<off_t>(tail.size())), 0);
    ASSERT_EQ(pwrite(fd.get(), tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
  }

  testing::TempDir dir_;
  std::string path_ = dir_.File(kPhoneLogFileName);
  VirtualClock clock_;
  // Declared after path_ and clock_, so both are built before the log that uses them.
  PhoneLog log_{&clock_, path_, kLogKey};
};

TEST_F(PhoneLogTest, CompleteLinesArePrefixedAndScrambled) {
  // The line is still open here, so nothing reaches the disk until a line end arrives.
  log_.Append("Sat 2026/03/07 09:05:04: [Gammu");
  EXPECT_NE(access(path_.c_str(), F_OK), 0) << "a partial line is not written";
  log_.Append("            - 1.42.0]\n[Connected]\nEntering ");
  // Sixty-one seconds after 09:05:04 is 09:06:05. The third line was started earlier, but it
  // carries the time at which it was completed.
  clock_.Advance(61'000);
  log_.Append("GSM_GetIMEI\n");

  const std::string expected =
      "03-07 09:05:04 Sat 2026/03/07 09:05:04: [Gammu            - 1.42.0]\n"
      "03-07 09:05:04 [Connected]\n"
      "03-07 09:06:05 Entering GSM_GetIMEI\n";
  EXPECT_EQ(ReadClear(), expected);

  std::string raw;
  ReadWholeFile(path_, &raw);
  ASSERT_EQ(raw.size(), expected.size());
  // Each stored byte must equal ScrambleByte of the clear byte at the same offset: scrambling
  // keeps the length and depends only on the byte and the key.
  for (size_t i = 0; i < raw.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(raw[i]),
              ScrambleByte(static_cast<uint8_t>(expected[i]), kLogKey))
        << i;
  }
  struct stat entry {};
  ASSERT_EQ(stat(path_.c_str(), &entry), 0);
  // Only the permission bits are compared: the owner alone may read and write the log.
  EXPECT_EQ(entry.st_mode & 0777, 0600u);
}

// Reset throws away the pending "half a li", so the next complete line is written on its own.
TEST_F(PhoneLogTest, ResetDropsThePartialLine) {
  log_.Append("half a li");
  log_.Reset();
  log_.Append("whole\n");
  EXPECT_EQ(ReadClear(), "03-07 09:05:04 whole\n");
}

// Known codes become one star per character wherever they occur, including repeats and each byte's
// three-character column in frame dumps. Codes that were not given are starred by their place
// after AT+CPIN, AT+CLCK and AT+CPWD, and the CLCK mode digit is starred too. "+CSQ: 12,34" stays
// as it is.
TEST_F(PhoneLogTest, SimCodesAreMaskedInClearAndInFrameDumps) {
  log_.set_secrets({"1234", "", "87654321"});
  const struct {
    const char* line;
    const char* written;
  } cases[] = {
      {"1 \"AT+CPIN=\"1234\"\"\n", "1 \"AT+CPIN=\"****\"\"\n"},
      {"41A|54T|3D=|22\"|311|322|333|344|22\"|0D  AT+CPIN=\"1234\".\n",
       "41A|54T|3D=|22\"|***|***|***|***|22\"|0D  AT+CPIN=\"****\".\n"},
      {"AT+CPIN=\"87654321\",\"1234\"\n", "AT+CPIN=\"********\",\"****\"\n"},
      {"12341234\n", "********\n"},
      {"+CSQ: 12,34\n", "+CSQ: 12,34\n"},
      // Codes the gateway was not given (a PUK, a new PIN) by their command.
      {"1 \"AT+CPIN=\"99990000\",\"5678\"\"\n", "1 \"AT+CPIN=\"********\",\"****\"\"\n"},
      {"AT+CLCK=\"SC\",1,\"5678\"\r\n", "AT+CLCK=\"SC\",*,\"****\"\r\n"},
      {"AT+CPWD=\"SC\",\"5678\",\"9012\".  09:15\n", "AT+CPWD=\"SC\",\"****\",\"****\".  09:15\n"},
      {"+CPIN: SIM PUK\n", "+CPIN: SIM PUK\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    log_.Append(c.line);
    expected += std::string("03-07 09:05:04 ") + c.written;
  }
  EXPECT_EQ(ReadClear(), expected);
}

TEST_F(PhoneLogTest, GrownBeyondLimitKeepsNewestMillionBytes) {
  // Tail and marker are scrambled here because MakeBigFile and WriteAll write bytes as given,
  // while ReadClear unscrambles everything.
  std::string tail(100, '\0');
  ScrambleInPlace(&tail, kLogKey);
  std::string marker = "newest old bytes";
  ScrambleInPlace(&marker, kLogKey);
  // Exactly at the trigger: a line pushes it over.
  MakeBigFile(kPhoneLogTrimAbove - static_cast<off_t>(marker.size()), tail);
  {
    FileDescriptor fd(open(path_.c_str(), O_WRONLY | O_APPEND));
    ASSERT_TRUE(WriteAll(fd.get(), marker));
  }
  // The 24-byte line that follows takes the file past kPhoneLogTrimAbove, so the file is cut to
  // kPhoneLogKeep bytes that end with the marker and the new line.
  ASSERT_EQ(FileSize(), kPhoneLogTrimAbove);
  log_.Append("one more\n");

  const std::string line = "03-07 09:05:04 one more\n";
  ASSERT_EQ(FileSize(), kPhoneLogKeep);
  std::string clear = ReadClear();
  EXPECT_EQ(clear.substr(clear.size() - line.size()), line);
  // Sixteen is the length of "newest old bytes". It must sit directly before the new line, which
  // shows the cut keeps the newest bytes in their order.
  EXPECT_EQ(clear.substr(clear.size() - line.size() - 16, 16), "newest old bytes");
}

TEST_F(PhoneLogTest, AtTheLimitNothingIsMoved) {
  MakeBigFile(kPhoneLogTrimAbove - 24, "x");
  // The prefix is 15 bytes and "one more\n" is 9, so the file ends exactly at kPhoneLogTrimAbove.
  // Reaching the limit without passing it leaves the file alone.
  log_.Append("one more\n");  // 24 bytes with the prefix.
  EXPECT_EQ(FileSize(), kPhoneLogTrimAbove);
}

TEST_F(PhoneLogTest, NothingIsWrittenOnceTheFileReachedTheCeiling) {
  // At kPhoneLogCeiling the line is dropped. One byte below it, the line is written and then cut
  // back to kPhoneLogKeep.
  MakeBigFile(kPhoneLogCeiling, "end");
  log_.Append("dropped\n");
  EXPECT_EQ(FileSize(), kPhoneLogCeiling);

  MakeBigFile(kPhoneLogCeiling - 1, "end");
  log_.Append("kept\n");
  // Written, then cut to its newest bytes like any grown file.
  ASSERT_EQ(FileSize(), kPhoneLogKeep);
  std::string clear = ReadClear();
  // Twenty is the length of "03-07 09:05:04 kept\n": the 15-byte prefix plus 5.
  EXPECT_EQ(clear.substr(clear.size() - 20), "03-07 09:05:04 kept\n");
}

TEST_F(PhoneLogTest, BatchedLinesAreWrittenWhenTheOutermostBatchEnds) {
  {
    // Leaving the inner scope writes nothing. Only the end of the outer scope writes "first" and
    // "second". "third, half" stays pending because it has no line end yet.
    PhoneLog::Batch outer(&log_);
    {
      PhoneLog::Batch inner(&log_);
      log_.Append("first\nsec");
    }
    log_.Append("ond\nthird, half");
    EXPECT_EQ(FileSize(), 0) << "nothing is written inside a batch";
  }
  EXPECT_EQ(ReadClear(), "03-07 09:05:04 first\n03-07 09:05:04 second\n");

  PhoneLog::Batch batch(&log_);
  log_.Append(" done\n");
  // Flush writes the line completed inside this batch before the batch ends.
  log_.Flush();
  EXPECT_EQ(ReadClear(),
            "03-07 09:05:04 first\n03-07 09:05:04 second\n03-07 09:05:04 third, half done\n");
}

TEST_F(PhoneLogTest, ABatchIsWrittenOnceItHoldsItsBound) {
  PhoneLog::Batch batch(&log_);
  const std::string line(99, 'x');  // 115 bytes with prefix and line end.
  int64_t appended = 0;
  // Each line is 99 x's, a newline and the 15-byte prefix, 115 bytes in all. The loop stops while
  // one more line would still keep the total under kPhoneLogBatchBytes. The next line reaches the
  // bound, and the whole batch is written at once.
  while (appended + 115 < static_cast<int64_t>(kPhoneLogBatchBytes)) {
    log_.Append(line + "\n");
    appended += 115;
  }
  EXPECT_EQ(FileSize(), 0);
  log_.Append(line + "\n");
  EXPECT_EQ(FileSize(), appended + 115);
}

// The rules that depend on the file's size judge each line against the file
// and the lines waiting, as if each had been written at once.
TEST_F(PhoneLogTest, BatchedLinesKeepTheTrimAndTheCeiling) {
  // The file starts 44 bytes under kPhoneLogTrimAbove. The 27-byte first line (15 plus 12) leaves
  // it 17 under and is held. The 24-byte second line would pass the limit, so both lines are
  // written and the file is cut at once, even inside the batch.
  MakeBigFile(kPhoneLogTrimAbove - 24 - 20, "x");
  {
    PhoneLog::Batch batch(&log_);
    log_.Append("first line!\n");  // 27 bytes: still under the threshold.
    EXPECT_EQ(FileSize(), kPhoneLogTrimAbove - 44);
    log_.Append("one more\n");  // Crosses it: written and cut at once.
    EXPECT_EQ(FileSize(), kPhoneLogKeep);
    log_.Append("after\n");
  }
  const std::string lines =
      "03-07 09:05:04 first line!\n03-07 09:05:04 one more\n03-07 09:05:04 after\n";
  std::string clear = ReadClear();
  EXPECT_EQ(clear.substr(clear.size() - lines.size()), lines);
  // After the cut the file is kPhoneLogKeep bytes. "after\n" with its prefix adds 21 bytes (15
  // plus 6), written when the batch ends.
  EXPECT_EQ(FileSize(), kPhoneLogKeep + 21);

  // At the ceiling a batched line is dropped when its batch ends, just as an unbatched one is.
  MakeBigFile(kPhoneLogCeiling, "end");
  {
    PhoneLog::Batch batch(&log_);
    log_.Append("dropped\n");
  }
  EXPECT_EQ(FileSize(), kPhoneLogCeiling);
}

}  // namespace
}  // namespace vexlo
