/*
 * Chooses which wording of a plural message fits a count. A locale name leads to an ICU rule set,
 * the rule set to a keyword and the keyword to a PluralForm, which choosePluralForm then
 * reconciles with the forms the message really has. The rule cache is the only changing state and
 * is guarded by a mutex. countDigitOfOneForm stands apart from this path: it scans one written
 * form for a lone digit one.
 */
#include "app/l10n/plural_rules.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace kv::l10n {

namespace {

// A keyword outside the table ends as other, the one category that CLDR defines for every
// language.
PluralForm formOfKeyword(const icu::UnicodeString& keyword) {
  static const struct {
    const char* name;
    PluralForm form;
  } kKeywords[] = {{"zero", PluralForm::zero}, {"one", PluralForm::one}, {"two", PluralForm::two},
                   {"few", PluralForm::few},   {"many", PluralForm::many}};
  for (const auto& k : kKeywords) {
    if (keyword == icu::UnicodeString(k.name, -1, US_INV)) return k.form;
  }
  return PluralForm::other;
}

// ICU's rules are immutable once built; one per language is kept for the life of the process.
const icu::PluralRules* rulesFor(const QString& localeName) {
  static std::mutex mutex;
  static std::map<QString, std::unique_ptr<icu::PluralRules>> cache;
  // Held through search, construction and insertion, so two threads asking for a new language
  // cannot both build it. The returned pointer stays valid after unlocking because entries are
  // never erased or replaced.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(localeName);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(
      icu::PluralRules::forLocale(icu::Locale(localeName.toLatin1().constData()), status));
  // The failure is cached as a null entry, so a rejected language is not tried again;
  // pluralCategory turns that null into other.
  if (U_FAILURE(status)) rules.reset();
  return cache.emplace(localeName, std::move(rules)).first->second.get();
}

bool has(PluralForms set, PluralForm form) { return (set & pluralFormBit(form)) != 0; }

}  // namespace

PluralForm pluralCategory(const QString& localeName, qint64 count) {
  const icu::PluralRules* rules = rulesFor(localeName);
  if (rules == nullptr) return PluralForm::other;
  return formOfKeyword(rules->select(static_cast<double>(count)));
}

PluralForm choosePluralForm(PluralForm category, qint64 count, PluralForms available, PluralForms exact) {
  // These three tests use available, not usable: a form that spells out its number is right for
  // that very number, whatever the category.
  if (count == 0 && has(available, PluralForm::zero)) return PluralForm::zero;
  if (count == 1 && has(available, PluralForm::one)) return PluralForm::one;
  if (count == 2 && has(available, PluralForm::two)) return PluralForm::two;
  // If one is in both sets, Russian 21 (category one) finds no usable one form and gets other,
  // while 1 has already returned above.
  const PluralForms usable = available & PluralForms(~exact);
  switch (category) {
    case PluralForm::two:
      if (has(usable, PluralForm::two)) return PluralForm::two;
      if (has(usable, PluralForm::few)) return PluralForm::few;
      return PluralForm::other;
    case PluralForm::zero:
    case PluralForm::one:
    case PluralForm::few:
    case PluralForm::many:
      return has(usable, category) ? category : PluralForm::other;
    case PluralForm::other:
      break;
  }
  return PluralForm::other;
}

PluralForm choosePluralForm(const QString& localeName, qint64 count, PluralForms available, PluralForms exact) {
  return choosePluralForm(pluralCategory(localeName, count), count, available, exact);
}

qsizetype countDigitOfOneForm(QStringView form) {
  // The digit one of ASCII, Arabic-Indic, Extended Arabic-Indic (Urdu), Devanagari and Bengali.
  const auto isOne = [](QChar c) {
    const char16_t u = c.unicode();
    return u == u'1' || u == u'\u0661' || u == u'\u06F1' || u == u'\u0967' || u == u'\u09E7';
  };
  // A digit beside another digit, or beside a decimal separator that joins it to one ("1.2", "10", "2,1"), is part
  // of another number.
  const auto digitAt = [&form](qsizetype at) { return at >= 0 && at < form.size() && form[at].isDigit(); };
  const auto separatorAt = [&form](qsizetype at) {
    return at >= 0 && at < form.size() && (form[at] == u'.' || form[at] == u',');
  };
  qsizetype found = -1;
  for (qsizetype i = 0; i < form.size(); ++i) {
    if (!isOne(form[i])) continue;
    if (digitAt(i - 1) || (separatorAt(i - 1) && digitAt(i - 2))) continue;
    // In "1.2" the dot at index 1 and the digit at index 2 rule out the 1; in "1." the dot joins
    // nothing, so the 1 counts.
    if (digitAt(i + 1) || (separatorAt(i + 1) && digitAt(i + 2))) continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

}  // namespace kv::l10n
