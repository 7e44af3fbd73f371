/*
 * Connects the field-format code and the widgets to the text catalogues. A static table maps each
 * message key to a function that calls the catalogue method of the same name, and
 * fieldFormatMessages wraps this table for one catalogue. catalogueOrEnglish picks the catalogue
 * for a widget, and screenUpperCase takes its locale for the capitals.
 */
#include "app/ui/parts/catalogue_adapters.h"

#include "app/l10n/locale_case.h"
#include "app/l10n/localization_scope.h"

#include <QHash>

namespace kv {
namespace {

using Message = QString (*)(const AppLocalizations&, const QList<int>&);

// A missing argument counts as 0, so a call with too few values still gives a text instead of
// reading past the list.
qint64 arg(const QList<int>& arguments, qsizetype i) { return i < arguments.size() ? arguments[i] : 0; }

// The name serves as both key and method call, so the two cannot drift apart and a name the
// catalogue lacks does not compile.
#define KV_TEXT(name) \
  { QStringLiteral(#name), [](const AppLocalizations& c, const QList<int>&) { return c.name(); } }
#define KV_MESSAGE1(name) \
  { QStringLiteral(#name), [](const AppLocalizations& c, const QList<int>& a) { return c.name(arg(a, 0)); } }
#define KV_MESSAGE2(name)                                                                               \
  {                                                                                                     \
    QStringLiteral(#name), [](const AppLocalizations& c, const QList<int>& a) {                         \
      return c.name(arg(a, 0), arg(a, 1));                                                              \
    }                                                                                                   \
  }

// Built on the first call and shared from then on. A message can be found by key only if it has an
// entry here, under the macro that matches its number of arguments.
const QHash<QString, Message>& fieldFormatTable() {
  static const QHash<QString, Message> table = {
    KV_TEXT(fieldFmtCountryPickerTitle),
    KV_TEXT(fieldFmtCountrySearch),
    KV_TEXT(fieldFmtErrIncompleteExpiry),
    KV_TEXT(fieldFmtErrInvalidCharacters),
    KV_TEXT(fieldFmtErrInvalidDate),
    KV_TEXT(fieldFmtErrMonth),
    KV_TEXT(fieldFmtHintCardExpiry),
    KV_TEXT(fieldFmtHintDate),
    KV_TEXT(fieldFmtTypeCardExpiry),
    KV_TEXT(fieldFmtTypeCardNumber),
    KV_TEXT(fieldFmtTypeCardPin),
    KV_TEXT(fieldFmtTypeCountry),
    KV_TEXT(fieldFmtTypeCvv),
    KV_TEXT(fieldFmtTypeDate),
    KV_TEXT(fieldFmtTypeEmail),
    KV_TEXT(fieldFmtTypeExpiryDate),
    KV_TEXT(fieldFmtTypeIban),
    KV_TEXT(fieldFmtTypeMultiline),
    KV_TEXT(fieldFmtTypeNumber),
    KV_TEXT(fieldFmtTypePassword),
    KV_TEXT(fieldFmtTypePhone),
    KV_TEXT(fieldFmtTypePin),
    KV_TEXT(fieldFmtTypePort),
    KV_TEXT(fieldFmtTypeText),
    KV_TEXT(fieldFmtTypeTotp),
    KV_TEXT(fieldFmtTypeUrl),
    KV_TEXT(fieldFmtTypeWifiSecurity),
    KV_TEXT(fieldFmtWarnCardChecksum),
    KV_TEXT(fieldFmtWarnCardExpired),
    KV_TEXT(fieldFmtWarnDateExpired),
    KV_TEXT(fieldFmtWarnEmail),
    KV_TEXT(fieldFmtWarnIbanChecksum),
    KV_TEXT(fieldFmtWarnIbanStructure),
    KV_TEXT(fieldFmtWarnIbanUnknownCountry),
    KV_TEXT(fieldFmtWarnTotp),
    KV_TEXT(fieldFmtWarnUrl),
    KV_TEXT(fieldFmtFieldTypeTitle),
    KV_TEXT(fieldFmtPickDate),
    KV_TEXT(fieldFmtWifiSecurityNone),
    KV_MESSAGE2(fieldFmtErrDigitRange),
    KV_MESSAGE2(fieldFmtErrPortRange),
    KV_MESSAGE1(fieldFmtErrTooLong),
    KV_MESSAGE1(fieldFmtWarnIbanLength),
  };
  return table;
}

#undef KV_TEXT
#undef KV_MESSAGE1
#undef KV_MESSAGE2

}  // namespace

CatalogueMessageLookup fieldFormatMessages(const AppLocalizations& catalogue) {
  // The catalogue is captured by reference, so the lookup must not be used after the catalogue is
  // gone.
  return [&catalogue](QStringView key, const QList<int>& arguments) -> QString {
    // An unknown key yields a null function pointer, and so a null text below. The key
    // "fieldFmtErrPortRange" with arguments 1 and 65535 ends in fieldFmtErrPortRange(1, 65535) on
    // the catalogue.
    const Message message = fieldFormatTable().value(key.toString());
    return message ? message(catalogue, arguments) : QString();
  };
}

const AppLocalizations& catalogueOrEnglish(const QWidget* context) {
  const AppLocalizations* current = AppLocalizations::of(context);
  return current ? *current : englishAppLocalizations();
}

QString screenUpperCase(const QString& text, const QWidget* context) {
  return upperCaseFor(text, catalogueOrEnglish(context).localeName);
}

}  // namespace kv
