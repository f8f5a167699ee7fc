/*
 * Tests the fixed-size binary configuration record and the file that holds it. Encode and decode
 * are checked field by field: 32-bit little-endian words and zero-padded text blocks at fixed
 * offsets, texts cut to fit, a reserved block that reads as no claim script, and short records
 * that keep defaults. The file tests run ReadConfigFile and SaveConfigFile on a SharedConfig in a
 * temporary directory. They cover a missing file, a directory that takes no file, a full disk and
 * saves from two threads.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/charset.h"
#include "platform/file_util.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

// Reads the 32-bit little-endian word at offset, byte i giving bits 8i to 8i+7. For example, a
// port_index of 3 at offset 0 is the bytes 03 00 00 00.
uint32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// Takes the width-byte block at offset and keeps what comes before its first zero byte. With no
// zero byte in the block, find gives npos and the whole block is kept.
std::string TextAt(const std::string& bytes, size_t offset, size_t width) {
  std::string block = bytes.substr(offset, width);
  return block.substr(0, block.find('\0'));
}

// Every field with a value unlike its default, so a swapped or shifted field shows.
GatewayConfig DistinctConfig() {
  // start_with_os and use_email_subject are set to 0 because their defaults are 1.
  GatewayConfig c;
  c.port_index = 3;
  c.baud_index = 4;
  c.retry_interval = 7;
  c.retry_times = 8;
  c.smsc_number = "+491720000001";
  c.pin = "1234";
  c.concatenated_sms = 1;
  c.db_connection_string = "Driver=PostgreSQL Unicode;Server=db";
  c.db_user = "gateway";
  c.db_password = "secret";
  c.select_script = "select a";
  c.update_script = "update b";
  c.insert_script = "insert c";
  c.poll_interval = 9;
  c.claim_script = "select claim";
  c.require_log_file = 1;
  c.daily_report = 1;
  c.report_hour_index = 20;
  c.daily_report_sent = 1;
  c.battery_warning_sent = 1;
  c.db_warning_sent = 1;
  c.start_with_os = 0;
  c.report_phone = "+4930123";
  c.sending_period_limit = 1;
  c.period_start_index = 22;
  c.period_end_index = 6;
  c.battery_low_warning = 1;
  c.db_lost_warning = 1;
  c.sent_count = 100;
  c.received_count = 200;
  c.failed_count = 300;
  c.unsent_count = 400;
  c.use_email_address = 1;
  c.use_email_content = 1;
  c.use_email_subject = 0;
  c.pop3_interval = 600;
  c.pop3_port = 1110;
  c.pop3_account = "sms";
  c.default_number = "+4917";
  c.pop3_password = "pw";
  c.pop3_server = "127.0.0.1";
  c.protocol_index = 2;
  c.number_prefix = "+49";
  return c;
}

// Every field against its default, written out here rather than taken from
// the constants of the code, so that a changed constant shows.
void ExpectDefaults(const GatewayConfig& c) {
  EXPECT_EQ(c.port_index, 1u);  // COM1
  EXPECT_EQ(c.baud_index, 0u);  // 9600
  EXPECT_EQ(c.retry_interval, 1);
  EXPECT_EQ(c.retry_times, 1);
  EXPECT_EQ(c.smsc_number, "");
  EXPECT_EQ(c.pin, "");
  EXPECT_EQ(c.concatenated_sms, 0u);
  EXPECT_EQ(c.db_connection_string, "Driver=SQLite3;Database=./ROZAzoz.db");
  EXPECT_EQ(c.db_user, "");
  EXPECT_EQ(c.db_password, "");
  EXPECT_EQ(c.select_script,
            "select msgid as <MSGID>, phone as <PHONE>, msgbody as <MSGBODY> from smsout where "
            "status=0");
  EXPECT_EQ(c.update_script, "update smsout set status=<RESULT> where msgid=<MSGID>");
  EXPECT_EQ(c.insert_script,
            "insert into smsin(phone, msgbody, rectime) values('<PHONE>', '<MSGBODY>', '<TIME>')");
  EXPECT_EQ(c.poll_interval, 5u);
  EXPECT_EQ(c.claim_script, "");
  EXPECT_EQ(c.require_log_file, 1u);
  EXPECT_EQ(c.daily_report, 0u);
  EXPECT_EQ(c.report_hour_index, 17u);  // 5:00 PM
  EXPECT_EQ(c.daily_report_sent, 0u);
  EXPECT_EQ(c.battery_warning_sent, 0u);
  EXPECT_EQ(c.db_warning_sent, 0u);
  EXPECT_EQ(c.start_with_os, 1u);
  EXPECT_EQ(c.report_phone, "");
  EXPECT_EQ(c.sending_period_limit, 0u);
  EXPECT_EQ(c.period_start_index, 9u);
  EXPECT_EQ(c.period_end_index, 17u);
  EXPECT_EQ(c.battery_low_warning, 0u);
  EXPECT_EQ(c.db_lost_warning, 0u);
  EXPECT_EQ(c.sent_count, 0u);
  EXPECT_EQ(c.received_count, 0u);
  EXPECT_EQ(c.failed_count, 0u);
  EXPECT_EQ(c.unsent_count, 0u);
  EXPECT_EQ(c.use_email_address, 0u);
  EXPECT_EQ(c.use_email_content, 0u);
  EXPECT_EQ(c.use_email_subject, 1u);
  EXPECT_EQ(c.pop3_interval, 300u);
  EXPECT_EQ(c.pop3_port, 110u);
  EXPECT_EQ(c.pop3_account, "");
  EXPECT_EQ(c.default_number, "");
  EXPECT_EQ(c.pop3_password, "");
  EXPECT_EQ(c.pop3_server, "");
  EXPECT_EQ(c.protocol_index, 0u);  // AT commands
  EXPECT_EQ(c.number_prefix, "");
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
  ASSERT_EQ(bytes.size(), kConfigRecordSize);

  struct IntField {
    size_t offset;
    uint32_t value;
  };
  // Each word follows the one before it unless a text block comes between. smsc_number at 16 is 24
  // bytes wide, so pin starts at 16 + 24 = 40 and concatenated_sms at 40 + 8 = 48.
  const IntField ints[] = {
      {0, c.port_index},
      {4, c.baud_index},
      {8, static_cast<uint32_t>(c.retry_interval)},
      {12, static_cast<uint32_t>(c.retry_times)},
      {48, c.concatenated_sms},
      {2164, c.poll_interval},
      {2168, c.require_log_file},
      {2172, c.daily_report},
      {2176, c.report_hour_index},
      {2180, c.daily_report_sent},
      {2184, c.battery_warning_sent},
      {2188, c.db_warning_sent},
      {2192, c.start_with_os},
      {2228, c.sending_period_limit},
      {2232, c.period_start_index},
      {2236, c.period_end_index},
      {2240, c.battery_low_warning},
      {2244, c.db_lost_warning},
      {2248, c.sent_count},
      {2252, c.received_count},
      {2256, c.failed_count},
      {2260, c.unsent_count},
      {34904, c.use_email_address},
      {34908, c.use_email_content},
      {34912, c.use_email_subject},
      {34916, c.pop3_interval},
      {34920, c.pop3_port},
      {35032, c.protocol_index},
  };
  for (const IntField& field : ints) {
    EXPECT_EQ(WordAt(bytes, field.offset), field.value) << "offset " << field.offset;
  }

  struct TextField {
    size_t offset;
    size_t width;
    std::string value;
  };
  // claim_script at 2264 ends at 2264 + 512 = 2776, where the all-zero reserved block begins. 2776
  // + 32128 = 34904 is the offset of use_email_address.
  const TextField texts[] = {
      {16, 24, c.smsc_number},           {40, 8, c.pin},
      {52, 512, c.db_connection_string}, {564, 32, c.db_user},
      {596, 32, c.db_password},          {628, 512, c.select_script},
      {1140, 512, c.update_script},      {1652, 512, c.insert_script},
      {2196, 32, c.report_phone},        {2264, 512, c.claim_script},
      {34924, 16, c.pop3_account},       {34940, 32, c.default_number},
      {34972, 16, c.pop3_password},      {34988, 44, c.pop3_server},
      {35036, 64, c.number_prefix},
  };
  for (const TextField& field : texts) {
    EXPECT_EQ(TextAt(bytes, field.offset, field.width), field.value) << "offset " << field.offset;
    // Bytes after the terminating zero are zeros.
    std::string block = bytes.substr(field.offset, field.width);
    // The search starts at the value's length, so any non-zero byte after the terminator fails
    // here.
    EXPECT_EQ(block.find_first_not_of('\0', field.value.size()), std::string::npos)
        << "offset " << field.offset;
  }
  // The rest of the reserved block is all zeros.
  EXPECT_EQ(bytes.substr(2776, 32128).find_first_not_of('\0'), std::string::npos);
}

// A file whose reserved block is all zeros, as every file without a claim
// script is, reads with an empty claim script and is written back byte for
// byte.
TEST(ConfigRecordTest, ZeroReservedBlockReadsAsNoClaimScriptAndRoundTrips) {
  std::string bytes = EncodeConfigRecord(DistinctConfig());
  // The 32640 bytes from 2264 cover the 512-byte claim script and the 32128-byte reserved block
  // after it, up to 34904.
  bytes.replace(2264, 32640, std::string(32640, '\0'));
  GatewayConfig read = DistinctConfig();
  DecodeConfigRecord(bytes, &read);
  EXPECT_EQ(read.claim_script, "");
  // Encoding what was read gives the same bytes, so an empty claim script is written as the
  // all-zero block it came from.
  EXPECT_EQ(EncodeConfigRecord(read), bytes);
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
  c.smsc_number = "123456789012345678901234";  // 24 characters in a 24-byte field.
  c.pin = "123456789";
  // 22 ASCII + "é" (2 bytes) would be 24 bytes; only 23 fit, so "é" goes whole.
  c.report_phone = std::string(30, 'x') + "é";
  GatewayConfig read;
  DecodeConfigRecord(EncodeConfigRecord(c), &read);
  // Each text keeps at most its width minus one byte for the terminating zero. The 24 characters
  // become 23, and the 9-digit pin in an 8-byte field becomes 7.
  EXPECT_EQ(read.smsc_number, "12345678901234567890123");
  EXPECT_EQ(read.pin, "1234567");
  // report_phone's block is 32 bytes, so 31 hold text. The 30 x's take 30, and the two-byte é
  // would need 32, so it is dropped whole rather than split.
  EXPECT_EQ(read.report_phone, std::string(30, 'x'));
}

TEST(ConfigRecordTest, ShortRecordKeepsDefaultsOfMissingFields) {
  GatewayConfig c = DistinctConfig();
  // 35032 is protocol_index's offset, so the cut record ends with pop3_server's block at 34988 +
  // 44. The two fields after it keep their defaults.
  std::string bytes = EncodeConfigRecord(c).substr(0, 35032);  // Ends after pop3_server.
  GatewayConfig read;
  DecodeConfigRecord(bytes, &read);
  EXPECT_EQ(read.pop3_server, c.pop3_server);
  EXPECT_EQ(read.protocol_index, 0u);
  EXPECT_EQ(read.number_prefix, "");

  // A field cut in the middle keeps its value too.
  GatewayConfig partial;
  // Six bytes hold port_index whole and two of baud_index's four bytes, so port_index is read and
  // baud_index keeps its default.
  DecodeConfigRecord(EncodeConfigRecord(c).substr(0, 6), &partial);
  EXPECT_EQ(partial.port_index, c.port_index);
  EXPECT_EQ(partial.baud_index, GatewayConfig().baud_index);
}

class ConfigFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // dir_ is declared first, so it exists when path_ is built from it.
  std::string path_ = dir_.File(kConfigFileName);
  SharedConfig config_;
};

TEST_F(ConfigFileTest, MissingFileGivesMessageDefaultsAndNewFile) {
  config_.Update([](GatewayConfig& c) {
    c.pin = "4321";
    c.protocol_index = 1;
    c.poll_interval = 77;
  });
  // Before the read, the config held pin 4321, protocol 1 and a poll interval of 77. The expected
  // config keeps the first two and puts the poll interval back to its default.
  EXPECT_EQ(
      ReadConfigFile(path_, &config_).errors,
      std::vector<std::string>{"Read configuration file Parlanto.ini error.\rUse default values."});
  GatewayConfig expected;
  expected.pin = "4321";
  expected.protocol_index = 1;
  EXPECT_EQ(config_.Get(), expected);

  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path_, &bytes));
  // The file made in place of the missing one holds exactly the encoding of that config, with mode
  // 0600, read and write for the owner only.
  EXPECT_EQ(bytes, EncodeConfigRecord(expected));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next start reads it without a message.
  SharedConfig again;
  EXPECT_TRUE(ReadConfigFile(path_, &again).ok());
  EXPECT_EQ(again.Get().db_connection_string, kDefaultConnectionString);
}

// A file that can be neither read nor written: both messages, in order.
TEST_F(ConfigFileTest, UnreadableFileInADirectoryThatTakesNoFileGivesBothMessages) {
  // The missing subdirectory makes both the read and the save that follows it fail.
  const std::string path = dir_.File("missing/" + std::string(kConfigFileName));
  EXPECT_EQ(
      ReadConfigFile(path, &config_).errors,
      (std::vector<std::string>{"Read configuration file Parlanto.ini error.\rUse default values.",
                                "Save configuration file error."}));
  EXPECT_EQ(config_.Get(), GatewayConfig());
}

TEST_F(ConfigFileTest, RoundTripClearsRequireLogFile) {
  config_.Set(DistinctConfig());
  ASSERT_TRUE(SaveConfigFile(path_, &config_).ok());
  SharedConfig read;
  ASSERT_TRUE(ReadConfigFile(path_, &read).ok());
  GatewayConfig expected = DistinctConfig();
  // After a save and a read, every field comes back as stored except require_log_file, which reads
  // as 0.
  expected.require_log_file = 0;
  EXPECT_EQ(read.Get(), expected);
}

TEST_F(ConfigFileTest, ZeroIntervalsTakeTheirDefaults) {
  GatewayConfig stored;
  stored.poll_interval = 0;
  stored.pop3_interval = 0;
  // The record is written straight to the file rather than saved, so the zero intervals reach the
  // file as they are and only the read can replace them.
  ASSERT_TRUE(testing::WriteFile(path_, EncodeConfigRecord(stored)));
  ASSERT_TRUE(ReadConfigFile(path_, &config_).ok());
  EXPECT_EQ(config_.Get().poll_interval, kDefaultPollInterval);
  EXPECT_EQ(config_.Get().pop3_interval, kDefaultPop3Interval);
}

TEST_F(ConfigFileTest, FailedSaveLeavesTheOldFileIntact) {
  config_.Set(DistinctConfig());
  ASSERT_TRUE(SaveConfigFile(path_, &config_).ok());
  std::string before;
  ASSERT_TRUE(ReadWholeFile(path_, &before));

  // The disk is full.
  config_.Update([](GatewayConfig& c) { c.sent_count = 999; });
  {
    // The save runs inside this scope with a 16-byte limit, well under one record, and it reports
    // the save error.
    testing::ScopedFileSizeLimit full_disk(16);
    EXPECT_EQ(SaveConfigFile(path_, &config_).errors,
              std::vector<std::string>{"Save configuration file error."});
  }

  std::string after;
  ASSERT_TRUE(ReadWholeFile(path_, &after));
  // The file holds the bytes of the earlier save, not a partial record.
  EXPECT_EQ(after, before);
  EXPECT_EQ(config_.Get().sent_count, 999u);  // Memory keeps the new value.
}

TEST_F(ConfigFileTest, SavesFromTwoThreadsLeaveOneWholeRecord) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 2; ++t) {
    // Each thread adds 1 to sent_count and saves, 50 times. The file read after both joins must
    // therefore hold 2 × 50 = 100, and no save may have failed.
    threads.emplace_back([this, &failures] {
      for (int i = 0; i < 50; ++i) {
        config_.Update([](GatewayConfig& c) { ++c.sent_count; });
        if (!SaveConfigFile(path_, &config_).ok()) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  SharedConfig read;
  ASSERT_TRUE(ReadConfigFile(path_, &read).ok());
  EXPECT_EQ(read.Get().sent_count, 100u);
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vexlo
