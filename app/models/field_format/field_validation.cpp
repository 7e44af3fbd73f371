/*
 * Holds the results of validation and turns them into text for the user. Issue codes and field
 * kinds index two constant tables that give catalogue keys, and a CatalogueMessageLookup resolves
 * a key plus its numbers into a message. The functions taking an AppLocalizations only wrap it in
 * such a lookup and call their counterparts.
 */
#include "app/models/field_format/field_validation.h"

#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"

#include <QStringList>

#include <algorithm>

namespace kv {

namespace {

// One row per issue code: the name appears in toString output, the key finds the message in the
// catalogue.
struct IssueText {
  const char* name;
  const char* key;
};

// In enumerator order.
constexpr IssueText kIssueTexts[] = {
    {"invalidCharacters", "fieldFmtErrInvalidCharacters"},
    {"lengthOutOfRange", "fieldFmtErrDigitRange"},
    {"tooLong", "fieldFmtErrTooLong"},
    {"invalidMonth", "fieldFmtErrMonth"},
    {"incompleteExpiry", "fieldFmtErrIncompleteExpiry"},
    {"invalidDate", "fieldFmtErrInvalidDate"},
    {"portOutOfRange", "fieldFmtErrPortRange"},
    {"cardChecksum", "fieldFmtWarnCardChecksum"},
    {"cardExpired", "fieldFmtWarnCardExpired"},
    {"ibanStructure", "fieldFmtWarnIbanStructure"},
    {"ibanUnknownCountry", "fieldFmtWarnIbanUnknownCountry"},
    {"ibanLength", "fieldFmtWarnIbanLength"},
    {"ibanChecksum", "fieldFmtWarnIbanChecksum"},
    {"dateExpired", "fieldFmtWarnDateExpired"},
    {"emailFormat", "fieldFmtWarnEmail"},
    {"urlFormat", "fieldFmtWarnUrl"},
    {"totpUnusable", "fieldFmtWarnTotp"},
};
// Catches a missing or extra row, but not two rows in the wrong order. It relies on totpUnusable
// being the last enumerator, so a new code goes before it.
static_assert(std::size(kIssueTexts) == static_cast<size_t>(FieldIssueCode::totpUnusable) + 1);

// In FieldFormat order.
constexpr const char* kFormatNameKeys[] = {
    "fieldFmtTypeText",       "fieldFmtTypeMultiline",    "fieldFmtTypePassword",   "fieldFmtTypeNumber",
    "fieldFmtTypeEmail",      "fieldFmtTypeUrl",          "fieldFmtTypePhone",      "fieldFmtTypeCardNumber",
    "fieldFmtTypeCardExpiry", "fieldFmtTypeCvv",          "fieldFmtTypeCardPin",    "fieldFmtTypePin",
    "fieldFmtTypeIban",       "fieldFmtTypeDate",         "fieldFmtTypeExpiryDate", "fieldFmtTypePort",
    "fieldFmtTypeTotp",       "fieldFmtTypeWifiSecurity", "fieldFmtTypeCountry",
};
// Checks the count only; the order must be kept by hand, because formatNameKey uses the enumerator
// as index.
static_assert(std::size(kFormatNameKeys) == kFieldFormatCount);

}  // namespace

// The lambda captures the catalogue by value, so the returned lookup does not depend on the
// caller's object staying alive.
CatalogueMessageLookup catalogueMessageLookupOf(const AppLocalizations& catalogue) {
  return [catalogue, fixed = catalogueLookupOf(catalogue)](QStringView key, const QList<int>& arguments) {
    // A missing argument reads as 0 instead of running past the end of the list.
    const auto arg = [&arguments](qsizetype i) -> qint64 { return i < arguments.size() ? arguments[i] : 0; };
    if (key == u"fieldFmtErrDigitRange") return catalogue.fieldFmtErrDigitRange(arg(0), arg(1));
    if (key == u"fieldFmtErrPortRange") return catalogue.fieldFmtErrPortRange(arg(0), arg(1));
    if (key == u"fieldFmtErrTooLong") return catalogue.fieldFmtErrTooLong(arg(0));
    if (key == u"fieldFmtWarnIbanLength") return catalogue.fieldFmtWarnIbanLength(arg(0));
    // The keys above are those whose messages take numbers; the others resolve to fixed texts and
    // their arguments are ignored. A new message with numbers needs its own line above.
    return fixed(key);
  };
}

QString fieldIssueCodeName(FieldIssueCode code) {
  return QString::fromLatin1(kIssueTexts[static_cast<size_t>(code)].name);
}

// Works on a copy that keeps the code and limits, so the message stays the same and only the power
// to block a save is lost.
FieldIssue FieldIssue::asWarning() const {
  FieldIssue warning = *this;
  warning.blocking = false;
  return warning;
}

// Gives, for example, "FieldIssue(tooLong, blocking)". The field's value is not part of it.
QString FieldIssue::toString() const {
  return QStringLiteral("FieldIssue(") + fieldIssueCodeName(code) +
         (blocking ? QStringLiteral(", blocking") : QString()) + u')';
}

// A blocking issue wins over earlier warnings, so the user sees first what prevents saving. Among
// equals the first in the list is taken.
std::optional<FieldIssue> FieldValidation::primary() const {
  const auto blocking =
      std::find_if(issues.begin(), issues.end(), [](const FieldIssue& i) { return i.blocking; });
  if (blocking != issues.end()) return *blocking;
  if (!issues.empty()) return issues.front();
  return std::nullopt;
}

// An empty list allows saving, since none_of is true for an empty range.
bool FieldValidation::canSave() const {
  return std::none_of(issues.begin(), issues.end(), [](const FieldIssue& i) { return i.blocking; });
}

QString FieldValidation::toString() const {
  QStringList parts;
  for (const FieldIssue& issue : issues) parts.append(issue.toString());
  return QStringLiteral("FieldValidation([") + parts.join(QStringLiteral(", ")) + QStringLiteral("])");
}

QString FieldFormatL10n::issueMessageKey(FieldIssueCode code) {
  return QString::fromLatin1(kIssueTexts[static_cast<size_t>(code)].key);
}

QString FieldFormatL10n::formatNameKey(FieldFormat kind) {
  return QString::fromLatin1(kFormatNameKeys[static_cast<size_t>(kind)]);
}

// The order of the numbers is fixed by catalogueMessageLookupOf: minimum first, then maximum.
// Absent limits get a fallback, so a message can still be built.
QString FieldFormatL10n::fieldIssueMessage(const CatalogueMessageLookup& catalogue, const FieldIssue& issue) {
  const QString key = issueMessageKey(issue.code);
  switch (issue.code) {
    case FieldIssueCode::lengthOutOfRange:
      return catalogue(key, {issue.min.value_or(0), issue.max.value_or(0)});
    case FieldIssueCode::portOutOfRange:
      return catalogue(key, {issue.min.value_or(1), issue.max.value_or(65535)});
    case FieldIssueCode::tooLong:
    // For ibanLength the maximum is the expected length, not an upper limit.
    case FieldIssueCode::ibanLength:
      return catalogue(key, {issue.max.value_or(0)});
    default:
      return catalogue(key, {});
  }
}

QString FieldFormatL10n::fieldFormatName(const CatalogueMessageLookup& catalogue, FieldFormat kind) {
  return catalogue(formatNameKey(kind), {});
}

// Only kinds with a hint give a value; nullopt tells the caller that there is none to show.
std::optional<QString> FieldFormatL10n::fieldFormatHint(const CatalogueMessageLookup& catalogue,
                                                        FieldFormat kind) {
  switch (kind) {
    case FieldFormat::cardExpiry:
      return catalogue(u"fieldFmtHintCardExpiry", {});
    case FieldFormat::date:
    case FieldFormat::expiryDate:
      return catalogue(u"fieldFmtHintDate", {});
    default:
      return std::nullopt;
  }
}

// Builds a new lookup, and with it a copy of the catalogue, on every call. Code that needs many
// messages can build one lookup and use the other overload.
QString FieldFormatL10n::fieldIssueMessage(const AppLocalizations& catalogue, const FieldIssue& issue) {
  return fieldIssueMessage(catalogueMessageLookupOf(catalogue), issue);
}

QString FieldFormatL10n::fieldFormatName(const AppLocalizations& catalogue, FieldFormat kind) {
  return fieldFormatName(catalogueMessageLookupOf(catalogue), kind);
}

std::optional<QString> FieldFormatL10n::fieldFormatHint(const AppLocalizations& catalogue, FieldFormat kind) {
  return fieldFormatHint(catalogueMessageLookupOf(catalogue), kind);
}

}  // namespace kv
