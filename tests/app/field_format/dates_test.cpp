/*
 * Covers the text forms of calendar dates and card expiries: parsing, storing, displaying and
 * reformatting while the user types. A DateStyle, chosen by language, gives the order of the parts
 * and the separator; stored dates are ISO and independent of it. Text that cannot be parsed is
 * kept, only trimmed, so no input is lost. Checks against the current time take it as an argument,
 * which keeps the tests independent of the real clock.
 */
#include "app/models/field_format/card_expiry.h"
#include "app/models/field_format/field_date.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv {
namespace {

// These are built during static initialisation, before main runs, so forLanguage has to work
// without an application object.
const DateStyle kEn = DateStyle::forLanguage(u"en");
const DateStyle kDe = DateStyle::forLanguage(u"de");
const DateStyle kJa = DateStyle::forLanguage(u"ja");
const DateStyle kFr = DateStyle::forLanguage(u"fr");

// Wraps an expected date. Impossible parts would give a filled optional with an invalid QDate, not
// nullopt, so rows that expect a refusal must say nullopt themselves.
std::optional<QDate> d(int y, int m, int day) { return QDate(y, m, day); }

TEST(DateStyle, FollowsTheLanguage) {
  EXPECT_EQ(DateStyle::forLanguage(u"en"), (DateStyle{DateOrder::mdy, QStringLiteral("/")}));
  for (const char16_t* code : {u"tr", u"de", u"ru"}) {
    EXPECT_EQ(DateStyle::forLanguage(code), (DateStyle{DateOrder::dmy, QStringLiteral(".")}));
  }
  for (const char16_t* code : {u"ja", u"zh"}) {
    EXPECT_EQ(DateStyle::forLanguage(code), (DateStyle{DateOrder::ymd, QStringLiteral("/")}));
  }
  // Unknown and empty language codes get the same style as fr, so there is always a usable one.
  for (const char16_t* code : {u"fr", u"ar", u"pt", u"xx", u""}) {
    EXPECT_EQ(DateStyle::forLanguage(code), (DateStyle{DateOrder::dmy, QStringLiteral("/")}));
  }
}

TEST(FieldDate, ParsesInputInTheUsersStyle) {
  struct Case {
    const char16_t* text;
    DateStyle style;
    std::optional<QDate> date;
  };
  // The style decides the order, not the separator: "03/05/2026" is 5 March in en but 3 May in de.
  // A year-first date with separators is understood in every style here. Eight bare digits are
  // split strictly by the style, so 20260305 works for ja but gives month 20 in en. Years need
  // four digits; 1900 is accepted, 1899 and 2200 are not.
  const Case cases[] = {
      {u"03/05/2026", kEn, d(2026, 3, 5)},  {u"03.05.2026", kDe, d(2026, 5, 3)},
      {u"03/05/2026", kDe, d(2026, 5, 3)},  {u" 5.3.2026 ", kDe, d(2026, 3, 5)},
      {u"2026/03/05", kJa, d(2026, 3, 5)},  {u"03/05/2026", kJa, std::nullopt},  // the year must come first
      {u"2026-3-5", kEn, d(2026, 3, 5)},    {u"2026-3-5", kDe, d(2026, 3, 5)},
      {u"2026-3-5", kJa, d(2026, 3, 5)},    {u"20260305", kJa, d(2026, 3, 5)},
      {u"20260305", kEn, std::nullopt},  // month 20
      {u"05032026", kDe, d(2026, 3, 5)},    {u"05 03 2026", kFr, d(2026, 3, 5)},
      {u"05/03/26", kFr, std::nullopt},  // two-digit year
      {u"31.04.2026", kDe, std::nullopt},   {u"29.02.2025", kDe, std::nullopt},
      {u"29.02.2028", kDe, d(2028, 2, 29)}, {u"01.01.1899", kDe, std::nullopt},
      {u"01.01.2200", kDe, std::nullopt},   {u"01.01.1900", kDe, d(1900, 1, 1)},
      {u"00.01.2026", kDe, std::nullopt},   {u"", kEn, std::nullopt},
      {u"next week", kEn, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    EXPECT_EQ(FieldDate::parseInput(c.text, c.style), c.date);
  }
}

TEST(FieldDate, ParsesOnlyUnambiguousForms) {
  struct Case {
    const char16_t* text;
    std::optional<QDate> date;
  };
  // No style is given, so the text itself must settle the order. A leading four-digit year does,
  // and so does a part above 12: 13/05 and 05/13 are both 13 May. Dots mean day first.
  // "05-05-2026" reads the same either way, while "03/05/2026" has two readings and is refused, as
  // are bare digits.
  const Case cases[] = {
      {u"2026-03-05", d(2026, 3, 5)}, {u"2026/3/5", d(2026, 3, 5)},    {u"2026.03.05", d(2026, 3, 5)},
      {u"05.03.2026", d(2026, 3, 5)}, {u"13/05/2026", d(2026, 5, 13)}, {u"05/13/2026", d(2026, 5, 13)},
      {u"05-05-2026", d(2026, 5, 5)}, {u"03/05/2026", std::nullopt},   {u"13/13/2026", std::nullopt},
      {u"29/02/2025", std::nullopt},  {u"20260305", std::nullopt},     {u"2026-02-30", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    EXPECT_EQ(FieldDate::parseUnambiguous(c.text), c.date);
  }
}

TEST(FieldDate, StoresDisplaysAndTypes) {
  EXPECT_EQ(FieldDate::toStorage(u" 5.3.2026 ", kDe), QStringLiteral("2026-03-05"));
  EXPECT_EQ(FieldDate::toStorage(u"13/05/2026", kEn), QStringLiteral("2026-05-13"));  // unambiguous fallback
  EXPECT_EQ(FieldDate::toStorage(u" next week ", kEn), QStringLiteral("next week"));
  EXPECT_EQ(FieldDate::display(u"2026-03-05", kEn), QStringLiteral("03/05/2026"));
  EXPECT_EQ(FieldDate::display(u"2026-03-05", kDe), QStringLiteral("05.03.2026"));
  EXPECT_EQ(FieldDate::display(u"2026-03-05", kJa), QStringLiteral("2026/03/05"));
  EXPECT_EQ(FieldDate::display(u"03/05/2026", kEn), QStringLiteral("03/05/2026"));  // ambiguous: unchanged
  // Dots mean day first even in the en style, so this is 3 May, written month first as 05/03/2026.
  // The bare digits on the next line follow the style and stay 5 March.
  EXPECT_EQ(FieldDate::normalizeInput(u"3.5.2026", kEn), QStringLiteral("05/03/2026"));
  EXPECT_EQ(FieldDate::normalizeInput(u"03052026", kEn), QStringLiteral("03/05/2026"));
  EXPECT_EQ(FieldDate::normalizeInput(u" soon ", kEn), QStringLiteral("soon"));
  EXPECT_EQ(FieldDate::toIso(QDate(1999, 1, 2)), QStringLiteral("1999-01-02"));

  struct Typing {
    const char16_t* text;
    DateStyle style;
    const char16_t* typed;
  };
  // Only digits count, at most eight, so the 9 after "05032026x" is dropped. A separator appears
  // once the next part has a digit: "05." goes back to "05", which lets the user delete past it.
  // In ja the first part takes four digits, so "20260" becomes "2026/0".
  const Typing typing[] = {
      {u"0503", kDe, u"05.03"},  {u"05032026x9", kDe, u"05.03.2026"},
      {u"2026", kJa, u"2026"},   {u"20260", kJa, u"2026/0"},
      {u"0", kEn, u"0"},         {u"05.", kDe, u"05"},
      {u"a1b2c3", kEn, u"12/3"}, {u"", kEn, u""},
  };
  for (const Typing& t : typing) {
    SCOPED_TRACE(QString::fromUtf16(t.text).toStdString());
    EXPECT_EQ(FieldDate::formatTyping(t.text, t.style), QString::fromUtf16(t.typed));
  }
}

TEST(FieldDate, TodayHasNotPassed) {
  // One second before midnight: the comparison is by calendar day, so a date lasts through its
  // whole day.
  const QDateTime now(QDate(2026, 3, 5), QTime(23, 59, 59));
  EXPECT_TRUE(FieldDate::hasPassed(QDate(2026, 3, 4), now));
  EXPECT_FALSE(FieldDate::hasPassed(QDate(2026, 3, 5), now));
  EXPECT_FALSE(FieldDate::hasPassed(QDate(2026, 3, 6), now));
}

TEST(CardExpiry, ParsesTheUsualForms) {
  const std::optional<CardExpiry> may2026 = CardExpiry{5, 2026};
  struct Case {
    const char16_t* text;
    std::optional<CardExpiry> expiry;
  };
  // Years below 100 get 2000 added, even when written "0026", so 99 means 2099; 1999 must be
  // written in full. One-digit and three-digit years are refused. Without a separator, four digits
  // are read as month and short year, six as month and full year.
  const Case cases[] = {
      {u"05/26", may2026},
      {u"5/26", may2026},
      {u"05 / 2026", may2026},
      {u"05-26", may2026},
      {u"05.26", may2026},
      {u"05 26", may2026},
      {u"0526", may2026},
      {u"052026", may2026},
      {u"2026-05", may2026},
      {u"2026 / 5", may2026},
      {u"  05 \t/  26 ", may2026},
      {u"05/0026", may2026},
      {u"01/1999", CardExpiry{1, 1999}},
      {u"12/99", CardExpiry{12, 2099}},
      {u"13/26", std::nullopt},
      {u"00/26", std::nullopt},
      {u"05/2", std::nullopt},
      {u"5/260", std::nullopt},
      {u"", std::nullopt},
      {u"May 2026", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    EXPECT_EQ(CardExpiry::tryParse(c.text), c.expiry);
  }
  // Over-long texts are refused before any matching.
  EXPECT_EQ(CardExpiry::tryParse(QString(70, u' ') + QStringLiteral("05/26")), std::nullopt);
  // Wide gaps are fine in themselves; it is the total of 75 characters above that is refused.
  EXPECT_EQ(CardExpiry::tryParse(u"05        /        26"), may2026);
}

TEST(CardExpiry, StoresAndHidesTheValue) {
  EXPECT_EQ(CardExpiry::toStorage({5, 2026}), QStringLiteral("05/26"));
  // Storage keeps two year digits, so 1999 and 2099 share the same stored form.
  EXPECT_EQ(CardExpiry::toStorage({1, 1999}), QStringLiteral("01/99"));
  EXPECT_EQ(CardExpiry::normalize(u" 5 / 2026 "), QStringLiteral("05/26"));
  EXPECT_EQ(CardExpiry::normalize(u" 13/26 "), QStringLiteral("13/26"));
  // The text form masks both parts, so printing an expiry does not reveal it.
  EXPECT_EQ((CardExpiry{5, 2026}).toString(), QStringLiteral("CardExpiry(**/**)"));
}

TEST(CardExpiry, FormatsWhileTyping) {
  struct Case {
    const char16_t* text;
    const char16_t* typed;
  };
  // A first digit above 1 cannot start a two-digit month, so 5 becomes 05 at once, while 1 waits
  // for more. 13 is no month and splits into 01 and a year starting with 3; "13/99" therefore ends
  // as 01/39. A year that starts with 20 may grow to four digits: 05202 shows 05/202, and the next
  // digit shortens it to 05/26. Other years are cut after two.
  const Case cases[] = {
      {u"", u""},
      {u"x", u""},
      {u"1", u"1"},
      {u"5", u"05"},
      {u"13", u"01/3"},
      {u"12", u"12"},
      {u"052", u"05/2"},
      {u"0526", u"05/26"},
      {u"05202", u"05/202"},
      {u"052026", u"05/26"},
      {u"13/99", u"01/39"},
      {u"05/2612", u"05/26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    EXPECT_EQ(CardExpiry::formatTyping(c.text), QString::fromUtf16(c.typed));
  }
}

TEST(CardExpiry, ExpiresAfterTheLastDayOfItsMonth) {
  const CardExpiry may{5, 2026};
  // The card stays good through the last millisecond of its month. The December case below checks
  // the step into the next year.
  EXPECT_FALSE(CardExpiry::isExpired(may, QDateTime(QDate(2026, 5, 31), QTime(23, 59, 59, 999))));
  EXPECT_FALSE(CardExpiry::isExpired(may, QDateTime(QDate(2026, 5, 1), QTime(0, 0))));
  EXPECT_TRUE(CardExpiry::isExpired(may, QDateTime(QDate(2026, 6, 1), QTime(0, 0))));
  const CardExpiry december{12, 2026};
  EXPECT_FALSE(CardExpiry::isExpired(december, QDateTime(QDate(2026, 12, 31), QTime(23, 0))));
  EXPECT_TRUE(CardExpiry::isExpired(december, QDateTime(QDate(2027, 1, 1), QTime(0, 0))));
}

TEST(CardExpiry, FindsTheLeadingMonth) {
  EXPECT_EQ(CardExpiry::leadingMonth(u"05/2"), 5);
  // The month is not range-checked, so a caller can tell a wrong month (13) from a text with no
  // readable month (nullopt). Five bare digits fit no expiry layout and give nullopt.
  EXPECT_EQ(CardExpiry::leadingMonth(u"13"), 13);
  EXPECT_EQ(CardExpiry::leadingMonth(u"1399"), 13);
  EXPECT_EQ(CardExpiry::leadingMonth(u"139999"), 13);
  EXPECT_EQ(CardExpiry::leadingMonth(u"abc"), std::nullopt);
  EXPECT_EQ(CardExpiry::leadingMonth(u"12345"), std::nullopt);
}

}  // namespace
}  // namespace kv
