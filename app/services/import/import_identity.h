#pragma once

#include "app/services/import/import_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// The payload keys whose values form the secret of each kind, in payload order.
const QStringList& importKindFields(ImportItemKind kind);

// Keys of logins. Keys and secrets are compared only for equality and never stored or shown.
class LoginIdentity {
 public:
  static QString normalizeHost(const QString& url);
  static QString siteKey(const QString& title, const QString& url);
  static QString key(const QString& title, const QString& url, const QString& username);
};

// The comparable content of a candidate or a vault entry.
struct ImportIdentityInput {
  ImportItemKind kind = ImportItemKind::login;
  QString title;
  QString url;
  QString username;
  QString password;
  std::optional<QString> totp;
  QString notes;
  ImportFields fields;
  QList<ImportCustomField> customFields;

  QString field(const QString& key) const;
  static ImportIdentityInput of(const ImportCandidate& candidate);
};

class ImportIdentity {
 public:
  static QString key(const ImportIdentityInput& input);
  static QString secret(const ImportIdentityInput& input);
  static QString noteContent(const QString& notes, const QList<ImportCustomField>& customFields);
  static bool isEmptyLogin(const ImportIdentityInput& entry);
  static bool passwordMeetsTotpOnly(ImportItemKind kind, ImportItemKind otherKind, const QString& otherPassword,
                                    const std::optional<QString>& otherSeed, const QString& password);
};

}  // namespace kv
