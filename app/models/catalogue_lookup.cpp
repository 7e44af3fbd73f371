/*
 * Turns one language's catalogue into a function from key to text, so a caller needs no knowledge
 * of AppLocalizations. A request goes to the catalogue's own textByKey first, then to a table of
 * accessors, and ends as the key itself if neither knows it. The table is shared by all lookups
 * and holds no texts, only which accessor to call; the language comes from the catalogue copy
 * inside each returned function.
 */
#include "app/models/catalogue_lookup.h"

#include "app/l10n/app_localizations.h"

#include <QHash>

namespace kv {

namespace {

using FixedText = QString (AppLocalizations::*)() const;

// Fixed texts outside the catalogue's own lookup by name, which serves only the key families.
const QHash<QString, FixedText>& namedFixedTexts() {
  // Built once, on the first key that textByKey does not answer, and only read afterwards. The
  // strings are what callers pass at run time, so a renamed accessor leaves its string as it is,
  // while a renamed string must change at the callers too: lookupGroupLabel, for example, asks for
  // "templatesTitle". A missing row gives no compile error; the user would see the raw key.
  static const QHash<QString, FixedText> kTexts = {
      {QStringLiteral("general"), &AppLocalizations::general},
      {QStringLiteral("personal"), &AppLocalizations::personal},
      {QStringLiteral("work"), &AppLocalizations::work},
      {QStringLiteral("finance"), &AppLocalizations::finance},
      {QStringLiteral("allItems"), &AppLocalizations::allItems},
      {QStringLiteral("tagsLabel"), &AppLocalizations::tagsLabel},
      {QStringLiteral("templatesTitle"), &AppLocalizations::templatesTitle},
      {QStringLiteral("fieldFmtErrInvalidCharacters"), &AppLocalizations::fieldFmtErrInvalidCharacters},
      {QStringLiteral("fieldFmtErrMonth"), &AppLocalizations::fieldFmtErrMonth},
      {QStringLiteral("fieldFmtErrIncompleteExpiry"), &AppLocalizations::fieldFmtErrIncompleteExpiry},
      {QStringLiteral("fieldFmtErrInvalidDate"), &AppLocalizations::fieldFmtErrInvalidDate},
      {QStringLiteral("fieldFmtWarnCardChecksum"), &AppLocalizations::fieldFmtWarnCardChecksum},
      {QStringLiteral("fieldFmtWarnCardExpired"), &AppLocalizations::fieldFmtWarnCardExpired},
      {QStringLiteral("fieldFmtWarnIbanStructure"), &AppLocalizations::fieldFmtWarnIbanStructure},
      {QStringLiteral("fieldFmtWarnIbanUnknownCountry"), &AppLocalizations::fieldFmtWarnIbanUnknownCountry},
      {QStringLiteral("fieldFmtWarnIbanChecksum"), &AppLocalizations::fieldFmtWarnIbanChecksum},
      {QStringLiteral("fieldFmtWarnDateExpired"), &AppLocalizations::fieldFmtWarnDateExpired},
      {QStringLiteral("fieldFmtWarnEmail"), &AppLocalizations::fieldFmtWarnEmail},
      {QStringLiteral("fieldFmtWarnUrl"), &AppLocalizations::fieldFmtWarnUrl},
      {QStringLiteral("fieldFmtWarnTotp"), &AppLocalizations::fieldFmtWarnTotp},
      {QStringLiteral("fieldFmtHintCardExpiry"), &AppLocalizations::fieldFmtHintCardExpiry},
      {QStringLiteral("fieldFmtHintDate"), &AppLocalizations::fieldFmtHintDate},
      {QStringLiteral("fieldFmtTypeText"), &AppLocalizations::fieldFmtTypeText},
      {QStringLiteral("fieldFmtTypeMultiline"), &AppLocalizations::fieldFmtTypeMultiline},
      {QStringLiteral("fieldFmtTypePassword"), &AppLocalizations::fieldFmtTypePassword},
      {QStringLiteral("fieldFmtTypeNumber"), &AppLocalizations::fieldFmtTypeNumber},
      {QStringLiteral("fieldFmtTypeEmail"), &AppLocalizations::fieldFmtTypeEmail},
      {QStringLiteral("fieldFmtTypeUrl"), &AppLocalizations::fieldFmtTypeUrl},
      {QStringLiteral("fieldFmtTypePhone"), &AppLocalizations::fieldFmtTypePhone},
      {QStringLiteral("fieldFmtTypeCardNumber"), &AppLocalizations::fieldFmtTypeCardNumber},
      {QStringLiteral("fieldFmtTypeCardExpiry"), &AppLocalizations::fieldFmtTypeCardExpiry},
      {QStringLiteral("fieldFmtTypeCvv"), &AppLocalizations::fieldFmtTypeCvv},
      {QStringLiteral("fieldFmtTypeCardPin"), &AppLocalizations::fieldFmtTypeCardPin},
      {QStringLiteral("fieldFmtTypePin"), &AppLocalizations::fieldFmtTypePin},
      {QStringLiteral("fieldFmtTypeIban"), &AppLocalizations::fieldFmtTypeIban},
      {QStringLiteral("fieldFmtTypeDate"), &AppLocalizations::fieldFmtTypeDate},
      {QStringLiteral("fieldFmtTypeExpiryDate"), &AppLocalizations::fieldFmtTypeExpiryDate},
      {QStringLiteral("fieldFmtTypePort"), &AppLocalizations::fieldFmtTypePort},
      {QStringLiteral("fieldFmtTypeTotp"), &AppLocalizations::fieldFmtTypeTotp},
      {QStringLiteral("fieldFmtTypeWifiSecurity"), &AppLocalizations::fieldFmtTypeWifiSecurity},
      {QStringLiteral("fieldFmtTypeCountry"), &AppLocalizations::fieldFmtTypeCountry},
  };
  return kTexts;
}

}  // namespace

CatalogueLookup catalogueLookupOf(const AppLocalizations& catalogue) {
  // The capture is by value, so the function may outlive the reference passed in. It stays tied to
  // that one language; a language change needs a new lookup.
  return [catalogue](QStringView key) -> QString {
    QString text = catalogue.textByKey(key);
    // Null means that the key was not found. A text that is empty but not null is a real answer
    // and is returned, which a test with isEmpty() would lose.
    if (!text.isNull()) return text;
    const auto& named = namedFixedTexts();
    const auto it = named.constFind(key.toString());
    // The iterator yields a pointer to a const member function, which is then called on the
    // captured copy, so the same row serves every language.
    if (it != named.constEnd()) return (catalogue.*(*it))();
    // Callers can show the result without checking it, but they cannot tell a missing key from a
    // text equal to its key.
    return key.toString();
  };
}

}  // namespace kv
