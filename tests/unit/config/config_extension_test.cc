#include "config/config_extension.h"

#include <array>
#include <string>

#include "config/config.h"
#include "gtest/gtest.h"

namespace vexlo {
namespace {

using Type = ExtensionSetting::Type;

bool NoSpaces(const std::string& value, std::string* why) {
  if (value.find(' ') == std::string::npos) return true;
  *why = "must not hold a blank";
  return false;
}

// Rows as a feature would add them: a port, a name, a time-out whose
// default is not zero.
constexpr std::array<ExtensionSetting, 3> kTable{{
    {"test_port", Type::kInteger, 0, 65535, 0, "0"},
    {"test_name", Type::kText, 0, 0, 16, "", false, NoSpaces},
    {"test_timeout", Type::kInteger, 1, 600, 0, "30"},
}};
constexpr size_t kPort = 0;
constexpr size_t kName = 1;
constexpr size_t kTimeout = 2;

uint32_t WordAt(const std::string& bytes, size_t at) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return word;
}

TEST(ConfigExtensionTest, ABlockOfZerosIsEveryDefaultAndStaysZeros) {
  const ConfigExtension extension =
      ConfigExtension::FromBytes(std::string(kConfigExtensionBytes, '\0'));
  EXPECT_EQ(extension.version(), 0u);
  EXPECT_EQ(extension.Get(kTable, kPort), "0");
  EXPECT_EQ(extension.Get(kTable, kName), "");
  EXPECT_EQ(extension.Get(kTable, kTimeout), "30");
  EXPECT_EQ(extension.ToBytes(), std::string(kConfigExtensionBytes, '\0'));
  EXPECT_EQ(extension, ConfigExtension());
}

TEST(ConfigExtensionTest, ASetValueIsWrittenWithTheHeaderAndReadBack) {
  ConfigExtension extension;
  extension.Set(kTable, kName, "gw1");
  const std::string bytes = extension.ToBytes();
  ASSERT_EQ(bytes.size(), kConfigExtensionBytes);
  EXPECT_EQ(WordAt(bytes, 0), ConfigExtension::kVersion);
  EXPECT_EQ(WordAt(bytes, 4), 4u + 16u);  // The port before it is written too.
  EXPECT_EQ(bytes.substr(12, 4), std::string("gw1\0", 4));
  const ConfigExtension read = ConfigExtension::FromBytes(bytes);
  EXPECT_EQ(read.Get(kTable, kName), "gw1");
  EXPECT_EQ(read.Get(kTable, kPort), "0");
  // Not written yet: its default, not the zero of the block.
  EXPECT_EQ(read.Get(kTable, kTimeout), "30");
  EXPECT_EQ(read.ToBytes(), bytes);
}

// A block written by an older version holds fewer rows: the rows it lacks
// read as their defaults, also once a later row has been written.
TEST(ConfigExtensionTest, RowsThatAnOlderBlockLacksKeepTheirDefaults) {
  // An older version knew only the port.
  ConfigExtension older;
  older.Set(std::span(kTable).first(1), kPort, "8080");
  ASSERT_EQ(WordAt(older.ToBytes(), 4), 4u);
  ConfigExtension extension = ConfigExtension::FromBytes(older.ToBytes());
  EXPECT_EQ(extension.Get(kTable, kName), "");
  EXPECT_EQ(extension.Get(kTable, kTimeout), "30");
  extension.Set(kTable, kTimeout, "45");
  EXPECT_EQ(extension.Get(kTable, kPort), "8080");
  EXPECT_EQ(extension.Get(kTable, kName), "");
  EXPECT_EQ(extension.Get(kTable, kTimeout), "45");
  EXPECT_EQ(WordAt(extension.ToBytes(), 4), 4u + 16u + 4u);
}

// Fields that a later version added are kept through a change of this one.
TEST(ConfigExtensionTest, FieldsOfALaterVersionSurvive) {
  std::string bytes(kConfigExtensionBytes, '\0');
  bytes[0] = 7;                            // Version 7.
  bytes[4] = 24 + 5;                       // Our 24 bytes and 5 of its own.
  bytes.replace(8, 4, "\x90\x1f\0\0", 4);  // test_port 8080.
  bytes.replace(32, 5, "later");
  ConfigExtension extension = ConfigExtension::FromBytes(bytes);
  EXPECT_EQ(extension.version(), 7u);
  EXPECT_EQ(extension.Get(kTable, kPort), "8080");
  EXPECT_EQ(extension.ToBytes(), bytes);
  extension.Set(kTable, kTimeout, "60");
  const std::string changed = extension.ToBytes();
  EXPECT_EQ(WordAt(changed, 0), 7u);
  EXPECT_EQ(WordAt(changed, 4), 29u);
  EXPECT_EQ(changed.substr(32, 5), "later");
  EXPECT_EQ(extension.Get(kTable, kTimeout), "60");
}

// Through the whole record: the block sits after the claim script.
TEST(ConfigExtensionTest, TheRecordCarriesTheBlock) {
  GatewayConfig config;
  config.claim_script = "update smsout set status=2 where msgid=<MSGID>";
  config.extension.Set(kTable, kPort, "-1");
  const std::string record = EncodeConfigRecord(config);
  ASSERT_EQ(record.size(), kConfigRecordSize);
  EXPECT_EQ(WordAt(record, 2776), ConfigExtension::kVersion);
  EXPECT_EQ(WordAt(record, 2776 + 8), 0xFFFFFFFFu);
  GatewayConfig read;
  DecodeConfigRecord(record, &read);
  EXPECT_EQ(read, config);
  EXPECT_EQ(read.extension.Get(kTable, kPort), "-1");
  EXPECT_EQ(EncodeConfigRecord(read), record);
}

TEST(ConfigExtensionTest, ValuesAreCheckedByTheirRow) {
  const struct {
    size_t row;
    const char* value;
    const char* why;  // Empty: taken.
  } cases[] = {
      {kPort, "65535", ""},
      {kPort, "+0", ""},
      {kPort, "65536", "must be a whole number from 0 to 65535"},
      {kPort, "-1", "must be a whole number from 0 to 65535"},
      {kPort, "80x", "must be a whole number from 0 to 65535"},
      {kPort, "", "must be a whole number from 0 to 65535"},
      {kPort, " 80", "must be a whole number from 0 to 65535"},
      {kTimeout, "0", "must be a whole number from 1 to 600"},
      {kName, "123456789012345", ""},
      {kName, "1234567890123456", "must be at most 15 bytes long"},
      {kName, "a\r\nb", "must not hold a control character such as a line break"},
      {kName, "a b", "must not hold a blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kTable[c.row].name) + "=" + c.value);
    std::string why;
    EXPECT_EQ(CheckExtensionValue(kTable[c.row], c.value, &why), *c.why == '\0');
    EXPECT_EQ(why, c.why);
  }
  EXPECT_EQ(FindExtensionSetting(kTable, "test_timeout"), 2);
  EXPECT_EQ(FindExtensionSetting(kTable, "pin"), -1);
}

// The product's own rows fit the block.
TEST(ConfigExtensionTest, TheProductsRowsFitTheBlock) {
  size_t bytes = kConfigExtensionHeaderBytes;
  for (const ExtensionSetting& setting : ExtensionSettings()) {
    bytes += setting.bytes();
    std::string why;
    EXPECT_TRUE(CheckExtensionValue(setting, setting.default_value, &why)) << setting.name;
  }
  EXPECT_LE(bytes, kConfigExtensionBytes);
}

}  // namespace
}  // namespace vexlo
