#pragma once

#include "app/models/field_format.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

namespace kv {

// The enum orders are the screens' indexes: never reorder.
enum class ImportSourceId {
  applePasswords,
  googleChrome,
  firefox,
  bitwarden,
  onePassword,
  lastPass,
  dashlane,
  protonPass,
  genericCsv,
  credentialExchange,
};

enum class ImportItemKind { login, card, identity, note, bankAccount, wifi };

enum class ImportRowUnit { line, item };

enum class ImportSkipReason { emptyCredentials, emptyItem, unsupportedType, tooLong, inTrash };

enum class ImportNotCarried {
  passkeys,
  wifiPasswords,
  sharedGroupPasswords,
  signInWithApple,
  attachments,
  passwordHistory,
  personalInfo,
  emailAliases,
  folders,
  masterPasswordReprompt,
  unreadableValues,
};

enum class ImportFieldLabel {
  notes,
  website,
  email,
  phone,
  address,
  company,
  username,
  honorific,
  passportNumber,
  licenseNumber,
  socialSecurityNumber,
  cardBrand,
  privateKey,
  publicKey,
  fingerprint,
  placeOfIssue,
  accountHolder,
  routingNumber,
  country,
  documentType,
  bank,
  validFrom,
};

enum class ImportFormatError {
  archiveDamaged,
  archiveEncrypted,
  archiveUnsupported,
  empty,
  encryptedExport,
  invalidStructure,
  missingColumns,
  multiplePasswordFiles,
  noPasswordFile,
  notUtf8,
  otherSource,
  tooLarge,
  tooManyRows,
  unsupportedVersion,
  unterminatedQuote,
};

// "ImportSourceId.bitwarden" and the like.
QString enumText(ImportSourceId value);
QString enumText(ImportItemKind value);
QString enumText(ImportRowUnit value);
QString enumText(ImportSkipReason value);
QString enumText(ImportNotCarried value);
QString enumText(ImportFieldLabel value);
QString enumText(ImportFormatError value);
// The bare value name ("tooLarge").
QString valueName(ImportSourceId value);
QString valueName(ImportFormatError value);

// The format a custom field of this label takes when the reader names none.
FieldFormat labelFormat(ImportFieldLabel label);

struct ImportCustomField {
  QString name;
  std::optional<ImportFieldLabel> label;
  QString value;
  bool hidden = false;
  std::optional<FieldFormat> format;

  bool operator==(const ImportCustomField&) const = default;
};

// Typed values by payload key, in the order the reader set them.
using ImportFields = QList<std::pair<QString, QString>>;

struct ImportCandidate {
  int number = 0;
  ImportRowUnit unit = ImportRowUnit::line;
  std::optional<QString> part;
  int order = -1;
  ImportItemKind kind = ImportItemKind::login;
  QString title;
  QString url;
  QString username;
  QString password;
  QString notes;
  std::optional<QString> totp;
  bool totpDropped = false;
  ImportFields fields;
  QList<ImportCustomField> customFields;
  QString folder;
  QStringList tags;

  // The typed value under a payload key, "" when absent.
  QString field(const QString& key) const;
  void setField(const QString& key, const QString& value);
  // The sort key of the review: order when set, else number.
  int effectiveOrder() const { return order >= 0 ? order : number; }

  bool operator==(const ImportCandidate&) const = default;
};

struct ImportSkippedRow {
  int number = 0;
  ImportSkipReason reason = ImportSkipReason::emptyItem;
  ImportRowUnit unit = ImportRowUnit::line;
  std::optional<QString> part;

  bool operator==(const ImportSkippedRow&) const = default;
};

struct ImportParseResult {
  QList<ImportCandidate> candidates;
  QList<ImportSkippedRow> skipped;
  QStringList ignoredColumns;
  QList<ImportNotCarried> notCarried;
  int passkeysSkipped = 0;
  int unsupportedCredentials = 0;

  // Only kinds that occur, in the order of their first candidate.
  QList<std::pair<ImportItemKind, int>> kindCounts() const;
  int totpDropped() const;
  QList<ImportNotCarried> notCarriedWith(const QList<ImportNotCarried>& staticList) const;
};

// The one error of every reader. The text form never holds file contents.
class ImportFormatException : public std::runtime_error {
 public:
  explicit ImportFormatException(ImportFormatError error, std::optional<int> row = std::nullopt,
                                 QStringList details = {}, std::optional<ImportSourceId> detected = std::nullopt,
                                 std::optional<ImportSourceId> source = std::nullopt);

  ImportFormatError error;
  std::optional<int> row;
  QStringList details;
  std::optional<ImportSourceId> detected;
  std::optional<ImportSourceId> source;

  QString toString() const;
};

struct ImportDetection {
  std::optional<ImportSourceId> source;
  bool encrypted = false;

  static ImportDetection none() { return {}; }
  static ImportDetection of(ImportSourceId id, bool encrypted = false) { return {id, encrypted}; }
  QString toString() const;
  bool operator==(const ImportDetection&) const = default;
};

}  // namespace kv
