#include "app/l10n/plural_rules.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace kv::l10n {

namespace {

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
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(localeName);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(
      icu::PluralRules::forLocale(icu::Locale(localeName.toLatin1().constData()), status));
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
  if (count == 0 && has(available, PluralForm::zero)) return PluralForm::zero;
  if (count == 1 && has(available, PluralForm::one)) return PluralForm::one;
  if (count == 2 && has(available, PluralForm::two)) return PluralForm::two;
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

}  // namespace kv::l10n
