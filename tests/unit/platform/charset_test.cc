/*
 * Tests the conversions between the locale's text, UTF-16BE and other character sets, along with
 * the checks for valid text and the cut to a byte width. The fixture calls InitLocale once for the
 * suite, which the first test expects to make the locale charset UTF-8 even under the plain C
 * locale.
 */
#include "platform/charset.h"

#include <string>

#include "gtest/gtest.h"

namespace vexlo {
namespace {

class CharsetTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test.
  static void SetUpTestSuite() { InitLocale(); }
};

// Writes each byte as two upper-case hex digits, high half first: 0xE9 gives E9, so UTF-16BE
// output compares as readable text.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST_F(CharsetTest, LocaleIsUtf8EvenUnderPlainC) { EXPECT_EQ(LocaleCharset(), "UTF-8"); }

TEST_F(CharsetTest, ToAndFromUtf16Be) {
  struct Case {
    std::string text;
    std::string utf16be_hex;
  };
  // Each case also converts back, so both directions must agree; the empty text gives empty output
  // and still counts as success.
  const Case cases[] = {
      {"", ""},
      {"A{", "0041007B"},
      {"é€", "00E920AC"},
      {"😀", "D83DDE00"},  // Beyond U+FFFF: a surrogate pair.
  };
  for (const Case& c : cases) {
    std::string utf16;
    ASSERT_TRUE(LocaleToUtf16Be(c.text, &utf16)) << c.text;
    EXPECT_EQ(Hex(utf16), c.utf16be_hex) << c.text;
    EXPECT_EQ(Utf16BeToLocale(utf16), c.text);
  }
}

TEST_F(CharsetTest, InvalidInputIsRefusedOrReplaced) {
  std::string utf16;
  // 0xFF never occurs in UTF-8, so the conversion reports failure rather than replacing the byte.
  EXPECT_FALSE(LocaleToUtf16Be("a\xff", &utf16));
  // A lone high surrogate in the middle becomes '?'; a trailing odd byte is dropped.
  EXPECT_EQ(Utf16BeToLocale(std::string("\x00"
                                        "a"
                                        "\xd8\x3d"
                                        "\x00"
                                        "b"
                                        "\x00",
                                        7)),
            "a?b");
  // The first half of a pair as the last unit, as a long message's part may
  // end: the lost character shows.
  EXPECT_EQ(Utf16BeToLocale(std::string("\x00"
                                        "a"
                                        "\xd8\x3d",
                                        4)),
            "a?");
  EXPECT_EQ(Utf16BeToLocale(std::string("\xd8\x3d", 2)), "?");
  // The second half opening the next part is lost the same way.
  EXPECT_EQ(Utf16BeToLocale(std::string("\xde\x00"
                                        "\x00"
                                        "b",
                                        4)),
            "?b");
}

TEST_F(CharsetTest, TextFromOtherCharsetsAndInvalidText) {
  const struct {
    std::string text;
    std::string from;
    bool known;
    std::string converted;
  } cases[] = {
      {"Gr\xFC\xDF" "e", "ISO-8859-1", true, "Gr\xC3\xBC\xC3\x9F" "e"},
      {"\x80", "windows-1252", true, "\xE2\x82\xAC"},
      {"ok \xFF end", "UTF-8", true, "ok ? end"},
      {"cut \xE2\x82", "UTF-8", true, "cut ?"},
      {"x", "x-no-such-charset", false, ""},
      {"x", "UTF-8//TRANSLIT", false, ""},
      {"x", "../../etc/x", false, ""},
      {"x", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // The sentinel shows that an unknown or refused charset name leaves the output as it was.
    std::string out = "untouched";
    EXPECT_EQ(ConvertToLocale(c.text, c.from, &out), c.known);
    EXPECT_EQ(out, c.known ? c.converted : "untouched");
  }
  EXPECT_TRUE(IsValidLocaleText("a \xE2\x82\xAC b"));
  EXPECT_FALSE(IsValidLocaleText("Gr\xFC\xDF" "e"));
  // Each invalid byte becomes its own '?': the two Latin-1 bytes for ü and ß give two, while the
  // valid euro sign stays.
  EXPECT_EQ(ValidLocaleText("Gr\xFC\xDF" "e \xE2\x82\xAC"), "Gr??e \xE2\x82\xAC");
}

TEST_F(CharsetTest, CutToByteWidthKeepsWholeCharacters) {
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
  };
  // Width counts bytes, and a character that would not fit whole is dropped with all after it: the
  // four-byte emoji with width 3 gives an empty result.
  const Case cases[] = {
      {"abc", 5, "abc"}, {"abc", 2, "ab"}, {"aé", 2, "a"},  // "é" is two bytes.
      {"aé", 3, "aé"},   {"a€", 3, "a"},   {"😀x", 3, ""},  {"😀x", 4, "😀"}, {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutToByteWidth(c.text, c.width), c.expected) << c.text << " " << c.width;
  }
}

}  // namespace
}  // namespace vexlo
