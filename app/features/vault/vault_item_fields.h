#pragma once

// The item operations every vault screen shares, so both layouts find the same template for an item, open its
// payload the same way and read the same user name, password and URL out of payloads of very different shapes.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

#include "app/models/catalogue_lookup.h"
#include "app/models/item_glyph.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"

namespace kv {

// A credential key of a payload holds a container where a text belongs.
class CredentialValueException : public std::runtime_error {
 public:
  CredentialValueException() : std::runtime_error("CredentialValueException") {}
};

struct ExtractedCredentials {
  QString username;
  QString password;
  QString url;
  bool operator==(const ExtractedCredentials&) const = default;
  // Opened item text: wiped where this is its last holder.
  ~ExtractedCredentials() {
    wipe(username);
    wipe(password);
    wipe(url);
  }
};

class VaultItemHelpers {
 public:
  VaultItemHelpers() = delete;

  // By "template_<id>", else by the title lower-cased without white space.
  static std::optional<PasswordTemplate> _findTemplate(const VaultItem& item);
  // An empty object for an empty cipher text; failures of decryption and decoding reach the caller.
  static QCoro::Task<Json> _decryptPayload(VaultItem item);
  static QString _extractPasswordOrSecret(const Json& payload);
  static QString _subtitleForItem(const VaultItem& item, const CatalogueLookup& catalogue);
  static ItemGlyph _iconForCategoryType(const QString& categoryType);
};

class VaultAutofillImport {
 public:
  VaultAutofillImport() = delete;

  // Imports write numbers into keys such as "pin" or "cvv"; those are read as their text. Throws
  // CredentialValueException when a key holds an array or an object.
  static ExtractedCredentials _extractCredentials(const VaultItem& item, const Json& payload);
  static QString _extractUrlHost(const QString& url);
  static std::optional<PasswordTemplate> _matchTemplateByUrl(const QString& url,
                                                             const QList<PasswordTemplate>& templates);
};

}  // namespace kv
