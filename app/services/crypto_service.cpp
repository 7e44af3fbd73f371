/*
 * Holds the vault's data key in memory and seals and opens text, JSON and byte envelopes with it.
 * One process-wide state keeps the key twice: dekBytes tells whether the vault is unlocked and is
 * copied for workers, while dekObject is shared with running calls. _setDek() and _destroyDek()
 * change both together and move a generation counter on, by which a call that waited for a worker
 * notices that the key has changed. Opening can fall back to the alternate keys of a renewal.
 * Password wraps use a key derived by PBKDF2, with the iteration count kept in the salt text.
 */
#include "app/services/crypto_service.h"

#include <QStringDecoder>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "app/models/format_exception.h"
#include "app/services/crypto_service_state.h"
#include "app/services/key_labels.h"
#include "app/services/kdf_service.h"
#include "app/services/vault_payload_reader.h"
#include "platform/async/run_in_worker.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace kv {

namespace {

constexpr size_t kDekSize = 32;
// A 12-byte nonce and a 16-byte tag: even an empty plaintext gives 28 bytes, so anything shorter
// is no envelope.
constexpr int kMinEnvelopeBytes = 12 + 16;

// Keeps the part after the last "::", so kv::StateError becomes "StateError". When demangling
// fails, the raw name is used. The demangled buffer comes from malloc and must be freed; freeing
// null is allowed.
QString typeNameOf(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
  std::free(demangled);
  const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
  return colon >= 0 ? name.mid(colon + 2) : name;
}

CryptoServiceHooks defaultHooks() {
  CryptoServiceHooks h;
  h.alternateKeys = [] { return CryptoService::_rotationAlternateDeks(); };
  h.forgetAlternateKeys = [] { CryptoService::_forgetRotationAlternateDek(); };
  h.closeRenewalHandles = [] { CryptoService::_closeRotationHandles(); };
  h.archiveLocalVault = [](QString reason) { return CryptoService::archiveLocalVaultKeys(std::move(reason)); };
  // No hardware unlock on this platform: only the master-password entry time is kept.
  h.refreshHardwareWrap = [](HardwareUnlockEvent event) -> QCoro::Task<> {
    // A key renewal is not counted as a master-password entry, so it leaves the recorded time
    // alone.
    if (event != HardwareUnlockEvent::rotation) CryptoService::_recordMasterPasswordEntry();
    co_return;
  };
  h.migrateLegacyVault = [](QString password) { return CryptoService::_migrateLegacyVault(std::move(password)); };
  // The upgrade of weak wraps and the removal of older traces change stored values after every unlock; the
  // start-up installs them (CryptoService::_upgradeMasterWrapIfLegacy, _removeLegacyTraces).
  h.upgradeMasterWrapIfLegacy = [](QString, QString) -> QCoro::Task<> { co_return; };
  h.removeLegacyTraces = []() -> QCoro::Task<> { co_return; };
  h.unlockWithPendingRotationPassword = [](QString password) {
    return CryptoService::_unlockWithPendingRotationPassword(std::move(password));
  };
  h.removeUnsupportedQuickUnlock = []() -> QCoro::Task<> { co_return; };
  h.resetQuickUnlock = []() -> QCoro::Task<> { co_return; };
  return h;
}

QByteArray utf8Of(const QString& text) { return text.toUtf8(); }

}  // namespace

QString errorKind(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("Unknown");
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    // Caught ahead of std::exception, its base; in the other order the host's error code would be
    // lost.
    return QStringLiteral("PlatformException(%1)").arg(e.code());
  } catch (const std::exception& e) {
    // typeid on the reference gives the type that was thrown, not the caught base.
    return typeNameOf(typeid(e));
  } catch (...) {
    return QStringLiteral("Unknown");
  }
}

namespace crypto_service_detail {

qint64 nowMs() { return rootScope().read(clockProvider).nowMs(); }

void logLine(const QString& line) { log::print(line); }

ServiceState& state() {
  // Never destroyed: listeners and stores may be reached while other statics go away at exit.
  static ServiceState* s = [] {
    auto* created = new ServiceState;
    created->hooks = defaultHooks();
    return created;
  }();
  return *s;
}

}  // namespace crypto_service_detail

using crypto_service_detail::state;

// --- Set-up ---

void CryptoService::setPreferencesSource(std::function<PreferencesStore*()> source) {
  state().prefs = std::move(source);
}

CryptoServiceHooks& CryptoService::hooks() { return state().hooks; }

// The default hooks go back first, so _destroyDek() already runs through them and not through a
// hook the test put in. Listeners are dropped without being called.
void CryptoService::resetForTesting() {
  auto& s = state();
  s.hooks = defaultHooks();
  _closeRotationHandles();
  _destroyDek();
  s.listeners.clear();
  clearOpenDbPassphrase();
}

SecureKeyValueStore& CryptoService::storage() { return SecureStorageFacade::backend(); }

quint64 CryptoService::keyGeneration() { return state().generation; }

void CryptoService::KeyHold::require() const {
  if (!held()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
}

// --- Envelopes ---

QString CryptoService::sealBytes(ByteView key, ByteView plaintext, ByteView associatedData) {
  // The envelope is the Base64 of nonce, ciphertext and tag in that order, as openBytes() expects.
  // Five bytes of text give 12 + 5 + 16 = 33 bytes, which is 44 characters.
  const crypto::AesGcmSealed sealed = crypto::aesGcmEncryptWithRandomNonce(key, plaintext, associatedData);
  SecureBytes out(sealed.nonce.size() + sealed.ciphertextAndTag.size());
  std::copy(sealed.nonce.begin(), sealed.nonce.end(), out.data());
  std::copy(sealed.ciphertextAndTag.begin(), sealed.ciphertextAndTag.end(), out.data() + sealed.nonce.size());
  return crypto::toBase64(out);
}

// The associated data is not part of the envelope; the caller must pass the same bytes that were
// used for sealing.
SecureBytes CryptoService::openBytes(ByteView key, QStringView envelope, ByteView associatedData) {
  std::optional<SecureBytes> raw = crypto::fromBase64(envelope);
  if (!raw) throw FormatException(QStringLiteral("Envelope is not Base64"));
  // Checked before the split below, because first() and subspan() require that many bytes to be
  // there.
  if (raw->size() < static_cast<size_t>(kMinEnvelopeBytes)) {
    throw FormatException(QStringLiteral("Envelope is too short"));
  }
  const ByteView all = raw->span();
  return crypto::aesGcmDecrypt(key, all.first(crypto::kAesGcmNonceSize), all.subspan(crypto::kAesGcmNonceSize),
                               associatedData);
}

QString CryptoService::openText(ByteView key, QStringView envelope) {
  const SecureBytes plain = openBytes(key, envelope);
  // Stateless makes a UTF-8 sequence cut off at the end count as an error, where the decoder would
  // otherwise keep it for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(plain.data()),
                                               static_cast<qsizetype>(plain.size())));
  if (decoder.hasError()) throw FormatException(QStringLiteral("Envelope text is not valid UTF-8"));
  return text;
}

// The lock check comes first, so a locked vault refuses even an empty text. An empty text gets no
// envelope: it stays an empty string, and decrypt() gives it back the same way.
QCoro::Task<QString> CryptoService::encrypt(QString text) {
  std::shared_ptr<SecureBytes> key = state().dekObject;
  if (!key) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (text.isEmpty()) co_return QString();
  QByteArray utf8 = utf8Of(text);
  QString sealed;
  try {
    sealed = sealBytes(*key, byteView(utf8));
  } catch (...) {
    wipe(utf8);
    wipe(text);
    throw;
  }
  wipe(utf8);
  wipe(text);
  co_return sealed;
}

QString CryptoService::encryptJson(const Json& payload) {
  std::shared_ptr<SecureBytes> key = state().dekObject;
  if (!key) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  QByteArray utf8 = dumpJson(payload);
  // Wipes the serialised payload on both ways out, including when sealing throws.
  const auto wiped = qScopeGuard([&utf8] { wipe(utf8); });
  return sealBytes(*key, byteView(utf8));
}

namespace {

// Opens with the data key, then with each alternate key (a renewal in progress); the data key's failure when none
// opens it.
template <typename T, typename Open>
QCoro::Task<T> openWithAnyKey(std::shared_ptr<SecureBytes> key, QString envelope, Open open) {
  std::exception_ptr first;
  try {
    T opened = open(*key, envelope);
    co_return opened;
  } catch (...) {
    // The failure is stored because co_await is not allowed inside a catch block; the alternate
    // keys are fetched after it.
    first = std::current_exception();
  }
  // A copy of the hook, so that replacing it during the wait does not destroy the function object
  // whose coroutine is still running.
  auto alternates = CryptoService::hooks().alternateKeys;
  std::vector<SecureBytes> keys = co_await alternates();
  for (const SecureBytes& alternate : keys) {
    try {
      T opened = open(alternate, envelope);
      co_return opened;
    } catch (...) {
    }
  }
  log::print(QStringLiteral("CryptoService: Decryption error (%1)").arg(errorKind(first)));
  std::rethrow_exception(first);
}

}  // namespace

QCoro::Task<QString> CryptoService::decrypt(QString envelope) {
  std::shared_ptr<SecureBytes> key = state().dekObject;
  if (!key) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (envelope.isEmpty()) co_return QString();
  auto opening = openWithAnyKey<QString>(std::move(key), std::move(envelope),
                                         [](ByteView with, QStringView text) { return openText(with, text); });
  QString opened = co_await opening;
  co_return opened;
}

// Unlike decrypt(), this hands an empty envelope to the opener and does not answer it with an
// empty value.
QCoro::Task<Json> CryptoService::decryptPayload(QString envelope) {
  std::shared_ptr<SecureBytes> key = state().dekObject;
  if (!key) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  auto opening = openWithAnyKey<Json>(std::move(key), std::move(envelope), [](ByteView with, QStringView text) {
    return VaultPayloadOpener(with).open(text);
  });
  Json payload = co_await opening;
  co_return payload;
}

// Short texts are sealed on the calling side; longer ones go to a worker with its own copy of the
// key. If the worker fails, the failure is logged and encrypt() seals the text here, so the caller
// sees an error only when that fails too or the key has changed.
QCoro::Task<QString> CryptoService::encryptLarge(QString text) {
  auto& s = state();
  if (!s.dekBytes) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (text.size() < kLargeTextThreshold) co_return co_await encrypt(text);
  const quint64 generation = s.generation;
  SecureBytes uiCopy = s.dekBytes->clone();
  std::optional<QString> result;
  try {
    // The worker's own copy: a lock during the work empties the shared key but not this one, and
    // the job clears it on success and on failure.
    auto workerKey = std::make_shared<SecureBytes>(uiCopy.clone());
    auto sealing = runInWorker([workerKey, text]() -> QString {
      QByteArray utf8 = text.toUtf8();
      try {
        QString sealed = sealBytes(*workerKey, byteView(utf8));
        wipe(utf8);
        workerKey->clear();
        return sealed;
      } catch (...) {
        wipe(utf8);
        workerKey->clear();
        throw;
      }
    });
    workerKey.reset();
    result = co_await sealing;
  } catch (...) {
    log::print(QStringLiteral("CryptoService: background encryption unavailable (%1)")
                   .arg(errorKind(std::current_exception())));
  }
  uiCopy.clear();
  // The vault may have been locked, or locked and opened again, during the wait. Starting at
  // generation 5, a lock makes it 6 and an unlock 7: dekBytes is set again, yet the result belongs
  // to the earlier key and is dropped.
  if (!s.dekBytes || s.generation != generation) {
    throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  }
  if (!result) co_return co_await encrypt(text);
  QString sealed = *result;
  co_return sealed;
}

// The threshold applies to the envelope's length, not to that of the text inside. The same
// generation check as in encryptLarge() guards the result.
QCoro::Task<QString> CryptoService::decryptLarge(QString envelope) {
  auto& s = state();
  if (!s.dekBytes) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (envelope.size() < kLargeTextThreshold) co_return co_await decrypt(envelope);
  const quint64 generation = s.generation;
  SecureBytes uiCopy = s.dekBytes->clone();
  std::optional<QString> result;
  try {
    auto workerKey = std::make_shared<SecureBytes>(uiCopy.clone());
    // Answers none when the copied key does not open the envelope, with no error passed on; the
    // call to decrypt() below then tries again with the data key and the alternate keys and
    // reports the real failure.
    auto opening = runInWorker([workerKey, envelope]() -> std::optional<QString> {
      std::optional<QString> opened;
      try {
        opened = openText(*workerKey, envelope);
      } catch (...) {
      }
      workerKey->clear();
      return opened;
    });
    workerKey.reset();
    result = co_await opening;
  } catch (...) {
    log::print(QStringLiteral("CryptoService: background decryption unavailable (%1)")
                   .arg(errorKind(std::current_exception())));
  }
  uiCopy.clear();
  if (!s.dekBytes || s.generation != generation) {
    throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  }
  if (!result) co_return co_await decrypt(envelope);
  QString opened = *result;
  co_return opened;
}

// Contains no await, and a QCoro task starts at once, so the envelope is finished when the call
// returns and a lock may follow directly. An empty text is sealed like any other here, and a
// locked vault gives StateError, not KeyServiceException.
QCoro::Task<QString> CryptoService::encryptBeforeLock(QString text) {
  auto& s = state();
  if (!s.dekBytes) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  SecureBytes copy = s.dekBytes->clone();
  QByteArray utf8 = utf8Of(text);
  QString sealed;
  try {
    sealed = sealBytes(copy, byteView(utf8));
  } catch (...) {
    wipe(utf8);
    copy.clear();
    throw;
  }
  wipe(utf8);
  copy.clear();
  co_return sealed;
}

// The key is a view the caller owns. That works because nothing here suspends; an await added
// before openText() would need a copy.
QCoro::Task<QString> CryptoService::decryptWithKey(QString envelope, ByteView key) {
  if (envelope.isEmpty()) co_return QString();
  QString opened = openText(key, envelope);
  co_return opened;
}

QCoro::Task<QString> CryptoService::_encryptBytesWithKey(SecureBytes bytes, std::shared_ptr<const SecureBytes> key) {
  QString sealed = sealBytes(*key, bytes);
  co_return sealed;
}

QCoro::Task<SecureBytes> CryptoService::_decryptBytesWithKey(QString envelope,
                                                             std::shared_ptr<const SecureBytes> key) {
  SecureBytes opened = openBytes(*key, envelope);
  co_return opened;
}

QCoro::Task<QString> CryptoService::_encryptStringWith(SecureBytes key, QString text) {
  if (text.isEmpty()) co_return QString();
  QByteArray utf8 = utf8Of(text);
  QString sealed;
  try {
    sealed = sealBytes(key, byteView(utf8));
  } catch (...) {
    wipe(utf8);
    throw;
  }
  wipe(utf8);
  co_return sealed;
}

QCoro::Task<QString> CryptoService::_decryptStringWith(SecureBytes key, QString envelope) {
  if (envelope.isEmpty()) co_return QString();
  QString opened = openText(key, envelope);
  co_return opened;
}

// --- Key life cycle ---

bool CryptoService::isUnlocked() { return state().dekBytes != nullptr; }

// The bytes must not point into the current key, which is wiped before they are copied. The
// generation rises by one from a locked state and by two when a key is replaced, once for the old
// key and once for the new.
void CryptoService::_setDek(ByteView bytes) {
  _destroyDek();
  auto& s = state();
  s.dekBytes = std::make_unique<SecureBytes>(bytes);
  s.dekObject = std::make_shared<SecureBytes>(bytes);
  ++s.generation;
}

void CryptoService::_destroyDek() {
  auto& s = state();
  // Alternate keys are forgotten even when no data key is held.
  if (s.hooks.forgetAlternateKeys) s.hooks.forgetAlternateKeys();
  if (s.dekBytes) {
    s.dekBytes->clear();
    s.dekBytes.reset();
    // Counted only if a key was there, so locking an already locked vault leaves the generation as
    // it is.
    ++s.generation;
  }
  if (s.dekObject) {
    // Holders of the object see an empty key and fail instead of sealing under a destroyed key.
    s.dekObject->clear();
    s.dekObject.reset();
  }
}

// The reference is good until the next _setDek() or _destroyDek(); code that waits in between
// needs its own copy.
const SecureBytes& CryptoService::_requireDek() {
  const auto& s = state();
  if (!s.dekBytes) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  return *s.dekBytes;
}

void CryptoService::addLockListener(std::function<void()> listener) {
  state().listeners.push_back(std::move(listener));
}

// The key is gone before the listeners run, so they find the vault locked. A listener that throws
// does not keep the others from running; the first failure is thrown again after the last one.
// Listeners are also called when the vault was locked already.
void CryptoService::lock() {
  auto& s = state();
  if (s.hooks.closeRenewalHandles) s.hooks.closeRenewalHandles();
  _destroyDek();
  // A listener added while these run is first called at the next lock.
  const std::vector<std::function<void()>> listeners = s.listeners;
  std::exception_ptr first;
  for (const auto& listener : listeners) {
    try {
      if (listener) listener();
    } catch (...) {
      log::print(QStringLiteral("CryptoService: lock listener failed (%1)").arg(errorKind(std::current_exception())));
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// --- Subkeys and identifiers ---

SecureBytes CryptoService::_subkey(ByteView key, std::string_view label) {
  // HKDF with an empty salt and the label as context: the same key and label give the same 32
  // bytes, and another label gives an unrelated subkey.
  return crypto::hkdfSha256(key, ByteView{}, byteView(QByteArrayView(label.data(), qsizetype(label.size()))), 32);
}

// Identifiers come from a subkey, not from the data key itself, and the label sets them apart. The
// HMAC-SHA-256 tag has 32 bytes, so `length` must not exceed 32; the callers below keep 8, 16 or
// all 32 of them.
QString CryptoService::_hmacId(ByteView key, std::string_view label, int length) {
  const SecureBytes copy(key);
  const SecureBytes subkey = _subkey(copy, key_labels::kIdentifierSubkey);
  const SecureBytes tag =
      crypto::hmacSha256(subkey, byteView(QByteArrayView(label.data(), qsizetype(label.size()))));
  return crypto::toBase64Url(tag.span().first(static_cast<size_t>(length)));
}

QString CryptoService::dekIdFor(ByteView key) { return _hmacId(key, key_labels::kDekId, 8); }
QString CryptoService::vaultIdFor(ByteView key) { return _hmacId(key, key_labels::kVaultId, 16); }
QString CryptoService::dekCommitFor(ByteView key) { return _hmacId(key, key_labels::kDekCommit, 32); }

SecureBytes CryptoService::_generateRandomBytes(int count) {
  return crypto::randomBytes(static_cast<size_t>(count));
}

// A missing source and a source that throws both come out as null, so callers must be ready to go
// on without preferences.
PreferencesStore* CryptoService::_prefs() {
  const auto& source = state().prefs;
  if (!source) return nullptr;
  try {
    return source();
  } catch (...) {
    return nullptr;
  }
}

// Sets the bytes to zero and leaves the length as it was.
void CryptoService::_wipe(SecureBytes& bytes) {
  std::fill(bytes.data(), bytes.data() + bytes.size(), uint8_t{0});
}

// Keeps "no bytes" and "empty bytes" apart: none stays none, while an empty view gives an empty
// buffer.
std::optional<SecureBytes> CryptoService::_ownedCopyOrNull(const std::optional<ByteView>& bytes) {
  if (!bytes) return std::nullopt;
  return SecureBytes(*bytes);
}

// --- Password-based key derivation ---

namespace {

// Optional sign and ASCII digits that fit 64 bits; anything else is no integer.
std::optional<qint64> parseInteger(QStringView text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Empty text and a lone sign have no digits left at this point.
  if (i == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    // Tested before the multiplication, since signed overflow is undefined. For 922337203685477580
    // a next digit 7 still fits and gives the 64-bit maximum, while 8 is refused. The lowest
    // negative 64-bit number is refused as well, because the value is built up as a positive one.
    if (value > (std::numeric_limits<qint64>::max() - (c - u'0')) / 10) return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return negative ? -value : value;
}

SecureBytes decodeSaltBase64(QStringView text) {
  std::optional<SecureBytes> bytes = crypto::fromBase64(text);
  if (!bytes) throw FormatException(QStringLiteral("Salt is not valid Base64"));
  return std::move(*bytes);
}

}  // namespace

// Reads "count$Base64", or plain Base64 from before the count was stored, which gets
// kLegacyIterations. Only a positive number in front of the dollar sign selects the first form;
// with "0$..." the whole text is decoded as an old salt.
std::pair<int, SecureBytes> CryptoService::_decodeSalt(const QString& saltText) {
  const qsizetype dollar = saltText.indexOf(u'$');
  if (dollar >= 1) {
    const std::optional<qint64> count = parseInteger(QStringView(saltText).first(dollar));
    if (count && *count > 0) {
      // A positive count outside the limits is an error and not a reason to fall back, so a stored
      // text cannot demand a derivation with too few rounds or an endless one.
      if (*count < kMinIterations || *count > kMaxIterations) {
        throw FormatException(QStringLiteral("Unsupported PBKDF2 iteration count: %1").arg(*count));
      }
      return {static_cast<int>(*count), decodeSaltBase64(QStringView(saltText).mid(dollar + 1))};
    }
  }
  return {kLegacyIterations, decodeSaltBase64(saltText)};
}

// Writing the count beside the salt keeps a wrap readable after the default changes, since
// _decodeSalt() takes the count from the text.
QString CryptoService::_encodeSalt(ByteView salt) {
  return QString::number(kDefaultIterations) + u'$' + crypto::toBase64(salt);
}

// True for plain salts if their count is below the default, and also for counted salts below it. A
// malformed salt throws FormatException.
bool CryptoService::_isLegacySalt(const QString& saltText) {
  return _decodeSalt(saltText).first < kDefaultIterations;
}

QCoro::Task<SecureBytes> CryptoService::_deriveKek(QString secret, QString saltText) {
  // Covers the early exit: _decodeSalt() can throw before the secret is wiped by hand below.
  const auto held = wipedAtScopeEnd(secret);
  std::pair<int, SecureBytes> decoded = _decodeSalt(saltText);
  QByteArray utf8 = secret.toUtf8();
  // Each text form of the password is wiped as soon as the next one exists, so none of them waits
  // in this coroutine through the slow derivation.
  wipe(secret);
  SecureBytes password(utf8);
  wipe(utf8);
  SecureBytes kek =
      co_await KdfService::pbkdf2Sha256(std::move(password), decoded.second.toByteArray(), decoded.first);
  co_return kek;
}

// A fresh 32-byte salt for each wrap means that the same password gives another wrapping key every
// time, so salt and wrapped key must be stored together.
QCoro::Task<DekWrap> CryptoService::_wrapDek(QString secret, SecureBytes dek) {
  const auto held = wipedAtScopeEnd(secret);
  const SecureBytes saltBytes = _generateRandomBytes(32);
  DekWrap wrap;
  wrap.salt = _encodeSalt(saltBytes);
  // Derives from the encoded salt text, not from the raw bytes, so that a later opening, which has
  // just that text, arrives at the same key.
  const SecureBytes kek = co_await _deriveKek(std::move(secret), wrap.salt);
  wrap.wrapped = sealBytes(kek, dek);
  co_return wrap;
}

// False means that the token opened but holds another text. A key that does not open it shows up
// as an exception from openText(), which callers have to handle.
bool CryptoService::_tokenOpensWith(ByteView key, QStringView token) {
  return openText(key, token) == QLatin1String(key_labels::kVerificationText.data(),
                                               qsizetype(key_labels::kVerificationText.size()));
}

}  // namespace kv
