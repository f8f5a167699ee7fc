// The pure parts of sending: alphabet choice, UTF-16 conversion, cutting into
// pieces and validity values.
#include "device/sms_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

TEST(NeedsUnicodeTest, ExtensionCharactersAndCharactersAboveLatin1) {
  const struct {
    const char* text;
    bool unicode;
  } cases[] = {
      {"plain text 123 @$!", false},
      {"caf\xC3\xA9", false},            // e acute, U+00E9: default alphabet.
      {"\xC2\xA3 and \xC3\xBC", false},  // Pound sign, u umlaut.
      {"5 \xE2\x82\xAC", true},          // Euro sign, U+20AC.
      {"^", true},
      {"{", true},
      {"}", true},
      {"\\", true},
      {"[", true},
      {"~", true},
      {"]", true},
      {"|", true},
      {"page\fbreak", true},               // Form feed is an extension character too.
      {"\xD0\x9F\xD1\x80\xD0\xB8", true},  // Cyrillic.
      {"smile \xF0\x9F\x98\x80", true},    // U+1F600, a surrogate pair.
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsUnicode(c.text), c.unicode) << c.text;
}

TEST(ToUcs2Test, ConvertsFromTheLocaleCharsetWithSurrogatePairs) {
  EXPECT_EQ(ToUcs2("A\xC3\xA9\xE2\x82\xAC"), std::u16string(u"A\u00E9\u20AC"));
  EXPECT_EQ(ToUcs2("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(ToUcs2(""), std::u16string());
  EXPECT_FALSE(ToUcs2("broken \xC3").has_value());
  EXPECT_EQ(ToGammuText(u"A\u20AC"), std::string("\x00"
                                                 "A"
                                                 "\x20\xAC"
                                                 "\x00\x00",
                                                 6));
}

TEST(SplitIntoPiecesTest, FixedLengthsWithoutSplittingSurrogatePairs) {
  const std::u16string plain(162, u'a');
  std::vector<std::u16string> pieces = SplitIntoPieces(plain, kPlainPieceLength);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 160u);
  EXPECT_EQ(pieces[1].size(), 2u);

  EXPECT_EQ(SplitIntoPieces(std::u16string(160, u'a'), 160).size(), 1u);
  EXPECT_EQ(SplitIntoPieces(std::u16string(5119, u'a'), 160).size(), 32u);
  EXPECT_EQ(SplitIntoPieces(std::u16string(2241, u'a'), 70).size(), 33u);
  EXPECT_TRUE(SplitIntoPieces(u"", 70).empty());

  // "x" and 40 characters beyond U+FFFF: unit 70 would be a high surrogate,
  // so the first piece takes 69 units and the pair goes on with the next.
  std::u16string astral = u"x";
  for (int i = 0; i < 40; ++i) astral += u"\xD83D\xDE00";
  pieces = SplitIntoPieces(astral, kUnicodePieceLength);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 69u);
  EXPECT_EQ(pieces[1].size(), 12u);
  EXPECT_EQ(pieces[0] + pieces[1], astral);
}

TEST(ValidityPeriodValueTest, RelativeValuesOfTheSelector) {
  const struct {
    int index;
    int value;
  } cases[] = {{1, 0x0B}, {2, 0x8E}, {3, 0xA7}, {4, 0xA9}, {5, 0xAD},
               {6, 0xFF}, {0, 0xFF}, {7, 0xFF}, {-1, 0xFF}};
  for (const auto& c : cases) EXPECT_EQ(ValidityPeriodValue(c.index), c.value) << c.index;
}

}  // namespace
}  // namespace vexlo
