#include "app/models/field_format/field_input_formatter.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using F = FieldFormat;

TextEditValue at(const QString& text, int caret) { return TextEditValue::collapsed(text, caret); }

// Types one character at the caret, as the input widget reports it.
TextEditValue typed(const TextEditValue& old, QChar c) {
  const int caret = old.selectionExtent;
  return at(old.text.left(caret) + c + old.text.mid(caret), caret + 1);
}

TEST(FieldInputFormatter, GroupsACardNumberWhileTyping) {
  const FieldInputFormatter card(F::cardNumber);
  const TextEditValue fifth = card.formatEdit(at(u"1234"_qs, 4), at(u"12345"_qs, 5));
  EXPECT_EQ(fifth, at(u"1234 5"_qs, 6));

  // A digit typed in the middle keeps the caret behind it.
  const TextEditValue before = at(u"1234 5678"_qs, 2);
  EXPECT_EQ(card.formatEdit(before, typed(before, u'9')), at(u"1293 4567 8"_qs, 3));

  // Deleting the blank formats back, with the caret after the fourth digit.
  EXPECT_EQ(card.formatEdit(at(u"1234 5678"_qs, 5), at(u"12345678"_qs, 4)), at(u"1234 5678"_qs, 4));

  // A paste goes through the paste form and leaves the caret at the end.
  EXPECT_EQ(card.formatEdit(at(QString(), 0), at(u"4111111111111111"_qs, 16)),
            at(u"4111 1111 1111 1111"_qs, 19));
}

TEST(FieldInputFormatter, TypesAnExpiryAndADate) {
  const FieldInputFormatter expiry(F::cardExpiry);
  TextEditValue value = at(QString(), 0);
  value = expiry.formatEdit(value, typed(value, u'1'));
  EXPECT_EQ(value, at(u"1"_qs, 1));
  value = expiry.formatEdit(value, typed(value, u'3'));
  EXPECT_EQ(value, at(u"01/3"_qs, 4));

  const FieldInputFormatter date(F::date, QStringLiteral("de"));
  value = at(QString(), 0);
  for (QChar c : u"0503"_qs) value = date.formatEdit(value, typed(value, c));
  EXPECT_EQ(value, at(u"05.03"_qs, 5));
}

TEST(FieldInputFormatter, LeavesCompositionAndPassThroughKindsAlone) {
  const FieldInputFormatter card(F::cardNumber);
  const TextEditValue composing{u"12345"_qs, 5, 5, 4, 5};
  EXPECT_EQ(card.formatEdit(at(u"1234"_qs, 4), composing), composing);

  const FieldInputFormatter text(F::text);
  const TextEditValue raw{u"  a  b "_qs, 1, 3, -1, -1};
  EXPECT_EQ(text.formatEdit(at(QString(), 0), raw), raw);
  for (FieldFormat kind : field_format::kAll) {
    const bool passThrough = kind == F::text || kind == F::multiline || kind == F::password ||
                             kind == F::number || kind == F::email || kind == F::url ||
                             kind == F::wifiSecurity || kind == F::country;
    EXPECT_EQ(FieldInputFormatter::isPassThrough(kind), passThrough) << typeName(kind).toStdString();
  }
}

TEST(FieldInputFormatter, UnchangedResultKeepsTheWidgetsSelection) {
  const FieldInputFormatter pin(F::pin);
  const TextEditValue selected{u"1234"_qs, 1, 3, -1, -1};
  EXPECT_EQ(pin.formatEdit(at(u"123"_qs, 3), selected), selected);
  // An invalid selection counts as a caret at the end.
  const TextEditValue lost{u"12a"_qs, -1, -1, -1, -1};
  EXPECT_EQ(FieldInputFormatter(F::phone).formatEdit(at(u"12"_qs, 2), lost), at(u"12"_qs, 2));
}

TEST(FieldInputFormatter, MapsTheCaretBySignificantCharacters) {
  const auto digit = [](QChar c) { return c.isDigit(); };
  EXPECT_EQ(FieldInputFormatter::mapCursor(u"12 34", 3, u"1234", digit), 2);
  EXPECT_EQ(FieldInputFormatter::mapCursor(u" -12", 2, u"12", digit), 0);
  EXPECT_EQ(FieldInputFormatter::mapCursor(u"1234", 99, u"12", digit), 2);  // fewer in the result
  EXPECT_EQ(FieldInputFormatter::mapCursor(u"1234", -5, u"1234", digit), 0);

  // IBAN letters count; phone and TOTP count everything but blanks.
  const FieldInputFormatter iban(F::iban);
  const TextEditValue ibanBefore = at(u"DE89 3704"_qs, 2);
  EXPECT_EQ(iban.formatEdit(ibanBefore, typed(ibanBefore, u'x')), at(u"DEX8 9370 4"_qs, 3));
  const FieldInputFormatter phone(F::phone);
  const TextEditValue phoneBefore = at(u"+1 (55)"_qs, 4);
  EXPECT_EQ(phone.formatEdit(phoneBefore, typed(phoneBefore, u'a')), at(u"+1 (55)"_qs, 5));
}

}  // namespace
}  // namespace kv
