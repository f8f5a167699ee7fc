/*
 * Tests the fixed-layout binary record that stores GatewayConfig, and the file functions that read
 * and save it through a SharedConfig. EncodeConfigRecord writes each field at a fixed byte offset:
 * integers as four little-endian bytes, texts as zero-padded blocks. DecodeConfigRecord reads them
 * back over a config, and fields that a short input does not fully cover come out as defaults in
 * these tests. ReadConfigFile and SaveConfigFile add error boxes on a window, default
 * substitution, and a save that goes through a .tmp file beside the target. The last test saves
 * from two threads against one SharedConfig.
 */
#include "gateway/config.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gateway/window_port.h"
#include "gtest/gtest.h"
#include "platform/charset.h"
#include "platform/file_util.h"
#include "tests/fixtures/recording_window.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

// Reads a 32-bit unsigned value stored little-endian, with byte 0 the lowest, so the bytes 07 00
// 00 00 give 7.
uint32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Each byte goes through uint8_t first, so a byte of 0x80 or above is not sign-extended into
    // the upper bits.
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// Gives the text in a fixed-width block up to its first zero byte. With no zero, find returns npos
// and the whole block is kept.
std::string TextAt(const std::string& bytes, size_t offset, size_t width) {
  std::string block = bytes.substr(offset, width);
  return block.substr(0, block.find('\0'));
}

// Every field with a value unlike its default, so a swapped or shifted field shows.
GatewayConfig DistinctConfig() {
  GatewayConfig c;
  c.portIndex = 3;
  c.baudIndex = 4;
  c.retryInterval = 7;
  c.retryTimes = 8;
  c.smscNumber = "+491720000001";
  c.pin = "1234";
  c.concatenatedSms = 1;
  c.dbConnectionString = "Driver=PostgreSQL Unicode;Server=db";
  c.dbUser = "gateway";
  c.dbPassword = "secret";
  c.selectScript = "select a";
  c.updateScript = "update b";
  c.insertScript = "insert c";
  c.pollInterval = 9;
  c.requireLogFile = 1;
  c.dailyReport = 1;
  c.reportHourIndex = 20;
  c.dailyReportSent = 1;
  c.batteryWarningSent = 1;
  c.dbWarningSent = 1;
  // startWithOs and useEmailSubject default to 1, so they are set to 0 here to differ.
  c.startWithOs = 0;
  c.reportPhone = "+4930123";
  c.sendingPeriodLimit = 1;
  c.periodStartIndex = 22;
  c.periodEndIndex = 6;
  c.batteryLowWarning = 1;
  c.dbLostWarning = 1;
  c.sentCount = 100;
  c.receivedCount = 200;
  c.failedCount = 300;
  c.unsentCount = 400;
  c.useEmailAddress = 1;
  c.useEmailContent = 1;
  c.useEmailSubject = 0;
  c.pop3Interval = 600;
  c.pop3Port = 1110;
  c.pop3Account = "sms";
  c.defaultNumber = "+4917";
  c.pop3Password = "pw";
  c.pop3Server = "127.0.0.1";
  c.protocolIndex = 2;
  c.numberPrefix = "+49";
  return c;
}

// Every field against its default, written out here rather than taken from
// the constants of the code, so that a changed constant shows.
void ExpectDefaults(const GatewayConfig& c) {
  EXPECT_EQ(c.portIndex, 1u);  // COM1
  EXPECT_EQ(c.baudIndex, 0u);  // 9600
  EXPECT_EQ(c.retryInterval, 1);
  EXPECT_EQ(c.retryTimes, 1);
  EXPECT_EQ(c.smscNumber, "");
  EXPECT_EQ(c.pin, "");
  EXPECT_EQ(c.concatenatedSms, 0u);
  EXPECT_EQ(c.dbConnectionString, "Driver=SQLite3;Database=./ROZAzoz.db");
  EXPECT_EQ(c.dbUser, "");
  EXPECT_EQ(c.dbPassword, "");
  EXPECT_EQ(c.selectScript,
            "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from smsout where "
            "status=0");
  EXPECT_EQ(c.updateScript, "update smsout set status=<RESULT> where msgid=<MSGID>");
  EXPECT_EQ(c.insertScript,
            "insert into smsin(phone, msgbody, rectime) values('<PHONE>', '<MSGBODY>', '<TIME>')");
  EXPECT_EQ(c.pollInterval, 5u);
  EXPECT_EQ(c.requireLogFile, 1u);
  EXPECT_EQ(c.dailyReport, 0u);
  EXPECT_EQ(c.reportHourIndex, 17u);  // 5:00 PM
  EXPECT_EQ(c.dailyReportSent, 0u);
  EXPECT_EQ(c.batteryWarningSent, 0u);
  EXPECT_EQ(c.dbWarningSent, 0u);
  EXPECT_EQ(c.startWithOs, 1u);
  EXPECT_EQ(c.reportPhone, "");
  EXPECT_EQ(c.sendingPeriodLimit, 0u);
  EXPECT_EQ(c.periodStartIndex, 9u);
  EXPECT_EQ(c.periodEndIndex, 17u);
  EXPECT_EQ(c.batteryLowWarning, 0u);
  EXPECT_EQ(c.dbLostWarning, 0u);
  EXPECT_EQ(c.sentCount, 0u);
  EXPECT_EQ(c.receivedCount, 0u);
  EXPECT_EQ(c.failedCount, 0u);
  EXPECT_EQ(c.unsentCount, 0u);
  EXPECT_EQ(c.useEmailAddress, 0u);
  EXPECT_EQ(c.useEmailContent, 0u);
  EXPECT_EQ(c.useEmailSubject, 1u);
  EXPECT_EQ(c.pop3Interval, 300u);
  EXPECT_EQ(c.pop3Port, 110u);
  EXPECT_EQ(c.pop3Account, "");
  EXPECT_EQ(c.defaultNumber, "");
  EXPECT_EQ(c.pop3Password, "");
  EXPECT_EQ(c.pop3Server, "");
  EXPECT_EQ(c.protocolIndex, 0u);  // AT commands
  EXPECT_EQ(c.numberPrefix, "");
}

TEST(ConfigRecordTest, FreshConfigHoldsTheDefaults) {
  {
    SCOPED_TRACE("fresh");
    ExpectDefaults(GatewayConfig());
  }
  // Read over a record that differs in every field, so each one is read.
  GatewayConfig read = DistinctConfig();
  DecodeConfigRecord(EncodeConfigRecord(GatewayConfig()), &read);
  SCOPED_TRACE("encoded and decoded");
  ExpectDefaults(read);
}

TEST(ConfigRecordTest, EveryFieldStandsAtItsOffset) {
  const GatewayConfig c = DistinctConfig();
  const std::string bytes = EncodeConfigRecord(c);
  // The length must equal kConfigRecordSize before any offset below is read.
  ASSERT_EQ(bytes.size(), kConfigRecordSize);

  struct IntField {
    size_t offset;
    uint32_t value;
  };
  // The offsets run contiguously with the texts below. For example, insertScript starts at 1652
  // with width 512, so pollInterval follows at 2164. unsentCount at 2260 ends at 2264, where the
  // 32640-byte reserved block begins; that block ends at 34904, where useEmailAddress starts.
  const IntField ints[] = {
      {0, c.portIndex},
      {4, c.baudIndex},
      {8, static_cast<uint32_t>(c.retryInterval)},
      {12, static_cast<uint32_t>(c.retryTimes)},
      {48, c.concatenatedSms},
      {2164, c.pollInterval},
      {2168, c.requireLogFile},
      {2172, c.dailyReport},
      {2176, c.reportHourIndex},
      {2180, c.dailyReportSent},
      {2184, c.batteryWarningSent},
      {2188, c.dbWarningSent},
      {2192, c.startWithOs},
      {2228, c.sendingPeriodLimit},
      {2232, c.periodStartIndex},
      {2236, c.periodEndIndex},
      {2240, c.batteryLowWarning},
      {2244, c.dbLostWarning},
      {2248, c.sentCount},
      {2252, c.receivedCount},
      {2256, c.failedCount},
      {2260, c.unsentCount},
      {34904, c.useEmailAddress},
      {34908, c.useEmailContent},
      {34912, c.useEmailSubject},
      {34916, c.pop3Interval},
      {34920, c.pop3Port},
      {35032, c.protocolIndex},
  };
  for (const IntField& field : ints) {
    EXPECT_EQ(WordAt(bytes, field.offset), field.value) << "offset " << field.offset;
  }

  struct TextField {
    size_t offset;
    size_t width;
    std::string value;
  };
  // Each width includes room for the terminating zero, so a text keeps at most width minus one
  // bytes. pop3Server at 34988 with width 44 ends at 35032, where protocolIndex starts.
  const TextField texts[] = {
      {16, 24, c.smscNumber},          {40, 8, c.pin},
      {52, 512, c.dbConnectionString}, {564, 32, c.dbUser},
      {596, 32, c.dbPassword},         {628, 512, c.selectScript},
      {1140, 512, c.updateScript},     {1652, 512, c.insertScript},
      {2196, 32, c.reportPhone},       {34924, 16, c.pop3Account},
      {34940, 32, c.defaultNumber},    {34972, 16, c.pop3Password},
      {34988, 44, c.pop3Server},       {35036, 64, c.numberPrefix},
  };
  for (const TextField& field : texts) {
    EXPECT_EQ(TextAt(bytes, field.offset, field.width), field.value) << "offset " << field.offset;
    // Bytes after the terminating zero are zeros.
    std::string block = bytes.substr(field.offset, field.width);
    // Searching from the text's length covers the terminator itself as well as the padding after
    // it.
    EXPECT_EQ(block.find_first_not_of('\0', field.value.size()), std::string::npos)
        << "offset " << field.offset;
  }
  // The reserved block is all zeros.
  EXPECT_EQ(bytes.substr(2264, 32640).find_first_not_of('\0'), std::string::npos);
}

TEST(ConfigRecordTest, DecodeReadsBackWhatEncodeWrote) {
  const GatewayConfig c = DistinctConfig();
  GatewayConfig read;
  DecodeConfigRecord(EncodeConfigRecord(c), &read);
  EXPECT_EQ(read, c);
}

TEST(ConfigRecordTest, TextsAreCutToWidthMinusOneOnCharacterBoundary) {
  InitLocale();
  GatewayConfig c;
  c.smscNumber = "123456789012345678901234";  // 24 characters in a 24-byte field.
  // pin's field is 8 bytes, so 7 of the 9 digits survive.
  c.pin = "123456789";
  // 22 ASCII + "é" (2 bytes) would be 24 bytes; only 23 fit, so "é" goes whole.
  c.reportPhone = std::string(30, 'x') + "é";
  GatewayConfig read;
  DecodeConfigRecord(EncodeConfigRecord(c), &read);
  // The terminator takes the last byte of the 24-byte field, leaving 23 characters.
  EXPECT_EQ(read.smscNumber, "12345678901234567890123");
  EXPECT_EQ(read.pin, "1234567");
  // reportPhone's field is 32 bytes, so 31 fit. The 30 'x' plus the two bytes of é make 32, so é
  // is dropped whole rather than split.
  EXPECT_EQ(read.reportPhone, std::string(30, 'x'));
}

TEST(ConfigRecordTest, ShortRecordKeepsDefaultsOfMissingFields) {
  GatewayConfig c = DistinctConfig();
  // 34988 plus the 44 bytes of pop3Server is 35032, so the record stops right before
  // protocolIndex.
  std::string bytes = EncodeConfigRecord(c).substr(0, 35032);  // Ends after pop3Server.
  GatewayConfig read;
  DecodeConfigRecord(bytes, &read);
  EXPECT_EQ(read.pop3Server, c.pop3Server);
  EXPECT_EQ(read.protocolIndex, 0u);
  EXPECT_EQ(read.numberPrefix, "");

  // A field cut in the middle keeps its value too.
  GatewayConfig partial;
  DecodeConfigRecord(EncodeConfigRecord(c).substr(0, 6), &partial);
  // Six bytes hold portIndex (bytes 0 to 3) whole but only two of baudIndex's four bytes, so
  // baudIndex is not taken from them.
  EXPECT_EQ(partial.portIndex, c.portIndex);
  EXPECT_EQ(partial.baudIndex, GatewayConfig().baudIndex);
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // dir_ is declared before path_ because members are initialized in declaration order, and
  // path_'s initializer calls dir_.File.
  testing::TempDir dir_;
  std::string path_ = dir_.File(kConfigFileName);
  // Collects the error boxes that the file functions show, so tests can count and compare them.
  testing::RecordingWindow window_;
  SharedConfig config_;
};

TEST_F(ConfigFileTest, MissingFileGivesMessageDefaultsAndNewFile) {
  config_.Update([](GatewayConfig& c) {
    c.pin = "4321";
    c.protocolIndex = 1;
    c.pollInterval = 77;
  });
  // pollInterval was 77, but the expected config keeps only the pin and protocol index set before
  // the read, so the interval comes back as its default.
  EXPECT_FALSE(ReadConfigFile(path_, &config_, &window_));
  ASSERT_EQ(window_.error_boxes().size(), 1u);
  EXPECT_EQ(window_.error_boxes()[0],
            "Error|Read configuration file Parlanto.ini error.\rUse default values.");
  GatewayConfig expected;
  expected.pin = "4321";
  expected.protocolIndex = 1;
  EXPECT_EQ(config_.Get(), expected);

  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path_, &bytes));
  // The missing file is written with the resulting config and created with mode 0600, so only the
  // owner can read and write it.
  EXPECT_EQ(bytes, EncodeConfigRecord(expected));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start reads it without a message.
  SharedConfig again;
  EXPECT_TRUE(ReadConfigFile(path_, &again, &window_));
  // The count staying at 1 shows that the second read raised no box.
  EXPECT_EQ(window_.error_boxes().size(), 1u);
  EXPECT_EQ(again.Get().dbConnectionString, kDefaultConnectionString);
}

TEST_F(ConfigFileTest, RoundTripClearsRequireLogFile) {
  // Save and read give back every field of DistinctConfig except requireLogFile, which comes back
  // as 0.
  config_.Set(DistinctConfig());
  ASSERT_TRUE(SaveConfigFile(path_, &config_, &window_));
  SharedConfig read;
  ASSERT_TRUE(ReadConfigFile(path_, &read, &window_));
  GatewayConfig expected = DistinctConfig();
  expected.requireLogFile = 0;
  EXPECT_EQ(read.Get(), expected);
}

TEST_F(ConfigFileTest, ZeroIntervalsTakeTheirDefaults) {
  GatewayConfig stored;
  stored.pollInterval = 0;
  stored.pop3Interval = 0;
  // The record is written with testing::WriteFile instead of SaveConfigFile, so the zero intervals
  // reach the reader as stored.
  ASSERT_TRUE(testing::WriteFile(path_, EncodeConfigRecord(stored)));
  ASSERT_TRUE(ReadConfigFile(path_, &config_, &window_));
  // A zero poll or POP3 interval is replaced by its default constant on read.
  EXPECT_EQ(config_.Get().pollInterval, kDefaultPollInterval);
  EXPECT_EQ(config_.Get().pop3Interval, kDefaultPop3Interval);
}

TEST_F(ConfigFileTest, FailedSaveLeavesTheOldFileIntact) {
  config_.Set(DistinctConfig());
  ASSERT_TRUE(SaveConfigFile(path_, &config_, &window_));
  std::string before;
  ASSERT_TRUE(ReadWholeFile(path_, &before));

  // The temporary file cannot be created: a directory stands in its way.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  config_.Update([](GatewayConfig& c) { c.sentCount = 999; });
  EXPECT_FALSE(SaveConfigFile(path_, &config_, &window_));
  ASSERT_EQ(window_.error_boxes().size(), 1u);
  EXPECT_EQ(window_.error_boxes()[0], "Error|Save configuration file error.");

  std::string after;
  ASSERT_TRUE(ReadWholeFile(path_, &after));
  // The failed save raises one box and leaves the bytes of the earlier save in place.
  EXPECT_EQ(after, before);
  EXPECT_EQ(config_.Get().sentCount, 999u);  // Memory keeps the new value.
}

TEST_F(ConfigFileTest, SavesFromTwoThreadsLeaveOneWholeRecord) {
  std::vector<std::thread> threads;
  // Two threads each increment sentCount 50 times through Update and save after every increment,
  // so the counts total 2 × 50 = 100.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) {
        config_.Update([](GatewayConfig& c) { ++c.sentCount; });
        SaveConfigFile(path_, &config_, &window_);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  SharedConfig read;
  ASSERT_TRUE(ReadConfigFile(path_, &read, &window_));
  // After both joins the file must hold a whole record with the final count of 100, and no save
  // may have shown an error box.
  EXPECT_EQ(read.Get().sentCount, 100u);
  EXPECT_TRUE(window_.error_boxes().empty());
}

}  // namespace
}  // namespace vexlo
