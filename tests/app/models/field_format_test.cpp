/*
 * Pins how a field format maps to its stored type name, its default flags and the input type used
 * to show it. Names are checked in both directions over the whole list, then lenient reading is
 * set against strict lookup. One table fixes secrecy, digit restriction and render hint together,
 * and a last one shows that the item category decides what a legacy payload key means.
 */
#include "app/models/field_format.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(FieldFormatTest, StoredNamesRoundTripInIndexOrder) {
  // The position here is also the enumerator's numeric value, since the loop compares i with the
  // cast of kAll[i]: "password" sits at index 2, so its enumerator must equal 2. A new format
  // needs its name at the matching place.
  const char* names[] = {"text",       "multiline", "password", "number",     "email", "url",  "phone",
                         "cardNumber", "cardExpiry", "cvv",     "cardPin",    "pin",   "iban", "date",
                         "expiryDate", "port",      "totp",     "wifiSecurity", "country"};
  // Stops the test on a length mismatch, so the loop cannot index kAll past its end.
  ASSERT_EQ(std::size(names), field_format::kAll.size());
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(static_cast<std::size_t>(field_format::kAll[i]), i);
    EXPECT_EQ(typeName(field_format::kAll[i]), QString::fromLatin1(names[i]));
    EXPECT_EQ(fieldFormatFromTypeName(QString::fromLatin1(names[i])), field_format::kAll[i]);
  }
}

TEST(FieldFormatTest, UnknownEmptyOrWrongCaseNamesReadAsText) {
  EXPECT_EQ(fieldFormatFromTypeName(QStringLiteral("Password")), FieldFormat::text);
  EXPECT_EQ(fieldFormatFromTypeName(QStringLiteral("")), FieldFormat::text);
  EXPECT_EQ(fieldFormatFromTypeName(std::optional<QString>()), FieldFormat::text);
  EXPECT_EQ(fieldFormatFromTypeName(QStringLiteral("fancy")), FieldFormat::text);
  // The strict lookup lets a caller tell an unknown name from a real "text"; the lenient one above
  // cannot, as both give FieldFormat::text.
  EXPECT_EQ(fieldFormatByName(u"fancy"), std::nullopt);
}

TEST(FieldFormatTest, FlagsAndInputKinds) {
  struct Case {
    FieldFormat format;
    bool secure;
    // Independent of the numeric input type: number is shown as FieldType::number but is not
    // limited to digits, while port is both.
    bool digits;
    FieldType visible;
  } cases[] = {
      {FieldFormat::text, false, false, FieldType::text},
      {FieldFormat::multiline, false, false, FieldType::multiline},
      {FieldFormat::password, true, false, FieldType::obscured},
      {FieldFormat::number, false, false, FieldType::number},
      {FieldFormat::email, false, false, FieldType::email},
      {FieldFormat::url, false, false, FieldType::url},
      {FieldFormat::phone, false, false, FieldType::phone},
      {FieldFormat::cardNumber, false, true, FieldType::number},
      {FieldFormat::cardExpiry, false, false, FieldType::text},
      {FieldFormat::cvv, true, true, FieldType::obscured},
      {FieldFormat::cardPin, true, true, FieldType::obscured},
      {FieldFormat::pin, true, true, FieldType::obscured},
      {FieldFormat::iban, false, false, FieldType::text},
      {FieldFormat::date, false, false, FieldType::text},
      {FieldFormat::expiryDate, false, false, FieldType::text},
      {FieldFormat::port, false, true, FieldType::number},
      {FieldFormat::totp, true, false, FieldType::obscured},
      {FieldFormat::wifiSecurity, false, false, FieldType::text},
      {FieldFormat::country, false, false, FieldType::text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(typeName(c.format).toStdString());
    EXPECT_EQ(isSecureByDefault(c.format), c.secure);
    EXPECT_EQ(isDigitsOnly(c.format), c.digits);
    EXPECT_EQ(renderHint(c.format, false), c.visible);
    // Hiding keeps one distinction: multiline needs its own obscured type, and the other formats
    // share the single-line one.
    EXPECT_EQ(renderHint(c.format, true),
              c.format == FieldFormat::multiline ? FieldType::obscuredMultiline : FieldType::obscured);
  }
}

TEST(FieldFormatTest, LegacyPayloadKeys) {
  struct Case {
    const char16_t* category;
    const char16_t* key;
    // The key alone is not enough: expiryDate gives cardExpiry under creditCard but nothing under
    // identity, where dateOfExpiry is the key that gives expiryDate.
    std::optional<FieldFormat> format;
  } cases[] = {
      {u"secureNote", u"field_totp_seed", FieldFormat::totp},
      {u"credential", u"url", FieldFormat::url},
      {u"creditCard", u"url", std::nullopt},
      {u"creditCard", u"expiryDate", FieldFormat::cardExpiry},
      {u"creditCard", u"pin", FieldFormat::cardPin},
      {u"identity", u"dateOfIssue", FieldFormat::date},
      {u"identity", u"dateOfExpiry", FieldFormat::expiryDate},
      {u"identity", u"expiryDate", std::nullopt},
      {u"driverLicense", u"cvv", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.key).toStdString());
    EXPECT_EQ(formatForLegacyPayloadKey(c.category, c.key), c.format);
  }
}

}  // namespace
}  // namespace kv
