#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/async/run_in_worker.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::sql {

// Whether the file exists and begins with the 16-byte header of an unencrypted database ("SQLite format 3" and a
// NUL). An encrypted file begins with random salt instead.
bool isPlaintextDatabase(const QString& path);

// The iteration count of the engine's passphrase derivation for files keyed with its defaults; none when the
// engine derives its keys in a way rawKeyFor does not (any but the 3.x format's PBKDF2-HMAC-SHA1).
std::optional<uint32_t> engineKdfIterations();

// The salt of the encrypted file at `path`: its first 16 bytes. None when the file is missing, shorter, or
// unencrypted.
std::optional<QByteArray> encryptedFileSalt(const QString& path);

// The key the engine derives from `passphrase` with `iterations` for the encrypted file at `path`, in the form
// the keying pragma takes a raw key ("x'…'", 64 hex digits). Keying with it opens what the passphrase opens
// and skips the engine's own derivation, which takes several times as long. None when the file has no salt
// of its own (missing, too short, or unencrypted).
std::optional<SecureBytes> rawKeyFor(const QString& path, ByteView passphrase, uint32_t iterations);

// Encrypts the unencrypted database at path under the passphrase, in a worker: the rows are exported into a new
// keyed file next to it, which is checked (opens with the key, passes quick_check, same schema entries, rows per
// table and schema version) and synced before it is renamed over the original; only once the rename and the
// folder are synced are the old file's contents overwritten with zeros (through a descriptor held across the
// rename), and journal leftovers of the plaintext file are overwritten and removed. On failure the original stays as it was and the new file is removed.
// Nothing else may have the file open meanwhile. Fails with DatabaseException.
QCoro::Task<void> encryptPlaintextDatabase(QString path, std::shared_ptr<const SecureBytes> passphrase);

}  // namespace kv::sql
