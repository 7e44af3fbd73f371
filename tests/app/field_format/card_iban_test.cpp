/*
 * Fixes the rules for reading, grouping and checking card numbers and IBANs, one table or list of
 * calls per rule. The functions take raw text, separators included, and do their own clean-up.
 * Brand detection feeds card grouping, since the group sizes depend on the brand. For IBANs the
 * checks run in stages, and the first one that fails names the result.
 */
#include "app/models/field_format/card_number.h"
#include "app/models/field_format/iban.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(CardNumber, RecognisesBrandsByPrefixAlone) {
  struct Case {
    const char16_t* number;
    CardBrand brand;
  };
  // Range edges are tried from both sides: 2200 and 2204 are mir, 2221 and 2720 mastercard, but
  // 2199 and 2721 unknown. The discover range 622126 to 622925 lies inside the unionPay prefix 62
  // and has to win over it, while 622125 and a bare 62 stay unionPay. A lone 35 is too short to
  // fall in the jcb range 3528 to 3589.
  const Case cases[] = {
      {u"3782 822463 10005", CardBrand::amex},
      {u"34", CardBrand::amex},
      {u"9792 0000", CardBrand::troy},
      {u"2200 0000", CardBrand::mir},
      {u"2204 9999", CardBrand::mir},
      {u"2221 0000", CardBrand::mastercard},
      {u"2720 9999", CardBrand::mastercard},
      {u"2199 0000", CardBrand::unknown},
      {u"2721 0000", CardBrand::unknown},
      {u"5105 1051", CardBrand::mastercard},
      {u"4111", CardBrand::visa},
      {u"3528 0000", CardBrand::jcb},
      {u"3589 0000", CardBrand::jcb},
      {u"35", CardBrand::unknown},
      {u"3000 0000", CardBrand::dinersClub},
      {u"36", CardBrand::dinersClub},
      {u"6011 0000", CardBrand::discover},
      {u"644", CardBrand::discover},
      {u"65", CardBrand::discover},
      {u"622126 000", CardBrand::discover},
      {u"622925 000", CardBrand::discover},
      {u"622125 000", CardBrand::unionPay},
      {u"62", CardBrand::unionPay},
      {u"6304 0000", CardBrand::maestro},
      {u"50", CardBrand::maestro},
      {u"5600", CardBrand::maestro},
      {u"no digits", CardBrand::unknown},
      {u"", CardBrand::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.number).toStdString());
    EXPECT_EQ(CardNumber::brandOf(c.number), c.brand);
  }
}

TEST(CardNumber, GroupsByBrandPattern) {
  struct Case {
    const char16_t* number;
    const char16_t* grouped;
  };
  // Non-digits are dropped before grouping, so "4111-1111 1111x1111" groups like clean input and
  // "abc" gives an empty text. Groups fill from the left and may end short, as in "4111 1", which
  // lets the same function serve unfinished numbers.
  const Case cases[] = {
      {u"378282246310005", u"3782 822463 10005"},
      {u"36000000000008", u"3600 000000 0008"},       // diners club, 14 digits
      {u"3600000000000008", u"3600 0000 0000 0008"},  // diners club, 16 digits
      {u"4111-1111 1111x1111", u"4111 1111 1111 1111"},
      {u"4111111111111111111", u"4111 1111 1111 1111 111"},
      {u"41111111111111111111234", u"4111 1111 1111 1111 1111234"},  // the last group takes the rest
      {u"41111", u"4111 1"},
      {u"abc", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.number).toStdString());
    EXPECT_EQ(CardNumber::group(c.number), QString::fromUtf16(c.grouped));
  }
}

TEST(CardNumber, ChecksLuhn) {
  // Luhn doubles every second digit from the right, takes 9 off results above 9, and wants a sum
  // divisible by 10. Here seven 1s and the 4 are doubled to 14 + 8, the other eight 1s add 8, and
  // the total is 30. With a final 2 it is 31.
  EXPECT_TRUE(CardNumber::passesLuhn(u"4111 1111 1111 1111"));
  EXPECT_FALSE(CardNumber::passesLuhn(u"4111 1111 1111 1112"));
  EXPECT_TRUE(CardNumber::passesLuhn(u"3782 822463 10005"));
  EXPECT_TRUE(CardNumber::passesLuhn(u"79927398713"));
  EXPECT_FALSE(CardNumber::passesLuhn(u"79927398710"));
  // An empty text would sum to 0, which 10 divides, so it has to be refused explicitly.
  EXPECT_FALSE(CardNumber::passesLuhn(u""));
  EXPECT_EQ(CardNumber::digitsOf(u"4111 ١٢ 1111-x"), QStringLiteral("41111111"));  // ASCII digits only
}

TEST(Iban, ChecksStructureCountryLengthAndMod97) {
  struct Case {
    const char16_t* iban;
    IbanCheck check;
  };
  // An unknown country is reported before any length or checksum, and a wrong length before the
  // checksum. "GB82" has a valid start but nothing after the check digits, so it counts as bad
  // structure, not as wrong length. Case and spaces make no difference.
  const Case cases[] = {
      {u"GB82 WEST 1234 5698 7654 32", IbanCheck::ok},
      {u"gb82west12345698765432", IbanCheck::ok},
      {u"DE89 3704 0044 0532 0130 00", IbanCheck::ok},
      {u"NO93 8601 1117 947", IbanCheck::ok},                         // shortest, 15
      {u"RU02 0445 2560 0407 0281 0412 3456 7890 1", IbanCheck::ok},  // longest listed, 33
      {u"GB82 WEST 1234 5698 7654 33", IbanCheck::badChecksum},
      {u"GB28 WEST 1234 5698 7654 32", IbanCheck::badChecksum},  // swapped check digits
      {u"GB82 WEST 1234", IbanCheck::wrongLength},
      {u"DE89 3704 0044 0532 0130 0", IbanCheck::wrongLength},
      {u"QQ12 3456", IbanCheck::unknownCountry},
      {u"XX89 3704", IbanCheck::unknownCountry},
      {u"1234", IbanCheck::badStructure},
      {u"GB8", IbanCheck::badStructure},
      {u"GB82", IbanCheck::badStructure},
      {u"GBX2 WEST", IbanCheck::badStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.iban).toStdString());
    EXPECT_EQ(Iban::check(c.iban), c.check);
  }
}

// Only the two leading letters are looked at, in either case, so a partly typed IBAN such as
// "LC55" already yields its length. Unlisted countries and texts too short for a code give
// nullopt.
TEST(Iban, KnowsCountryLengths) {
  EXPECT_EQ(Iban::expectedLength(u"DE"), 22);
  EXPECT_EQ(Iban::expectedLength(u"no"), 15);
  EXPECT_EQ(Iban::expectedLength(u"LC55"), 32);
  EXPECT_EQ(Iban::expectedLength(u"XK05"), 20);
  EXPECT_EQ(Iban::expectedLength(u"YE"), 30);
  EXPECT_EQ(Iban::expectedLength(u"AD"), 24);
  EXPECT_EQ(Iban::expectedLength(u"US12"), std::nullopt);
  EXPECT_EQ(Iban::expectedLength(u"D"), std::nullopt);
}

TEST(Iban, CompactsAndGroups) {
  EXPECT_EQ(Iban::compact(u"de89-3704 0044"), QStringLiteral("DE8937040044"));
  // compact silently removes the dash that this check refuses, so the check has to see the text
  // before it is compacted.
  EXPECT_FALSE(Iban::hasOnlyAllowedCharacters(u"de89-3704 0044"));
  EXPECT_TRUE(Iban::hasOnlyAllowedCharacters(u"de89 3704 0044"));
  EXPECT_TRUE(Iban::hasOnlyAllowedCharacters(u""));
  EXPECT_FALSE(Iban::hasOnlyAllowedCharacters(u"DE89\t3704"));
  EXPECT_FALSE(Iban::hasOnlyAllowedCharacters(u"DÉ89"));
  EXPECT_EQ(Iban::group(u"DE89370400440532013000"), QStringLiteral("DE89 3704 0044 0532 0130 00"));
  EXPECT_EQ(Iban::group(u"DE89"), QStringLiteral("DE89"));
  EXPECT_EQ(Iban::group(u""), QString());
  // With the country moved behind the (empty) rest and G=16, B=11, this reads 161182, which leaves
  // 65 when divided by 97 instead of the required 1.
  EXPECT_FALSE(Iban::passesMod97(u"GB82"));
}

}  // namespace
}  // namespace kv
