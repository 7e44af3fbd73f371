/*
 * Checks the country table and the lookups built on it: recognising free text, localised names,
 * sorting, searching and calling-code suggestions. Lookups hand out pointers to table records,
 * null when nothing matches. Comparison ignores case and accents, and fold shows exactly how,
 * which the sort test then uses as its yardstick. A last, separate test covers the recogniser for
 * Wi-Fi security descriptions.
 */
#include "app/models/field_format/countries.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <set>

namespace kv {
namespace {

// Maps a null record to "none", so misses and hits can share one table of expected codes.
QString codeOf(const CountryRecord* record) { return record ? record->code : QStringLiteral("none"); }

TEST(Countries, TableHasEveryCodeWithAllNames) {
  const std::vector<CountryRecord>& all = Countries::all();
  ASSERT_EQ(all.size(), 250u);
  std::set<QString> codes;
  int withoutDialCode = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].code.toStdString());
    EXPECT_EQ(all[i].code.size(), 2);
    // Strictly less, so this rules out duplicate codes as well as a wrong order.
    if (i > 0) {
      EXPECT_LT(all[i - 1].code, all[i].code);
    }
    codes.insert(all[i].code);
    // A dial code is optional, so callers must be ready for a record without one.
    if (!all[i].dialCode) ++withoutDialCode;
    for (const QString& name : all[i].names) EXPECT_FALSE(name.isEmpty());
  }
  EXPECT_EQ(codes.size(), 250u);
  EXPECT_EQ(withoutDialCode, 6);
  EXPECT_TRUE(codes.count(QStringLiteral("XK")));
}

TEST(Countries, UsesTheVaultsOwnSpellingOverTheLocaleData) {
  const CountryRecord* tr = Countries::recognize(u"TR");
  // ASSERT, not EXPECT: the next lines dereference the pointer, so a miss has to end the test
  // here.
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->nameIn(u"en"), QStringLiteral("Türkiye"));
  EXPECT_EQ(tr->nameIn(u"de"), QStringLiteral("Türkei"));
  const CountryRecord* ae = Countries::recognize(u"AE");
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->nameIn(u"ru"), QStringLiteral("ОАЭ"));
  const CountryRecord* us = Countries::recognize(u"us");
  ASSERT_NE(us, nullptr);
  EXPECT_EQ(us->nameIn(u"ur"), QStringLiteral("ریاست ہائے متحدہ امریکہ"));
  EXPECT_EQ(us->nameIn(u"ja"), QStringLiteral("アメリカ合衆国"));
  EXPECT_EQ(us->nameIn(u"it"), QStringLiteral("United States"));  // outside the 13: English
  EXPECT_EQ(us->toString(), QStringLiteral("CountryRecord(US)"));
  EXPECT_EQ(us->dialCode, QStringLiteral("1"));
  // The area digits belong to the stored code, which keeps AG apart from the plain 1 of US.
  EXPECT_EQ(Countries::recognize(u"AG")->dialCode, QStringLiteral("1268"));
}

TEST(Countries, RecognisesCodesAndNamesInEveryLanguage) {
  // The language of the text is not given: French, Turkish and Japanese names all lead to DE.
  // Missing accents are forgiven ("turkiye", "Turkei"), but a two-letter text that is no known
  // code stays unmatched.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"de", "DE"},      {u"DE", "DE"},      {u" De ", "DE"},   {u"Deutschland", "DE"}, {u"ALLEMAGNE", "DE"},
      {u"germany", "DE"}, {u"Almanya", "DE"}, {u"ドイツ", "DE"}, {u"turkiye", "TR"},     {u"TÜRKİYE", "TR"},
      {u"Turkei", "TR"},  {u"Kosovo", "XK"},  {u"xx", "none"},   {u"", "none"},          {u"Narnia", "none"},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(QString::fromUtf16(text).toStdString());
    EXPECT_EQ(codeOf(Countries::recognize(text)), QString::fromLatin1(code));
  }
  EXPECT_EQ(Countries::displayName(u"DE", u"fr"), QStringLiteral("Allemagne"));
  // Text that names no known country comes back as it is, so a free-form value can still be shown.
  EXPECT_EQ(Countries::displayName(u"Narnia", u"fr"), QStringLiteral("Narnia"));
}

TEST(Countries, FoldsAccentsCaseAndTheDotAbove) {
  // ß becomes a single s, not ss. Letters such as ı, Đ and Ł have no Unicode decomposition, so
  // stripping combining marks alone would leave them unchanged; they need a mapping of their own.
  EXPECT_EQ(Countries::fold(u"  Straße "), QStringLiteral("strase"));
  EXPECT_EQ(Countries::fold(u"İstanbul"), QStringLiteral("istanbul"));
  EXPECT_EQ(Countries::fold(u"ıĐÇ"), QStringLiteral("idc"));
  EXPECT_EQ(Countries::fold(u"Łódź"), QStringLiteral("lodz"));
  EXPECT_EQ(Countries::fold(u"Россия"), QStringLiteral("россия"));
}

TEST(Countries, SortsByFoldedNameInTheLanguage) {
  for (const char16_t* language : {u"en", u"de", u"ja", u"tr"}) {
    SCOPED_TRACE(QString::fromUtf16(language).toStdString());
    const std::vector<const CountryRecord*> sorted = Countries::sortedFor(language);
    ASSERT_EQ(sorted.size(), 250u);
    for (size_t i = 1; i < sorted.size(); ++i) {
      // Equal neighbours are allowed, because two names may fold to the same text.
      EXPECT_LE(Countries::fold(sorted[i - 1]->nameIn(language)),
                Countries::fold(sorted[i]->nameIn(language)));
    }
  }
  // Ä folds to a, so Österreich sorts among the o names in German, not after z.
  const std::vector<const CountryRecord*> de = Countries::sortedFor(u"de");
  // Position of a code in the German order. An absent code yields 250, the end, rather than a
  // failure.
  const auto index = [&](const char* code) {
    return std::find_if(de.begin(), de.end(),
                        [&](const CountryRecord* r) { return r->code == QLatin1String(code); }) -
           de.begin();
  };
  EXPECT_LT(index("AT"), index("PA"));  // Österreich before Panama
  EXPECT_GT(index("AT"), index("OM"));  // after Oman
}

TEST(Countries, SearchesByNameCodeAndCallingCode) {
  const auto codes = [](QStringView query, QStringView language) {
    QStringList out;
    for (const CountryRecord* r : Countries::search(query, language)) out.append(r->code);
    return out;
  };
  for (const char16_t* query : {u"+90", u"90", u"tr", u"turk", u"TÜRK"}) {
    SCOPED_TRACE(QString::fromUtf16(query).toStdString());
    EXPECT_TRUE(codes(query, u"en").contains(QStringLiteral("TR")));
  }
  EXPECT_TRUE(codes(u"9", u"en").contains(QStringLiteral("TR")));
  // DE has calling code 49: a 9 further inside does not count, only a match from the start.
  EXPECT_FALSE(codes(u"9", u"en").contains(QStringLiteral("DE")));
  // An empty query means no filter, whereas the lone "+" below matches nothing.
  EXPECT_EQ(codes(u"", u"en").size(), 250);
  EXPECT_TRUE(
      codes(u"Germany", u"fr").contains(QStringLiteral("DE")));  // English names match in every language
  EXPECT_TRUE(codes(u"allem", u"fr").contains(QStringLiteral("DE")));
  // Unlike recognize, search does not consult French names when the language is English.
  EXPECT_FALSE(codes(u"allem", u"en").contains(QStringLiteral("DE")));
  EXPECT_TRUE(codes(u"+", u"en").isEmpty());
  EXPECT_EQ(codes(u"+1268", u"en"), QStringList{QStringLiteral("AG")});
}

TEST(Countries, SuggestsADialPrefix) {
  // A recognised region decides over the language. The unknown "zz" falls back to the language, so
  // en gives +1, but AQ is recognised and has no calling code, so the answer is nullopt with no
  // fallback. A language without a default of its own, such as it, gives nullopt too.
  EXPECT_EQ(Countries::suggestedDialPrefix(u"de", std::nullopt), QStringLiteral("+49"));
  EXPECT_EQ(Countries::suggestedDialPrefix(u"en", u"GB"), QStringLiteral("+44"));
  EXPECT_EQ(Countries::suggestedDialPrefix(u"en", u"gb"), QStringLiteral("+44"));
  EXPECT_EQ(Countries::suggestedDialPrefix(u"en", u"zz"), QStringLiteral("+1"));
  EXPECT_EQ(Countries::suggestedDialPrefix(u"en", u"AQ"), std::nullopt);
  EXPECT_EQ(Countries::suggestedDialPrefix(u"it", std::nullopt), std::nullopt);
  EXPECT_EQ(Countries::suggestedDialPrefix(u"pt", std::nullopt), QStringLiteral("+55"));
  EXPECT_EQ(Countries::suggestedDialPrefix(u"ur", std::nullopt), QStringLiteral("+92"));
}

TEST(WifiSecurity, RecognisesFreeText) {
  // If several standards are named, the newest wins: "WPA2/WPA3 Personal" is wpa3. A bare "WPA"
  // does not say which version and stays unrecognised. "WEP 128" matches but "my wep key" does
  // not, so the word is not searched for in the middle of a text. Words for an open network are
  // known in several languages.
  const std::pair<const char16_t*, std::optional<WifiSecurity>> cases[] = {
      {u"WPA2/WPA3 Personal", WifiSecurity::wpa3},
      {u"wpa-2", WifiSecurity::wpa2},
      {u"WPA2_Enterprise", WifiSecurity::wpa2},
      {u"WEP 128", WifiSecurity::wep},
      {u"Open", WifiSecurity::none},
      {u"Açık", WifiSecurity::none},
      {u"нет", WifiSecurity::none},
      {u"no pass", WifiSecurity::none},
      {u" Şifresiz ", WifiSecurity::none},
      {u"WPA", std::nullopt},
      {u"my wep key", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& [text, security] : cases) {
    EXPECT_EQ(recognizeWifiSecurity(text), security) << QString::fromUtf16(text).toStdString();
  }
}

}  // namespace
}  // namespace kv
