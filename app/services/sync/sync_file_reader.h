#pragma once

// The readers of the sync file, apart from the engine that opens it: the bounded decode of its envelope (the outer
// object after "KESTRAVIN_V2:", or an older form), the encrypted data taken out of it, and the items of the opened
// inner text. Every byte comes from a cloud store or a file the user picked.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

#include "app/models/vault_item.h"
#include "app/services/key_lifecycle_types.h"
#include "platform/json/json.h"

namespace kv::sync_file {

inline const QString kPrefix = QStringLiteral("KESTRAVIN_V2:");
// The oldest form: the encrypted data after this prefix.
inline const QString kDataPrefix = QStringLiteral("DATA:");

// The decoded outer object of a "KESTRAVIN_V2:" text, or why there is none.
struct OuterDecode {
  std::optional<Json> outer;
  bool overBounds = false;
  // Set when the rest after the prefix is no JSON object: the error type for the log line.
  std::optional<QString> failure;
  // The data's text when it was taken out of the outer object, whose "data" then holds an empty text.
  std::optional<QString> data;
};

// The envelope's body (the text after the prefix), of the same value as JsonGuard::decodeSyncEnvelope gives.
// With `dataOut`, the data's text goes there instead of into the object.
Json decodeEnvelopeBody(QStringView body, std::optional<QString>* dataOut = nullptr);

// One bounded decode of the outer object, with the data's text kept apart.
OuterDecode decodeOuter(const QString& text);

// The encrypted data of any form, with the outer object already decoded. `notParsed` receives the error type of
// an envelope that is no object or whose data is no text, for the caller's log line.
std::optional<QString> extractData(const QString& text, const OuterDecode& decoded, std::optional<QString>& notParsed);

// The items of an opened inner text, with the records VaultItem::fromMap refuses kept aside.
// TamperedBackupException, UnsupportedSyncFileVersionException.
struct InnerRead {
  QList<VaultItem> items;
  QList<Json> skipped;
};
InnerRead itemsOfInner(const QByteArray& utf8, bool checkIdentity, const std::optional<VaultKeyIdentity>& outer);

// The items of a backup's inner text, every record readable or TamperedBackupException.
QList<VaultItem> backupItems(const QString& plain, const std::optional<VaultKeyIdentity>& outer, bool checkIdentity);

// TamperedBackupException unless the inner text names the outer object's identity (or both name none).
void checkInnerIdentity(const Json& inner, const std::optional<VaultKeyIdentity>& outer);

}  // namespace kv::sync_file
