/*
 * Pins how custom fields are read from loosely typed JSON and written back without losing data
 * this code does not understand. Reading coerces or defaults odd values and keeps unknown keys and
 * type names; writing puts the unknown keys first, then the known ones in a fixed order. Most
 * checks compare dumped text, so key order counts as well as content. The last test covers how a
 * template field's type determines its format.
 */
#include "app/models/custom_field.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(CustomFieldDataTest, LooseValuesReadAndUnknownKeysComeFirstOnWrite) {
  // The number 5 is read as the text "5", but the string "true" is not a boolean and gives false.
  // The unrecognised type "fancy" acts as text while its name is kept for writing.
  const CustomFieldData field =
      CustomFieldData::fromJson(parse(R"({"label":5,"isObscured":"true","type":"fancy","x":[1,{"y":2}]})"));
  EXPECT_EQ(field.label, QStringLiteral("5"));
  EXPECT_EQ(field.value, QString());
  EXPECT_FALSE(field.isObscured);
  EXPECT_EQ(field.format, FieldFormat::text);
  EXPECT_EQ(field.toJson().dump(),
            R"({"x":[1,{"y":2}],"label":"5","value":"","isObscured":false,"type":"fancy"})");
}

TEST(CustomFieldDataTest, TypeWrittenBack) {
  struct Case {
    const char* stored;
    const char* written;
  } cases[] = {
      // "text" is the default and is left out; other kept names survive unchanged.
      {R"({"label":"a","value":"b","isObscured":true,"type":"text"})",
       R"({"label":"a","value":"b","isObscured":true})"},
      {R"({"label":"a","value":"b","isObscured":false,"type":""})",
       R"({"label":"a","value":"b","isObscured":false,"type":""})"},
      {R"({"label":"a","value":"b","isObscured":false,"type":3})", R"({"label":"a","value":"b","isObscured":false})"},
      {R"({"type":"iban","value":"DE89","label":"IBAN","isObscured":false})",
       R"({"label":"IBAN","value":"DE89","isObscured":false,"type":"iban"})"},
      {R"({"label":null,"value":12.5,"isObscured":1})", R"({"label":"","value":"12.5","isObscured":false})"},
  };
  // Among the cases, an empty type string survives, while the non-string type 3 is dropped. A null
  // label becomes "", 12.5 becomes "12.5", and the number 1 does not count as true for isObscured.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(CustomFieldData::fromJson(parse(c.stored)).toJson().dump(), c.written);
  }
}

TEST(CustomFieldDataTest, RoundTripKeepsUnknownKeysInOrder) {
  const Json stored = parse(R"({"id":"f1","label":"L","value":"V","meta":{"a":1},"isObscured":true,"type":"pin"})");
  const Json written = CustomFieldData::fromJson(stored).toJson();
  EXPECT_EQ(written.dump(), R"({"id":"f1","meta":{"a":1},"label":"L","value":"V","isObscured":true,"type":"pin"})");
  // The first write moves "meta" ahead of the label; a second pass must then change nothing, so
  // repeated saves do not keep reordering the data.
  EXPECT_EQ(CustomFieldData::fromJson(written).toJson(), written);
}

TEST(CustomFieldDataTest, CreateAndCopyWith) {
  // Without an explicit flag, the format decides whether the value is hidden: a pin is, an iban is
  // not. The explicit false two lines down overrides that.
  EXPECT_TRUE(CustomFieldData::create(FieldFormat::pin, QStringLiteral("PIN"), QStringLiteral("1234")).isObscured);
  EXPECT_FALSE(CustomFieldData::create(FieldFormat::iban, QStringLiteral("IBAN"), QString()).isObscured);
  EXPECT_FALSE(CustomFieldData::create(FieldFormat::pin, QString(), QString(), false).isObscured);

  const CustomFieldData unknown = CustomFieldData::fromJson(parse(R"({"k":1,"label":"a","type":"fancy"})"));
  // Arguments left out, or given as nullopt, keep the current value. No format is passed here, so
  // the stored name "fancy" and the unknown key "k" both survive.
  const CustomFieldData relabelled = unknown.copyWith(true, QStringLiteral("b"));
  EXPECT_EQ(relabelled.toJson().dump(), R"({"k":1,"label":"b","value":"","isObscured":true,"type":"fancy"})");
  // Passing a format replaces the kept type name, so "fancy" gives way to "email".
  const CustomFieldData retyped = unknown.copyWith(false, std::nullopt, std::nullopt, FieldFormat::email);
  EXPECT_EQ(retyped.toJson().dump(), R"({"k":1,"label":"a","value":"","isObscured":false,"type":"email"})");
}

TEST(CustomFieldDataTest, ListFromPayloadKeepsOnlyObjects) {
  // Of the four elements only the object is kept; the string, null and number are skipped without
  // failing the whole list.
  EXPECT_EQ(CustomFieldData::listFromPayload(parse(R"([{"label":"a"},"text",null,3])")).size(), 1);
  // A lone object is not treated as a list of one; anything but an array here yields an empty
  // list, as does the null value below.
  EXPECT_TRUE(CustomFieldData::listFromPayload(parse(R"({"label":"a"})")).isEmpty());
  EXPECT_TRUE(CustomFieldData::listFromPayload(Json()).isEmpty());
}

// When no format is given, it is derived from the type. Both multiline types give the same format,
// so whether the text is hidden has to be read from the type.
TEST(CustomFieldTemplateTest, EffectiveFormat) {
  struct Case {
    FieldType type;
    FieldFormat expected;
  } cases[] = {
      {FieldType::text, FieldFormat::text},           {FieldType::obscured, FieldFormat::password},
      {FieldType::multiline, FieldFormat::multiline}, {FieldType::obscuredMultiline, FieldFormat::multiline},
      {FieldType::number, FieldFormat::number},       {FieldType::email, FieldFormat::email},
      {FieldType::phone, FieldFormat::phone},         {FieldType::url, FieldFormat::url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fieldTypeName(c.type).toStdString());
    EXPECT_EQ((CustomFieldTemplate{QStringLiteral("k"), QStringLiteral("l"), c.type}).effectiveFormat(), c.expected);
  }
  // An explicit format wins over the type: text alone would give text, but here the result is
  // iban.
  const CustomFieldTemplate explicitFormat{QStringLiteral("k"), QStringLiteral("l"), FieldType::text, false,
                                           FieldFormat::iban};
  EXPECT_EQ(explicitFormat.effectiveFormat(), FieldFormat::iban);
}

}  // namespace
}  // namespace kv
