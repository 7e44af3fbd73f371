/*
 * Gives the import records their text forms and small lookups. Enum values become names by using
 * their integer value as an index into parallel tables, and the enumText overloads put the type
 * name in front. ImportCandidate keeps its typed fields as an ordered list of pairs searched from
 * the front, while ImportParseResult works out its summaries from its lists on request.
 * ImportFormatException builds its message from the same names when it is constructed.
 */
#include "app/services/import/import_records.h"

#include <array>
#include <string>

namespace kv {
namespace {

template <std::size_t N>
QString nameAt(const std::array<const char*, N>& names, int index) {
  // An index outside the table gives an empty string instead of a read past its end, so enumText
  // then shows just the type prefix.
  return index >= 0 && static_cast<std::size_t>(index) < N ? QString::fromLatin1(names[index]) : QString();
}

// The names in each of these tables must stand in the order of their enum, since the value is the
// index. One name too many fails to compile, but one too few leaves a null entry at the end, which
// prints as empty text.
constexpr std::array<const char*, 10> kSourceNames = {"applePasswords", "googleChrome", "firefox",   "bitwarden",
                                                      "onePassword",    "lastPass",     "dashlane",  "protonPass",
                                                      "genericCsv",     "credentialExchange"};
constexpr std::array<const char*, 6> kKindNames = {"login", "card", "identity", "note", "bankAccount", "wifi"};
constexpr std::array<const char*, 2> kUnitNames = {"line", "item"};
constexpr std::array<const char*, 5> kSkipNames = {"emptyCredentials", "emptyItem", "unsupportedType", "tooLong",
                                                   "inTrash"};
constexpr std::array<const char*, 11> kNotCarriedNames = {
    "passkeys",     "wifiPasswords", "sharedGroupPasswords", "signInWithApple",        "attachments",
    "passwordHistory", "personalInfo", "emailAliases",      "folders", "masterPasswordReprompt", "unreadableValues"};
constexpr std::array<const char*, 22> kLabelNames = {
    "notes",         "website",       "email",         "phone",          "address",     "company",
    "username",      "honorific",     "passportNumber", "licenseNumber", "socialSecurityNumber",
    "cardBrand",     "privateKey",    "publicKey",     "fingerprint",    "placeOfIssue", "accountHolder",
    "routingNumber", "country",       "documentType",  "bank",           "validFrom"};
constexpr std::array<const char*, 15> kErrorNames = {
    "archiveDamaged", "archiveEncrypted", "archiveUnsupported", "empty",       "encryptedExport",
    "invalidStructure", "missingColumns", "multiplePasswordFiles", "noPasswordFile", "notUtf8",
    "otherSource",    "tooLarge",         "tooManyRows",        "unsupportedVersion", "unterminatedQuote"};

std::string messageOf(ImportFormatError error, std::optional<int> row) {
  // invalidStructure at row 7 gives "ImportFormatException(invalidStructure, row 7)". The details
  // and both sources stay out of the text.
  std::string text = "ImportFormatException(" + valueName(error).toStdString();
  if (row) text += ", row " + std::to_string(*row);
  return text + ")";
}

}  // namespace

QString valueName(ImportSourceId value) { return nameAt(kSourceNames, static_cast<int>(value)); }
QString valueName(ImportFormatError value) { return nameAt(kErrorNames, static_cast<int>(value)); }

QString enumText(ImportSourceId value) { return QStringLiteral("ImportSourceId.") + valueName(value); }
QString enumText(ImportItemKind value) { return QStringLiteral("ImportItemKind.") + nameAt(kKindNames, static_cast<int>(value)); }
QString enumText(ImportRowUnit value) { return QStringLiteral("ImportRowUnit.") + nameAt(kUnitNames, static_cast<int>(value)); }
QString enumText(ImportSkipReason value) {
  return QStringLiteral("ImportSkipReason.") + nameAt(kSkipNames, static_cast<int>(value));
}
QString enumText(ImportNotCarried value) {
  return QStringLiteral("ImportNotCarried.") + nameAt(kNotCarriedNames, static_cast<int>(value));
}
QString enumText(ImportFieldLabel value) {
  return QStringLiteral("ImportFieldLabel.") + nameAt(kLabelNames, static_cast<int>(value));
}
QString enumText(ImportFormatError value) { return QStringLiteral("ImportFormatError.") + valueName(value); }

FieldFormat labelFormat(ImportFieldLabel label) {
  switch (label) {
    case ImportFieldLabel::notes:
    case ImportFieldLabel::privateKey:
    case ImportFieldLabel::publicKey:
      return FieldFormat::multiline;
    case ImportFieldLabel::website:
      return FieldFormat::url;
    case ImportFieldLabel::email:
      return FieldFormat::email;
    case ImportFieldLabel::phone:
      return FieldFormat::phone;
    // Labels without a case, such as company or cardBrand, are plain text, and so is a newly added
    // label until it gets one.
    default:
      return FieldFormat::text;
  }
}

QString ImportCandidate::field(const QString& key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  // An absent key and a stored empty value look the same to the caller.
  return QString();
}

void ImportCandidate::setField(const QString& key, const QString& value) {
  for (auto& entry : fields) {
    if (entry.first == key) {
      // Replacing in place keeps the key's position and adds no second pair, which field would not
      // reach because it stops at the first match.
      entry.second = value;
      return;
    }
  }
  fields.append({key, value});
}

QList<std::pair<ImportItemKind, int>> ImportParseResult::kindCounts() const {
  QList<std::pair<ImportItemKind, int>> counts;
  for (const ImportCandidate& c : candidates) {
    bool found = false;
    // A linear search is enough, as counts holds at most one pair per kind. The kinds card, login,
    // card give (card, 2) and (login, 1).
    for (auto& entry : counts) {
      if (entry.first == c.kind) {
        ++entry.second;
        found = true;
        break;
      }
    }
    if (!found) counts.append({c.kind, 1});
  }
  return counts;
}

int ImportParseResult::totpDropped() const {
  int n = 0;
  for (const ImportCandidate& c : candidates) n += c.totpDropped ? 1 : 0;
  return n;
}

// The static list comes first in its own order, then what parsing found, with repeats dropped from
// both. For example, folders and passkeys joined with passkeys and attachments give folders,
// passkeys, attachments.
QList<ImportNotCarried> ImportParseResult::notCarriedWith(const QList<ImportNotCarried>& staticList) const {
  QList<ImportNotCarried> out;
  for (ImportNotCarried v : staticList) {
    if (!out.contains(v)) out.append(v);
  }
  for (ImportNotCarried v : notCarried) {
    if (!out.contains(v)) out.append(v);
  }
  return out;
}

// The base is built before the members, so messageOf reads the parameters, which share the
// members' names. Changing error or row afterwards does not alter the message.
ImportFormatException::ImportFormatException(ImportFormatError error, std::optional<int> row, QStringList details,
                                             std::optional<ImportSourceId> detected,
                                             std::optional<ImportSourceId> source)
    : std::runtime_error(messageOf(error, row)),
      error(error),
      row(row),
      details(std::move(details)),
      detected(detected),
      source(source) {}

QString ImportFormatException::toString() const { return QString::fromStdString(what()); }

QString ImportDetection::toString() const {
  // A missing source prints as "null"; bitwarden with encrypted set gives
  // "ImportDetection(bitwarden, encrypted)".
  QString text = QStringLiteral("ImportDetection(") + (source ? valueName(*source) : QStringLiteral("null"));
  if (encrypted) text += u", encrypted";
  return text + QStringLiteral(")");
}

}  // namespace kv
