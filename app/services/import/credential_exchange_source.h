#pragma once

#include "app/services/import/import_source.h"

#include <optional>

namespace kv {

// Credentials in the JSON form of the Credential Exchange Format, major version 1. Reachable only by id: no
// file picker offers it and detection never names it.
class CredentialExchangeSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::credentialExchange; }
  QStringList fileExtensions() const override { return {"json"}; }
  QList<ImportNotCarried> notCarried() const override { return {}; }
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;

  static QString wifiSecurity(const QString& text);
  static std::optional<QString> totpSecret(const QString& text);
  static QString _base32(QByteArrayView bytes);

 private:
  ImportParseResult _parse(const QString& text, const QString& untitled) const;
};

}  // namespace kv
