/*
 * Finds the catalogue of a language and turns its stored texts into finished strings. A catalogue
 * object holds a locale name and a pointer to one language table. A key index leads through kKeys
 * to a first slot in that table, and plural and select add the offset of the form or case before
 * render fills in the arguments. For an unknown language, lookupAppLocalizations and the
 * delegate's load throw, while the builders that take a language code or the setting fall back to
 * English.
 */
#include "app/l10n/app_localizations.h"

#include <algorithm>
#include <string>

#include "app/l10n/catalogue_tables.h"
#include "app/l10n/localization_scope.h"
#include "app/l10n/plural_rules.h"

namespace kv {

namespace {

using l10n::KeyInfo;
using l10n::kKeys;
using l10n::kPlaceholderBase;
using l10n::LanguageTable;
using l10n::PluralForm;

// The match is exact, so callers pass a canonical code. Null means that the language has no table.
const LanguageTable* tableFor(const QString& code) {
  for (int i = 0; i < l10n::kLanguageTableCount; ++i) {
    if (code == QStringView(l10n::kLanguageTables[i].code)) return &l10n::kLanguageTables[i];
  }
  return nullptr;
}

// Requires an "en" row in kLanguageTables; the assert checks this in debug builds only.
const LanguageTable& englishTable() {
  const LanguageTable* table = tableFor(QStringLiteral("en"));
  Q_ASSERT(table != nullptr);
  return *table;
}

// Places the arguments into a text; a number argument is already plain ASCII digits.
QString render(const char16_t* text, std::initializer_list<QString> args) {
  QString out;
  const QString* arg = args.begin();
  const int count = int(args.size());
  for (const char16_t* p = text; *p != 0; ++p) {
    // A character outside the range of the given arguments is copied as text. With two arguments
    // U+E001 becomes the second one, while U+E002 stays as it is. Inserted arguments are not
    // scanned again.
    const int index = int(*p) - int(kPlaceholderBase);
    if (index >= 0 && index < count) {
      out += arg[index];
    } else {
      out += QChar(*p);
    }
  }
  return out;
}

bool showsParameter(const char16_t* text, int param) {
  const char16_t mark = char16_t(kPlaceholderBase + param);
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p == mark) return true;
  }
  return false;
}

}  // namespace

const AppLocalizationsDelegate AppLocalizations::delegate;

// Only the address of the table is kept, so the row must outlive this object and its copies.
AppLocalizations::AppLocalizations(const l10n::LanguageTable& table)
    : localeName(QString::fromUtf16(table.code)), table_(&table) {}

// The result is null before the scope's first setLocale and after its clear. A change of language
// replaces the catalogue, so callers should not hold the pointer across one.
const AppLocalizations* AppLocalizations::of(const QWidget* /*widget*/) {
  return LocalizationScope::instance().current();
}

QString AppLocalizations::textByKey(QStringView key) const {
  const l10n::NamedKey* begin = l10n::kNamedKeys;
  const l10n::NamedKey* end = l10n::kNamedKeys + l10n::kNamedKeyCount;
  // The binary search relies on kNamedKeys being sorted by this same comparison. It stops at the
  // first name not below the key, so the equality test below is what tells a hit from a neighbour;
  // a miss gives a null string.
  const l10n::NamedKey* it = std::lower_bound(
      begin, end, key, [](const l10n::NamedKey& named, QStringView k) { return QStringView(named.name) < k; });
  if (it == end || QStringView(it->name) != key) return QString();
  return fixedText(it->key);
}

QString AppLocalizations::fixedText(int key) const {
  return QString::fromUtf16(table_->texts[kKeys[key].firstSlot]);
}

QString AppLocalizations::compose(int key, std::initializer_list<QString> args) const {
  return render(table_->texts[kKeys[key].firstSlot], args);
}

QString AppLocalizations::plural(int key, qint64 count, std::initializer_list<QString> args) const {
  const KeyInfo& info = kKeys[key];
  const char16_t* const* forms = table_->texts + info.firstSlot;
  l10n::PluralForms available = 0;
  l10n::PluralForms exact = 0;
  qsizetype oneCountDigit = -1;
  for (int f = 0; f <= int(PluralForm::other); ++f) {
    if (forms[f] == nullptr) continue;
    available |= l10n::pluralFormBit(PluralForm(f));
    // Only the zero, one and two forms can count as exact, and only when their text lacks the
    // count placeholder. A one form with a digit standing for the count is left out, because that
    // digit can be exchanged below.
    if (f <= int(PluralForm::two) && !showsParameter(forms[f], info.countParam)) {
      if (f == int(PluralForm::one)) oneCountDigit = l10n::countDigitOfOneForm(QStringView(forms[f]));
      if (f != int(PluralForm::one) || oneCountDigit < 0) exact |= l10n::pluralFormBit(PluralForm(f));
    }
  }
  const PluralForm form = l10n::choosePluralForm(localeName, count, available, exact);
  if (form == PluralForm::one && oneCountDigit >= 0 && count != 1) {
    // The form's own "1" stands for the count: it shows the count there, in ASCII digits like every number.
    std::u16string text(forms[int(form)]);
    // The table is constant, so a copy is changed. If the one form "1 file" is chosen for 21 and
    // countParam is 0, the "1" becomes U+E000 and render writes "21 file". This needs the count
    // among args at position countParam.
    text[size_t(oneCountDigit)] = char16_t(kPlaceholderBase + info.countParam);
    return render(text.c_str(), args);
  }
  return render(forms[int(form)], args);
}

QString AppLocalizations::select(int key, const QString& choice, std::initializer_list<QString> args) const {
  const KeyInfo& info = kKeys[key];
  // The last case is not compared by name: -1 leads to it once every attempt below has failed.
  const auto caseOf = [&info](QStringView value) {
    for (int i = 0; i + 1 < info.caseCount; ++i) {
      if (value == QStringView(info.caseNames[i])) return i;
    }
    return -1;
  };
  // An enumeration value's text form is "Type.name": its name picks the case. Stored codes may be written with
  // "-" where the case names use "_" ("blocked-rotation").
  const QStringView name = QStringView(choice).mid(choice.lastIndexOf(u'.') + 1);
  // The whole text is tried first, then the part after the last dot, then that part with "-"
  // turned into "_". "State.blocked-rotation" therefore reaches a case "blocked_rotation" on the
  // third try. Without a dot, lastIndexOf gives -1 and the name is the whole text.
  int chosen = caseOf(choice);
  if (chosen < 0) chosen = caseOf(name);
  if (chosen < 0) chosen = caseOf(name.toString().replace(u'-', u'_'));
  if (chosen < 0) chosen = info.caseCount - 1;  // "other"
  return render(table_->texts[info.firstSlot + chosen], args);
}

// The text shows the canonical form of the locale, so a rejected "in" is reported as "id". It is
// stored as UTF-8, which message() decodes.
UnsupportedLocaleError::UnsupportedLocaleError(const AppLocale& locale)
    : std::runtime_error(
          (QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") + locale.toString() +
           QStringLiteral("\". This is likely an issue with the localizations generation tool. Please file an "
                          "issue with a reproducible sample app and the catalogue configuration that was "
                          "used."))
              .toStdString()) {}

QList<AppLocale> supportedAppLocales() {
  QList<AppLocale> out;
  for (int i = 0; i < l10n::kLanguageTableCount; ++i) {
    out.append(AppLocale{QString::fromUtf16(l10n::kLanguageTables[i].code), {}, {}});
  }
  return out;
}

AppLocalizations lookupAppLocalizations(const AppLocale& locale) {
  const LanguageTable* table = tableFor(locale.canonicalLanguageCode());
  if (table == nullptr) throw UnsupportedLocaleError(locale);
  return AppLocalizations(*table);
}

// Built on the first call and kept until the process ends, so the reference can be held.
const AppLocalizations& englishAppLocalizations() {
  static const AppLocalizations english(englishTable());
  return english;
}

bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) const {
  return tableFor(locale.canonicalLanguageCode()) != nullptr;
}

AppLocalizations AppLocalizationsDelegate::load(const AppLocale& locale) const {
  return lookupAppLocalizations(locale);
}

AppLocalizations appLocalizationsForLanguage(const QString& languageCode) {
  // Only spaces, case and deprecated codes are dealt with here: " IW " looks for "he", but "pt-BR"
  // is not cut at the hyphen and ends in English.
  const LanguageTable* table = tableFor(canonicalLanguageCode(languageCode.trimmed()));
  return table != nullptr ? AppLocalizations(*table) : AppLocalizations(englishTable());
}

AppLocalizations appLocalizationsFromSetting(const std::function<QString()>& readAppLanguage,
                                             const QString& platformLocaleName) {
  QString code;
  if (readAppLanguage) {
    // A reader that throws counts as an empty setting, so a failing store still yields a
    // catalogue.
    try {
      code = readAppLanguage().trimmed();
    } catch (...) {
      code.clear();
    }
  }
  // The platform name is used only for an empty setting; a stored code without a table goes
  // straight to English.
  if (code.isEmpty()) {
    const auto cut = std::find_if(platformLocaleName.begin(), platformLocaleName.end(),
                                  [](QChar c) { return c == u'-' || c == u'_'; });
    // "de_DE" is cut at index 2 and gives "de". Without a separator the whole name is taken, and
    // an empty name ends in English.
    code = QString(platformLocaleName.begin(), cut - platformLocaleName.begin()).toLower();
  }
  return appLocalizationsForLanguage(code);
}

std::vector<AppLocalizations> allAppLocalizations() {
  std::vector<AppLocalizations> out;
  out.reserve(size_t(l10n::kLanguageTableCount));
  for (int i = 0; i < l10n::kLanguageTableCount; ++i) out.emplace_back(l10n::kLanguageTables[i]);
  return out;
}

}  // namespace kv
