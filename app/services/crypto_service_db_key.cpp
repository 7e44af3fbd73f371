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

namespace kv {

using crypto_service_detail::state;
using namespace key_store;

namespace {

}  // namespace

std::optional<QString> CryptoService::openDbPassphrase() {
  std::optional<QString> copy = state().openDbPassphrase;
  return copy;
}

void CryptoService::clearOpenDbPassphrase() {
  auto& open = state().openDbPassphrase;
  if (open) wipe(*open);
  open.reset();
}

QString CryptoService::_dbKeyBoundTag(ByteView key) { return _hmacId(key, key_labels::kDbKeyBound, 8); }

QCoro::Task<QStringList> CryptoService::getDbPasswordCandidates() {
  SecureKeyValueStore& store = storage();
  QStringList candidates;
  const std::optional<QString> wrapped = co_await store.read(kDbKeyWrapped);
  if (wrapped) {
    if (!state().dekObject) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
    try {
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
  const QString passphrase = crypto::toBase64(_generateRandomBytes(32));
  co_await _storeWrappedDbKey(passphrase);
  co_return QStringList{passphrase};
}

QCoro::Task<> CryptoService::dbOpened(QString passphrase) {
  state().openDbPassphrase = passphrase;
  if (!state().dekObject) {
    // Settling rewrites the older unsealed form only with a value it already held; a passphrase that came from
    // the sealed form (the vault locked during the opening) is never written out in the clear.
    const QStringList older = co_await _candidates(kDbKey);
    if (older.contains(passphrase)) co_await _settle(kDbKey, passphrase);
    co_return;
  }
  co_await _storeWrappedDbKey(passphrase);
  SecureKeyValueStore& store = storage();
  co_await store.delete_(kDbKey);
  co_await store.delete_(kDbKey + kMisplacedSuffix);
}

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
  const QString sealed = co_await encrypt(passphrase);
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
  _forgetDbKeyBound();
  co_await storage().delete_(kDbKeyWrapped);
}

QCoro::Task<> CryptoService::_allowNewDbKeyIfNoneStored() {
  try {
    const std::optional<QString> wrapped = co_await storage().read(kDbKeyWrapped);
    const QStringList older = co_await _candidates(kDbKey);
    if (!wrapped && older.isEmpty()) _forgetDbKeyBound();
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: database key marker not checked (%1)").arg(errorKind(std::current_exception())));
  }
}

QCoro::Task<> CryptoService::_rebindOpenDbKey() {
  const std::optional<QString> open = openDbPassphrase();
  if (!open) co_return;
  try {
    co_await _storeWrappedDbKey(*open);
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: could not re-wrap the database key: %1").arg(errorKind(std::current_exception())));
  }
}

}  // namespace kv
