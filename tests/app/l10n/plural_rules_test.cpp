#include "app/l10n/plural_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::l10n {
namespace {

constexpr PluralForms forms(std::initializer_list<PluralForm> list) {
  PluralForms set = 0;
  for (PluralForm f : list) set |= pluralFormBit(f);
  return set;
}

const char* nameOf(PluralForm f) {
  static const char* const kNames[] = {"zero", "one", "two", "few", "many", "other"};
  return kNames[int(f)];
}

TEST(PluralCategoryTest, FollowsTheLanguagesCldrRules) {
  struct Case {
    const char* locale;
    qint64 count;
    PluralForm category;
  };
  const Case cases[] = {
      {"ar", 0, PluralForm::zero},    {"ar", 1, PluralForm::one},     {"ar", 2, PluralForm::two},
      {"ar", 3, PluralForm::few},     {"ar", 11, PluralForm::many},   {"ar", 100, PluralForm::other},
      {"ar", 103, PluralForm::few},   {"ru", 1, PluralForm::one},     {"ru", 2, PluralForm::few},
      {"ru", 5, PluralForm::many},    {"ru", 21, PluralForm::one},    {"ru", 111, PluralForm::many},
      {"fr", 0, PluralForm::one},     {"fr", 1, PluralForm::one},     {"fr", 2, PluralForm::other},
      {"es", 1000000, PluralForm::many}, {"es", 1, PluralForm::one},  {"pt", 0, PluralForm::one},
      {"hi", 0, PluralForm::one},     {"de", 0, PluralForm::other},   {"en", 1, PluralForm::one},
      {"en", 0, PluralForm::other},   {"ja", 1, PluralForm::other},   {"zh", 1, PluralForm::other},
      {"xx", 1, PluralForm::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.count));
    EXPECT_STREQ(nameOf(pluralCategory(QString::fromLatin1(c.locale), c.count)), nameOf(c.category));
  }
}

TEST(ChoosePluralFormTest, ExactCountsFirstThenTheCategoryWithItsFallbacks) {
  using F = PluralForm;
  struct Case {
    const char* what;
    const char* locale;
    PluralForms available;
    PluralForms exact;
    qint64 count;
    PluralForm chosen;
  };
  const PluralForms arFewMany = forms({F::few, F::many, F::other});
  const PluralForms arOneTwo = forms({F::one, F::two, F::other});
  const PluralForms arSix = forms({F::zero, F::one, F::two, F::few, F::many, F::other});
  const PluralForms ruAll = forms({F::one, F::few, F::many, F::other});
  const PluralForms oneOther = forms({F::one, F::other});
  const PluralForms zeroOneOther = forms({F::zero, F::one, F::other});
  const PluralForms zeroOther = forms({F::zero, F::other});
  const PluralForms exactOne = forms({F::one});
  const Case cases[] = {
      // Arabic with only few and many forms: the two category falls to few.
      {"ar few/many", "ar", arFewMany, 0, 1, F::other},
      {"ar few/many", "ar", arFewMany, 0, 2, F::few},
      {"ar few/many", "ar", arFewMany, 0, 3, F::few},
      {"ar few/many", "ar", arFewMany, 0, 11, F::many},
      {"ar few/many", "ar", arFewMany, 0, 100, F::other},
      {"ar few/many", "ar", arFewMany, 0, 103, F::few},
      {"ar few/many", "ar", arFewMany, 0, 0, F::other},
      {"ar one/two", "ar", arOneTwo, 0, 1, F::one},
      {"ar one/two", "ar", arOneTwo, 0, 2, F::two},
      {"ar one/two", "ar", arOneTwo, 0, 11, F::other},
      // Arabic with all six forms.
      {"ar six", "ar", arSix, 0, 0, F::zero},
      {"ar six", "ar", arSix, 0, 1, F::one},
      {"ar six", "ar", arSix, 0, 2, F::two},
      {"ar six", "ar", arSix, 0, 3, F::few},
      {"ar six", "ar", arSix, 0, 10, F::few},
      {"ar six", "ar", arSix, 0, 11, F::many},
      {"ar six", "ar", arSix, 0, 99, F::many},
      {"ar six", "ar", arSix, 0, 100, F::other},
      {"ar six", "ar", arSix, 0, 102, F::other},
      {"ar six", "ar", arSix, 0, 103, F::few},
      {"ru", "ru", ruAll, 0, 1, F::one},
      {"ru", "ru", ruAll, 0, 21, F::one},
      {"ru", "ru", ruAll, 0, 2, F::few},
      {"ru", "ru", ruAll, 0, 22, F::few},
      {"ru", "ru", ruAll, 0, 5, F::many},
      {"ru", "ru", ruAll, 0, 111, F::many},
      // A one form that writes "1" instead of the count serves 1 alone.
      {"ru exact one", "ru", ruAll, exactOne, 21, F::other},
      {"ru exact one", "ru", ruAll, exactOne, 1, F::one},
      {"fr one shows count", "fr", oneOther, 0, 0, F::one},
      {"fr exact one", "fr", oneOther, exactOne, 0, F::other},
      {"fr", "fr", oneOther, exactOne, 1, F::one},
      {"es million", "es", oneOther, 0, 1000000, F::other},
      {"en zero form", "en", zeroOneOther, forms({F::zero, F::one}), 0, F::zero},
      {"en no one form", "en", zeroOther, forms({F::zero}), 1, F::other},
      {"ja zero form", "ja", zeroOther, forms({F::zero}), 0, F::zero},
      {"no rules", "xx", forms({F::zero, F::one, F::two, F::other}), 0, 0, F::zero},
      {"no rules", "xx", forms({F::zero, F::one, F::two, F::other}), 0, 2, F::two},
      {"no rules", "xx", forms({F::zero, F::one, F::two, F::other}), 0, 3, F::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.count));
    EXPECT_STREQ(nameOf(choosePluralForm(QString::fromLatin1(c.locale), c.count, c.available, c.exact)),
                 nameOf(c.chosen));
  }
}

// Every language at the counts its texts meet most, by the rule each language's texts are written for: ar six
// categories; bn, fr, hi and pt put 0 and 1 in one; de, en, es, tr and ur only 1; ru one for 1 and 21, few for 2,
// many for 0, 11 and 100; ja and zh always other. With every form of the language given, the category's form is
// the one chosen; with only one and other, every category but one falls to other.
TEST(ChoosePluralFormTest, EveryLanguageAtZeroOneTwoElevenTwentyOneAndAHundred) {
  using F = PluralForm;
  const qint64 counts[] = {0, 1, 2, 11, 21, 100};
  struct Row {
    const char* locale;
    PluralForm expected[6];
  };
  const Row rows[] = {
      {"ar", {F::zero, F::one, F::two, F::many, F::many, F::other}},
      {"bn", {F::one, F::one, F::other, F::other, F::other, F::other}},
      {"de", {F::other, F::one, F::other, F::other, F::other, F::other}},
      {"en", {F::other, F::one, F::other, F::other, F::other, F::other}},
      {"es", {F::other, F::one, F::other, F::other, F::other, F::other}},
      {"fr", {F::one, F::one, F::other, F::other, F::other, F::other}},
      {"hi", {F::one, F::one, F::other, F::other, F::other, F::other}},
      {"ja", {F::other, F::other, F::other, F::other, F::other, F::other}},
      {"pt", {F::one, F::one, F::other, F::other, F::other, F::other}},
      {"ru", {F::many, F::one, F::few, F::many, F::one, F::many}},
      {"tr", {F::other, F::one, F::other, F::other, F::other, F::other}},
      {"ur", {F::other, F::one, F::other, F::other, F::other, F::other}},
      {"zh", {F::other, F::other, F::other, F::other, F::other, F::other}},
  };
  // The exact zero, one and two forms are left out, so that only the category decides.
  const PluralForms categoryForms = forms({F::few, F::many, F::other});
  for (const Row& r : rows) {
    const QString locale = QString::fromLatin1(r.locale);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string(r.locale) + " " + std::to_string(counts[i]));
      EXPECT_STREQ(nameOf(pluralCategory(locale, counts[i])), nameOf(r.expected[i]));
      // The forms the language writes: Arabic all six, Japanese and Chinese other alone (besides a few zero
      // forms), the others one, few, many and other.
      const bool cjk = r.locale == std::string("ja") || r.locale == std::string("zh");
      const PluralForms all = r.locale == std::string("ar")
                                  ? forms({F::zero, F::one, F::two, F::few, F::many, F::other})
                                  : (cjk ? forms({F::other}) : forms({F::one, F::few, F::many, F::other}));
      EXPECT_STREQ(nameOf(choosePluralForm(locale, counts[i], all, 0)), nameOf(r.expected[i]));
      if (!cjk) {
        const PluralForm oneOrOther = r.expected[i] == F::one ? F::one : F::other;
        EXPECT_STREQ(nameOf(choosePluralForm(locale, counts[i], forms({F::one, F::other}), 0)), nameOf(oneOrOther));
      }
      if (counts[i] > 2) {
        const bool fewOrMany = r.expected[i] == F::few || r.expected[i] == F::many;
        EXPECT_STREQ(nameOf(choosePluralForm(locale, counts[i], categoryForms, 0)),
                     nameOf(fewOrMany ? r.expected[i] : F::other));
      }
    }
  }
}

TEST(CountDigitOfOneFormTest, FindsTheOneNumberOneInAnyScript) {
  struct Case {
    const char* form;
    qsizetype at;
  };
  const Case cases[] = {
      {"1 आइटम ट्रैश में भेजा गया", 0},
      {"फ़ाइल में 1 पंक्ति", 10},
      {"১টি আইটেম", 0},                       // Bengali digit one
      {"Используется в 1 записи", 15},
      {"عنصر واحد", -1},                      // the number as a word: the form serves 1 alone
      {"1 von 1 Eintrag", -1},                // two ones: which of them is the count is not known
      {"10 Einträge", -1},
      {"TPM 1.2 oder 2,1", -1},
      {"Version 2.1", -1},
      {"1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(countDigitOfOneForm(QString::fromUtf8(c.form)), c.at);
  }
}

}  // namespace
}  // namespace kv::l10n
