#include "platform/sql/encryption.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/crypto/kdf.h"
#include "platform/sql/connection.h"
#include "platform/sql/database_exception.h"
#include "platform/sql/executor.h"

namespace kv::sql {

namespace {

using detail::Connection;

constexpr int kResultIoError = 10;

// What the encrypted copy must have of the original.
struct Snapshot {
  qint64 userVersion = 0;
  qint64 schemaEntries = 0;
  std::vector<std::pair<QString, qint64>> rowsPerTable;
  bool operator==(const Snapshot&) const = default;
};

qint64 single(Connection& connection, const QString& sql) {
  const Rows rows = connection.query(sql, {});
  if (rows.empty() || rows.front().size() == 0) return 0;
  return rows.front().at(0).toInteger().value_or(0);
}

Snapshot snapshot(Connection& connection) {
  Snapshot s;
  s.userVersion = single(connection, QStringLiteral("PRAGMA user_version"));
  s.schemaEntries = single(connection, QStringLiteral("SELECT count(*) FROM sqlite_master"));
  const Rows tables = connection.query(
      QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND rootpage > 0 ORDER BY name"), {});
  for (const Row& table : tables) {
    const QString name = table.at(0).toText().value_or(QString());
    // The name comes from the file itself: quoted as an identifier, never pasted bare.
    s.rowsPerTable.emplace_back(
        name, single(connection, QStringLiteral("SELECT count(*) FROM ") + detail::quoteIdentifier(name)));
  }
  return s;
}

[[noreturn]] void fail(int code, const char* message) { throw DatabaseException(code, message); }

void syncPath(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(kResultIoError, "encrypt: sync failed");
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) fail(kResultIoError, "encrypt: sync failed");
}

void removeQuietly(const QString& path) { QFile::remove(path); }

// Overwrites a file with zeros before removing it, so its plaintext pages do not linger in its blocks.
void scrubAndRemove(const QString& path) {
  QFile file(path);
  if (!file.exists()) return;
  if (file.open(QIODevice::ReadWrite)) {
    const QByteArray zeros(64 * 1024, '\0');
    for (qint64 left = file.size(); left > 0; left -= zeros.size()) {
      if (file.write(zeros.constData(), std::min<qint64>(left, zeros.size())) < 0) break;
    }
    file.flush();
    ::fsync(file.handle());
    file.close();
  }
  if (!QFile::remove(path)) fail(kResultIoError, "encrypt: leftover not removed");
}

// The plaintext original, held open across the rename so its blocks can be overwritten once the keyed copy has
// taken its name. Never before: a crash in between must leave one readable vault.
class OriginalFile {
 public:
  explicit OriginalFile(const QString& path) : _fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)) {}
  ~OriginalFile() {
    if (_fd >= 0) ::close(_fd);
  }
  OriginalFile(const OriginalFile&) = delete;
  OriginalFile& operator=(const OriginalFile&) = delete;

  // Overwrites the whole old file with zeros and syncs it. Best effort: the vault is already encrypted.
  void zero() {
    if (_fd < 0) return;
    struct stat info {};
    if (::fstat(_fd, &info) != 0) return;
    const QByteArray zeros(64 * 1024, '\0');
    for (off_t at = 0; at < info.st_size;) {
      const size_t chunk = static_cast<size_t>(std::min<off_t>(info.st_size - at, zeros.size()));
      const ssize_t written = ::pwrite(_fd, zeros.constData(), chunk, at);
      if (written <= 0) break;
      at += written;
    }
    ::fsync(_fd);
  }

 private:
  int _fd;
};

void encryptNow(const QString& path, const SecureBytes& passphrase) {
  if (passphrase.empty()) fail(kResultMisuse, "encrypt: empty key");
  if (!isPlaintextDatabase(path)) fail(kResultError, "encrypt: not a plaintext database");

  const QString temp = path + QStringLiteral(".encrypting");
  // A copy left by an interrupted run was keyed from its first page: nothing in it is plaintext.
  removeQuietly(temp);
  removeQuietly(temp + QStringLiteral("-journal"));
  try {
    Snapshot before;
    {
      std::unique_ptr<Connection> plain = Connection::open(path, false);
      // The first read also rolls back a journal left by an interrupted write.
      before = snapshot(*plain);
      const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char*>(passphrase.data()),
                                                     static_cast<qsizetype>(passphrase.size()));
      // The keyed copy replaces the original: owner-only from the start.
      Connection::createOwnerOnly(temp);
      plain->run(QStringLiteral("ATTACH DATABASE ? AS kv_encrypted KEY ?"), {Value(temp), Value(key)}, nullptr);
      plain->run(QStringLiteral("SELECT sqlcipher_export('kv_encrypted')"), {}, nullptr);
      plain->run(QStringLiteral("PRAGMA kv_encrypted.user_version = %1").arg(before.userVersion), {}, nullptr);
      plain->run(QStringLiteral("DETACH DATABASE kv_encrypted"), {}, nullptr);
      plain->close();
    }
    if (isPlaintextDatabase(temp)) fail(kResultError, "encrypt: copy is not encrypted");
    {
      std::unique_ptr<Connection> copy = Connection::open(temp, true);
      copy->key(passphrase);
      Executor executor(*copy);
      if (!quickCheck(executor)) fail(kResultError, "encrypt: copy failed quick_check");
      if (!(snapshot(*copy) == before)) fail(kResultError, "encrypt: copy differs from the original");
      copy->close();
    }
    syncPath(temp);
    // The plaintext connection closed cleanly, so these are no hot journal; left in place they would be taken
    // as the encrypted file's own.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) scrubAndRemove(path + QLatin1String(suffix));
    OriginalFile original(path);
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
      fail(kResultIoError, "encrypt: rename failed");
    }
    syncPath(QFileInfo(path).absolutePath());
    // The keyed copy holds the name on disk now; the old pages go.
    original.zero();
  } catch (...) {
    removeQuietly(temp);
    removeQuietly(temp + QStringLiteral("-journal"));
    throw;
  }
}

// The first 16 bytes of an unencrypted file; an encrypted one has its salt there.
const QByteArray& plaintextHeader() {
  static const QByteArray header("SQLite format 3\0", 16);
  return header;
}

}  // namespace

bool isPlaintextDatabase(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(plaintextHeader().size()) == plaintextHeader();
}

std::optional<uint32_t> engineKdfIterations() {
  static const std::optional<uint32_t> iterations = []() -> std::optional<uint32_t> {
    try {
      std::unique_ptr<Connection> probe = Connection::open(QStringLiteral(":memory:"), false);
      const Rows version = probe->query(QStringLiteral("PRAGMA cipher_version"), {});
      const Rows count = probe->query(QStringLiteral("PRAGMA cipher_default_kdf_iter"), {});
      probe->close();
      if (version.empty() || count.empty()) return std::nullopt;
      // Later formats derive with SHA-512 and settings of their own.
      if (!version.front().at(0).toText().value_or(QString()).startsWith(QLatin1String("3."))) return std::nullopt;
      // The engine gives its settings as text.
      const Value& setting = count.front().at(0);
      const qint64 n = setting.toInteger() ? *setting.toInteger() : setting.toText().value_or(QString()).toLongLong();
      if (n <= 0 || n > INT32_MAX) return std::nullopt;
      return static_cast<uint32_t>(n);
    } catch (const DatabaseException&) {
      return std::nullopt;
    }
  }();
  return iterations;
}

std::optional<QByteArray> encryptedFileSalt(const QString& path) {
  // The format's salt is the file's first 16 bytes.
  constexpr qint64 kSaltSize = 16;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray salt = file.read(kSaltSize);
  if (salt.size() != kSaltSize || salt == plaintextHeader()) return std::nullopt;
  return salt;
}

std::optional<SecureBytes> rawKeyFor(const QString& path, ByteView passphrase, uint32_t iterations) {
  // The format's key is 32 bytes.
  constexpr size_t kKeySize = 32;
  const std::optional<QByteArray> salt = encryptedFileSalt(path);
  if (!salt) return std::nullopt;
  const SecureBytes key = crypto::pbkdf2HmacSha1(passphrase, byteView(*salt), iterations, kKeySize);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  SecureBytes raw(kKeySize * 2 + 3);
  raw.data()[0] = 'x';
  raw.data()[1] = '\'';
  for (size_t i = 0; i < kKeySize; ++i) {
    raw.data()[2 + 2 * i] = static_cast<uint8_t>(kDigits[key.data()[i] >> 4]);
    raw.data()[3 + 2 * i] = static_cast<uint8_t>(kDigits[key.data()[i] & 0x0f]);
  }
  raw.data()[raw.size() - 1] = '\'';
  return raw;
}

QCoro::Task<void> encryptPlaintextDatabase(QString path, std::shared_ptr<const SecureBytes> passphrase) {
  return runInWorker([path = std::move(path), passphrase = std::move(passphrase)] {
    if (!passphrase) fail(kResultMisuse, "encrypt: no key");
    encryptNow(path, *passphrase);
  });
}

}  // namespace kv::sql
