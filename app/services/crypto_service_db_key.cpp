// The database passphrase: which passphrases the opener tries, how a new one is made, sealed and bound to the
// installed data key. A new passphrase is only ever stored sealed; the older unsealed "db_key" is still read.
#include "app/services/crypto_service.h"
#include "platform/crypto/secure_bytes.h"
#include "app/services/crypto_service_state.h"
#include "app/services/key_labels.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kv {

using crypto_service_detail::state;
using namespace key_store;

namespace {

// The database file's salt: its first 16 bytes.
constexpr qsizetype kPageKeySaltSize = 16;

// What the sealed page key is bound to: its label, the file's salt and the passphrase it was derived from.
SecureBytes pageKeyBinding(const QByteArray& salt, const QString& passphrase) {
  QByteArray utf8 = passphrase.toUtf8();
  const std::string_view label = key_labels::kDbPageKey;
  // The salt always has 16 bytes here, since both callers check its size, so the parts need no
  // separators. For a passphrase of 44 characters, 16 + 44 = 60 bytes follow the label.
  SecureBytes bound(label.size() + static_cast<size_t>(salt.size() + utf8.size()));
  uint8_t* out = bound.data();
  out = std::copy(label.begin(), label.end(), out);
  out = std::copy(salt.begin(), salt.end(), out);
  std::copy(utf8.begin(), utf8.end(), out);
  wipe(utf8);
  return bound;
}

}  // namespace

// Has a value from dbOpened until clearOpenDbPassphrase. Other methods take its presence as the
// sign that a database is open.
std::optional<QString> CryptoService::openDbPassphrase() {
  std::optional<QString> copy = state().openDbPassphrase;
  return copy;
}

void CryptoService::clearOpenDbPassphrase() {
  auto& open = state().openDbPassphrase;
  if (open) wipe(*open);
  open.reset();
}

// The tag depends on the data key and not on the passphrase, so the marker in the preferences
// tells which vault key a database key was sealed for.
QString CryptoService::_dbKeyBoundTag(ByteView key) { return _hmacId(key, key_labels::kDbKeyBound, 8); }

// Gives the passphrases to try, the sealed one first. A new one is made only if nothing is stored
// and the marker does not say that a key should exist; otherwise a lost key would be silently
// replaced by one that cannot open the existing database.
QCoro::Task<QStringList> CryptoService::getDbPasswordCandidates() {
  SecureKeyValueStore& store = storage();
  QStringList candidates;
  const std::optional<QString> wrapped = co_await store.read(kDbKeyWrapped);
  if (wrapped) {
    if (!state().dekObject) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
    try {
      // A sealed value that does not open is passed over here, so the older form still gets its
      // turn. Only if that is empty too does DbKeyUnavailableException follow.
      QString passphrase = co_await decrypt(*wrapped);
      candidates << passphrase;
    } catch (...) {
    }
  }
  const QStringList olderForm = co_await _candidates(kDbKey);
  for (const QString& older : olderForm) {
    if (!candidates.contains(older)) candidates << older;
  }
  if (!candidates.isEmpty()) co_return candidates;
  if (wrapped) throw DbKeyUnavailableException();
  const bool expected = co_await _dbKeyExpectedForThisVault();
  if (expected) throw DbKeyMissingException();
  // A passphrase is never stored unsealed: without a data key none can be made.
  if (!state().dekObject) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  // 32 random bytes give 44 Base64 characters. The passphrase is returned only after
  // _storeWrappedDbKey has verified it, so no database is created with a passphrase that was not
  // saved.
  const QString passphrase = crypto::toBase64(_generateRandomBytes(32));
  co_await _storeWrappedDbKey(passphrase);
  co_return QStringList{passphrase};
}

// Takes the passphrase that really opened the database, which may be any of the candidates, and
// makes it the stored one.
QCoro::Task<> CryptoService::dbOpened(QString passphrase) {
  state().openDbPassphrase = passphrase;
  if (!state().dekObject) {
    // Settling rewrites the older unsealed form only with a value it already held; a passphrase that came from
    // the sealed form (the vault locked during the opening) is never written out in the clear.
    const QStringList older = co_await _candidates(kDbKey);
    if (older.contains(passphrase)) co_await _settle(kDbKey, passphrase);
    co_return;
  }
  // Throws unless the sealed value reads back and opens, so the unsealed forms below are deleted
  // only when they are no longer needed.
  co_await _storeWrappedDbKey(passphrase);
  SecureKeyValueStore& store = storage();
  co_await store.delete_(kDbKey);
  co_await store.delete_(kDbKey + kMisplacedSuffix);
}

// Leaves storage alone if the sealed value already opens to this passphrase. Otherwise it seals
// with the installed data key, writes, reads back and opens again, and sets the marker only after
// that.
QCoro::Task<> CryptoService::_storeWrappedDbKey(QString passphrase) {
  SecureKeyValueStore& store = storage();
  try {
    const std::optional<QString> stored = co_await store.read(kDbKeyWrapped);
    if (stored) {
      const QString opened = co_await decrypt(*stored);
      if (opened == passphrase) {
        _markDbKeyBound();
        co_return;
      }
    }
  } catch (...) {
  }
  // Sealed before anything is deleted or written, so a failure here leaves the earlier values in
  // place.
  const QString sealed = co_await encrypt(passphrase);
  // A new passphrase or data key: the page key kept for the old pair no longer fits.
  co_await discardDbPageKey();
  co_await store.write(kDbKeyWrapped, sealed);
  const std::optional<QString> readBack = co_await store.read(kDbKeyWrapped);
  if (readBack) {
    const QString opened = co_await decrypt(*readBack);
    if (opened == passphrase) {
      _markDbKeyBound();
      co_return;
    }
  }
  throw StateError(QStringLiteral("The wrapped database key could not be verified"));
}

// A given key takes precedence over the installed one; with neither, nothing is written. A failed
// write is only logged, since the sealed passphrase is stored by then.
void CryptoService::_markDbKeyBound(std::optional<ByteView> key) {
  const auto& installed = state().dekBytes;
  if (!key && !installed) return;
  const ByteView bytes = key ? *key : installed->span();
  PreferencesStore* prefs = _prefs();
  if (!prefs) return;
  try {
    prefs->setString(kDbKeyBound, _dbKeyBoundTag(bytes));
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: database key marker not written (%1)").arg(errorKind(std::current_exception())));
  }
}

// Tells whether a missing database key is a loss or just a fresh start. No preferences, no marker
// or an unreadable marker means not expected. With a key installed the tags must match; in a
// locked vault the marker counts if a master wrap exists or cannot be checked.
QCoro::Task<bool> CryptoService::_dbKeyExpectedForThisVault() {
  PreferencesStore* prefs = _prefs();
  if (!prefs) co_return false;
  std::optional<QString> tag;
  try {
    tag = prefs->getString(kDbKeyBound);
  } catch (...) {
    co_return false;
  }
  if (!tag) co_return false;
  if (const auto& installed = state().dekBytes) co_return *tag == _dbKeyBoundTag(*installed);
  try {
    const QStringList wraps = co_await _candidates(kWrappedDekMaster);
    co_return !wraps.isEmpty();
  } catch (...) {
    co_return true;
  }
}

// Differs from _dbKeyExpectedForThisVault in doubt: if the preferences are missing or fail, the
// answer is yes. Only a locked vault, an absent marker or another key's tag gives false.
QCoro::Task<bool> CryptoService::isDbKeyBoundToCurrentVault() {
  const auto& installed = state().dekBytes;
  if (!installed) co_return false;
  PreferencesStore* prefs = _prefs();
  if (!prefs) co_return true;
  try {
    const std::optional<QString> tag = prefs->getString(kDbKeyBound);
    if (!tag) co_return false;
    co_return *tag == _dbKeyBoundTag(*installed);
  } catch (...) {
    co_return true;
  }
}

void CryptoService::_forgetDbKeyBound() {
  PreferencesStore* prefs = _prefs();
  if (!prefs) return;
  try {
    prefs->remove(kDbKeyBound);
  } catch (...) {
  }
}

QCoro::Task<> CryptoService::discardDbKey() {
  clearOpenDbPassphrase();
  // A marker left without the sealed key would make getDbPasswordCandidates report a missing key
  // and not make a new one.
  _forgetDbKeyBound();
  co_await discardDbPageKey();
  co_await storage().delete_(kDbKeyWrapped);
}

// Returns the kept page key only if the file's salt, the passphrase and the data key all fit.
// Every other case, a storage error included, gives nullopt and not an exception.
QCoro::Task<std::optional<SecureBytes>> CryptoService::storedDbPageKey(QByteArray salt, QString passphrase) {
  if (salt.size() != kPageKeySaltSize || !state().dekObject) co_return std::nullopt;
  std::optional<QString> stored;
  try {
    stored = co_await storage().read(kDbPageKeyWrapped);
  } catch (...) {
    log::print(QStringLiteral("CryptoService: database page key not read (%1)").arg(errorKind(std::current_exception())));
    co_return std::nullopt;
  }
  // Read after the storage answered: the vault may have locked meanwhile.
  const std::shared_ptr<SecureBytes> key = state().dekObject;
  if (!stored || !key) co_return std::nullopt;
  // The stored form is the salt in Base64, a colon and the sealed key. Base64 has no colon, so the
  // first one is the separator; a 16-byte salt takes 24 characters, which puts it at index 24.
  const qsizetype colon = stored->indexOf(u':');
  const std::optional<SecureBytes> storedSalt =
      colon > 0 ? crypto::fromBase64(QStringView(*stored).left(colon)) : std::nullopt;
  if (!storedSalt || static_cast<size_t>(salt.size()) != storedSalt->size() ||
      std::memcmp(salt.constData(), storedSalt->data(), storedSalt->size()) != 0) {
    log::print(QStringLiteral("CryptoService: the kept database page key is for another database file"));
    co_return std::nullopt;
  }
  try {
    const SecureBytes binding = pageKeyBinding(salt, passphrase);
    // The binding includes the passphrase, so a page key kept for another passphrase does not open
    // even if the salt matches.
    SecureBytes pageKey = openBytes(*key, QStringView(*stored).mid(colon + 1), binding.span());
    co_return pageKey;
  } catch (...) {
    log::print(QStringLiteral("CryptoService: the kept database page key did not open (%1)")
                   .arg(errorKind(std::current_exception())));
  }
  co_return std::nullopt;
}

QCoro::Task<> CryptoService::storeDbPageKey(QByteArray salt, QString passphrase,
                                            std::shared_ptr<const SecureBytes> pageKey) {
  // The shared pointer keeps this key object alive through the write, even if the state lets go of
  // it.
  const std::shared_ptr<SecureBytes> key = state().dekObject;
  if (!key || !pageKey || salt.size() != kPageKeySaltSize) co_return;
  try {
    const SecureBytes binding = pageKeyBinding(salt, passphrase);
    const QString sealed =
        crypto::toBase64(byteView(salt)) + u':' + sealBytes(*key, pageKey->span(), binding.span());
    co_await storage().write(kDbPageKeyWrapped, sealed);
  } catch (...) {
    log::print(QStringLiteral("CryptoService: database page key not kept (%1)").arg(errorKind(std::current_exception())));
  }
}

// A failed delete does not stop the caller. An entry left behind is sealed with its old data key
// and bound to its old passphrase, so it does not open for a new pair.
QCoro::Task<> CryptoService::discardDbPageKey() {
  try {
    co_await storage().delete_(kDbPageKeyWrapped);
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: database page key not deleted (%1)").arg(errorKind(std::current_exception())));
  }
}

QCoro::Task<bool> CryptoService::hasDbPageKey() {
  const std::optional<QString> stored = co_await storage().read(kDbPageKeyWrapped);
  co_return stored.has_value();
}

QCoro::Task<> CryptoService::markVaultHasDatabase() {
  try {
    // Written once: every later open finds it, and a rewrite of the key file would hold up each unlock.
    const std::optional<QString> mark = co_await storage().read(kDbCreated);
    if (mark == QStringLiteral("true")) co_return;
    co_await storage().write(kDbCreated, QStringLiteral("true"));
  } catch (...) {
    log::print(QStringLiteral("CryptoService: database mark not written (%1)").arg(errorKind(std::current_exception())));
  }
}

QCoro::Task<bool> CryptoService::vaultHasDatabase() {
  const std::optional<QString> mark = co_await storage().read(kDbCreated);
  // Any stored value counts, not only "true". The kept page key is the second sign, for a vault
  // whose mark could not be written.
  if (mark) co_return true;
  const bool kept = co_await hasDbPageKey();
  co_return kept;
}

// Both entries must go, since vaultHasDatabase says yes for either. Unlike discardDbPageKey, a
// failed delete is passed on, so a restore stops before it replaces any keys.
QCoro::Task<> CryptoService::_forgetVaultDatabase() {
  SecureKeyValueStore& store = storage();
  co_await store.delete_(kDbCreated);
  co_await store.delete_(kDbPageKeyWrapped);
}

QCoro::Task<> CryptoService::_allowNewDbKeyIfNoneStored() {
  try {
    const std::optional<QString> wrapped = co_await storage().read(kDbKeyWrapped);
    const QStringList older = co_await _candidates(kDbKey);
    // Without this, a marker that matches the installed key would make getDbPasswordCandidates
    // throw DbKeyMissingException although no key is left to protect.
    if (!wrapped && older.isEmpty()) _forgetDbKeyBound();
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: database key marker not checked (%1)").arg(errorKind(std::current_exception())));
  }
}

QCoro::Task<> CryptoService::_rebindOpenDbKey() {
  // Called once another data key is installed: the page key sealed under the old one goes.
  co_await discardDbPageKey();
  const std::optional<QString> open = openDbPassphrase();
  if (!open) co_return;
  try {
    // Seals with the data key installed now, so this has to run after _setDek. A failure is logged
    // and the passphrase stays in the state.
    co_await _storeWrappedDbKey(*open);
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: could not re-wrap the database key: %1").arg(errorKind(std::current_exception())));
  }
}

}  // namespace kv
