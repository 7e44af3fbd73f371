// The sync file of the vault: writing its envelope and reading it back, with the current key or an older one.
#include "app/services/sync/sync_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <openssl/crypto.h>

#include "app/services/sync/sync_failure_code.h"
#include "app/models/format_exception.h"
#include "app/models/json_guard.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/trash_service.h"
#include "app/services/vault_merge.h"
#include "platform/async/clock.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"

namespace kv {

namespace {

using sync_file::decodeEnvelopeBody;
using sync_file::decodeOuter;
using sync_file::extractData;
using sync_file::itemsOfInner;
using sync_file::kDataPrefix;
using sync_file::OuterDecode;

// These are the outer metadata keys in the order _envelope writes them. A metadata pair whose name
// is not listed here never reaches the file.
const char* const kMetadataOrder[] = {"recovery_salt", "wrapped_dek_recovery", "verification_token",
                                      "master_salt",   "wrapped_dek_master",   "key_wraps_mac"};

// Scans the pairs in order and takes the first match. A missing key gives none, and _envelope then
// leaves that key out instead of writing an empty value.
std::optional<QString> metadataValue(const QList<std::pair<QString, QString>>& metadata, const char* key) {
  for (const auto& [name, value] : metadata) {
    if (name == QLatin1String(key)) return value;
  }
  return std::nullopt;
}

// Overwrites a text held in a std::string when it goes out of scope, on every path.
struct WipedOnExit {
  // Held by reference, so the guard must be declared after the string it wipes: locals are
  // destroyed in reverse order, and the wipe has to run while the string still exists.
  std::string& text;
  ~WipedOnExit() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

void logNotParsed(const std::optional<QString>& notParsed) {
  if (notParsed) log::print(QStringLiteral("SyncService: sync envelope not parsed (%1)").arg(*notParsed));
}

// The probe gets a weak reference, so it can watch a worker's key copy expire without keeping that
// copy alive itself.
void callProbe(const std::function<void(const char*, std::weak_ptr<const SecureBytes>)>& probe, const char* step,
               const std::shared_ptr<const SecureBytes>& key) {
  if (probe) probe(step, key);
}

}  // namespace

// --- Writing ---

QString SyncService::_envelope(const QString& data, const std::optional<VaultKeyIdentity>& identity,
                               const Json& proofs, const QList<std::pair<QString, QString>>& metadata) {
  Json outer = Json::object();
  // The outer object carries version 2, while the sealed inner object written by
  // _encryptVaultItems carries its own version 1. The two are numbered separately.
  outer["version"] = 2;
  for (const char* key : kMetadataOrder) {
    if (const auto value = metadataValue(metadata, key)) outer[key] = toUtf8(*value);
  }
  if (identity) {
    const Json fields = identity->toEnvelopeFields();
    for (const auto& [key, value] : fields.items()) outer[key] = value;
    // Proofs go out only beside an identity. With no identity, or with a value that is not a
    // filled array, the key is left out altogether.
    if (proofs.is_array() && !proofs.empty()) outer["dek_proofs"] = proofs;
  }
  // Data of printable ASCII other than the quote and the backslash is written as it is: the object is written
  // with an empty data and the data put in its place, which spares the file several copies of many MiB.
  const bool plain = std::all_of(data.cbegin(), data.cend(), [](QChar c) {
    return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
  });
  // This must stay the last key added, because the splice below cuts the text at its end and so
  // needs data to be the final member written. The path that is not plain puts the real data here
  // and lets the JSON writer escape it.
  outer["data"] = plain ? std::string() : toUtf8(data);
  const QString head = kPrefix + QString::fromUtf8(dumpJson(outer));
  if (!plain) return head;
  // The head ends in an empty string value and the closing brace. Dropping two characters removes
  // the closing quote and the brace, so the text stops right after the opening quote of data. With
  // data of 1000 characters the result is the cut head, those 1000 characters, then a quote and a
  // brace, which is why two is added to the reservation.
  const QStringView open = QStringView(head).chopped(2);
  QString text;
  text.reserve(open.size() + data.size() + 2);
  text.append(open);
  text.append(data);
  text.append(QStringView(u"\"}"));
  return text;
}

// Builds the text of a whole sync file. The items and the preserved records are sealed together as
// one inner object; with recovery metadata the result is a full envelope, without it only the data
// prefix and the sealed text. A vault that is locked, or whose key is switched on the way, ends in
// an exception, so no text sealed under a key that is gone is handed back.
QCoro::Task<QString> SyncService::_encryptVaultItems(QList<VaultItem> items, QList<Json> preserved) {
  auto metadataTask = CryptoService::getRecoveryMetadata();
  const std::optional<CryptoService::Wraps> metadata = co_await std::move(metadataTask);
  std::optional<VaultKeyIdentity> identity;
  if (metadata) {
    auto identityTask = CryptoService::currentVaultIdentity();
    identity = co_await std::move(identityTask);
  }
  // Checked after the awaits above, since the vault can lock while they are suspended. No await
  // lies between this check, the mark and the copying of the key, so all three describe the same
  // moment.
  if (!CryptoService::isUnlocked()) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  const KeyMark locks = _keyMark();
  // The inner object is built, written and sealed on a worker with a copy of the key; its text never leaves it
  // and is wiped there.
  auto key = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  auto sealing = runInWorker([key, items = std::move(items), preserved = std::move(preserved), identity,
                              probe = _onWorker, lockCount = locks_, locks = locks.locks]() mutable -> QString {
    // The key copy goes when this body ends, whichever way it ends.
    std::shared_ptr<const SecureBytes> held = std::move(key);
    callProbe(probe, "seal", held);
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(items.size() + preserved.size()));
    for (const VaultItem& item : items) array.push_back(item.toMap());
    // Records that could not be read as items go back unchanged into the same array, behind the
    // items, so writing the file does not lose them.
    for (const Json& record : preserved) array.push_back(record);
    // Lets go of the list before the text is written, so the items, their JSON form and the dumped
    // text are not all held at once. The inner object is dropped after the dump for the same
    // reason.
    items = {};
    Json inner = Json::object();
    inner["version"] = 1;
    inner["items"] = std::move(array);
    // The identity is repeated inside the sealed text. The outer copy can be changed without the
    // key, this one cannot, and the reader is given the outer identity to compare with it.
    if (identity) {
      const Json fields = identity->toEnvelopeFields();
      for (const auto& [name, value] : fields.items()) inner[name] = value;
    }
    // The form of dumpJson, written here so the text can be wiped.
    std::string plain = inner.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    WipedOnExit wiped{plain};
    inner = Json();
    // Stops before sealing when a lock came while the text was being built. The worker compares
    // only the lock count; a key switch is looked for after the await.
    if (lockCount->load() != locks) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
    return CryptoService::sealBytes(*held, byteView(QByteArrayView(plain.data(), qsizetype(plain.size()))));
  });
  // The coroutine's own reference must go before the await. Otherwise the key copy would stay
  // alive in the suspended frame after the worker has finished with it.
  key.reset();
  QString sealed = co_await sealing;
  // Covers what the worker could not see: a lock after its own check, and a key switch, which
  // would leave the sealed text under the former key.
  if (_lockedSince(locks)) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (!metadata) co_return kDataPrefix + sealed;
  auto proofsTask = CryptoService::dekProofsForEnvelope(identity);
  const Json proofs = co_await std::move(proofsTask);
  auto assembling = runInWorker([sealed = std::move(sealed), identity, proofs, wraps = *metadata] {
    return _envelope(sealed, identity, proofs, wraps);
  });
  co_return co_await assembling;
}

// Answers all the preserved records or throws; it never drops one quietly. The check keeps an
// upload from holding two records with the same id, one readable and one not.
QList<Json> SyncService::_preservedFor(const RemoteVaultRead& read, const QList<VaultItem>& merged) {
  if (read.preserved.isEmpty()) return {};
  QSet<QString> ids;
  for (const VaultItem& item : merged) ids.insert(item.id);
  for (const Json& record : read.preserved) {
    // A record without a usable id cannot clash with an item, so it passes unchecked and is still
    // kept.
    if (!record.is_object() || !record.contains("id") || record["id"].is_null()) continue;
    const Json& id = record["id"];
    // An id that is not a string is compared by its JSON text, so a record with the number 42 as
    // its id clashes with an item whose id is the text 42.
    const QString text = id.is_string() ? fromUtf8(id.get<std::string>()) : QString::fromUtf8(dumpJson(id));
    if (ids.contains(text)) throw StateError(QStringLiteral("An unreadable record in the sync file has the id of a vault item"));
  }
  return read.preserved;
}

// --- Reading ---

std::optional<Json> SyncService::_envelopeMeta(const std::optional<QString>& text) {
  // No text, a text without the prefix, a body that fails to decode and a body that is not an
  // object all give none, so callers cannot tell these cases apart.
  if (!text || !text->startsWith(kPrefix)) return std::nullopt;
  try {
    Json outer = decodeEnvelopeBody(QStringView(*text).mid(kPrefix.size()));
    if (!outer.is_object()) return std::nullopt;
    return outer;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<VaultKeyIdentity> SyncService::_outerIdentity(const Json& outer) {
  try {
    // A malformed identity is turned into the exception for a tampered file, which readRemote
    // already maps to a state, so no format error has to be handled there.
    return VaultKeyIdentity::fromEnvelopeFields(outer);
  } catch (const FormatException&) {
    throw TamperedBackupException();
  }
}

void SyncService::_checkInnerIdentity(const Json& inner, const std::optional<VaultKeyIdentity>& outer) {
  sync_file::checkInnerIdentity(inner, outer);
}

std::optional<QString> SyncService::_extractEncryptedData(const QString& text) {
  std::optional<QString> notParsed;
  std::optional<QString> data = extractData(text, decodeOuter(text), notParsed);
  logNotParsed(notParsed);
  return data;
}

QCoro::Task<std::optional<SyncService::CurrentKeyRead>> SyncService::_readWithCurrentKey(
    QString text, std::optional<VaultKeyIdentity> outer) {
  if (!CryptoService::isUnlocked()) co_return std::nullopt;
  // Taken before the text is moved into the worker. The inner identity is checked only for texts
  // with the envelope prefix.
  const bool checkIdentity = text.startsWith(kPrefix);
  auto extracting = runInWorker([text = std::move(text)] {
    std::pair<std::optional<QString>, std::optional<QString>> found;
    found.first = extractData(text, decodeOuter(text), found.second);
    return found;
  });
  auto [data, notParsed] = co_await extracting;
  logNotParsed(notParsed);
  auto openTask = _openWithCurrentKey(std::move(data), checkIdentity, std::move(outer));
  co_return co_await std::move(openTask);
}

// None means there was no data or no key at hand opened it. A lock or key switch during the work
// throws instead, and errors from reading the opened items, such as an unsupported version, pass
// through to the caller. Callers rely on this split, since readRemote turns none into a state of
// the file.
QCoro::Task<std::optional<SyncService::CurrentKeyRead>> SyncService::_openWithCurrentKey(
    std::optional<QString> data, bool checkIdentity, std::optional<VaultKeyIdentity> outer) {
  if (!CryptoService::isUnlocked()) co_return std::nullopt;
  if (!data || data->isEmpty()) co_return std::nullopt;
  const KeyMark locks = _keyMark();
  // The text is opened and its items read on a worker with a copy of the key; the plaintext stays there, in a
  // buffer that wipes itself.
  struct Opened {
    bool opened = false;
    CurrentKeyRead read;
  };
  auto key = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  auto opening = runInWorker([key, data = *data, checkIdentity, outer, probe = _onWorker, lockCount = locks_,
                              locks = locks.locks]() mutable -> Opened {
    // The key copy goes when this body ends, whichever way it ends.
    std::shared_ptr<const SecureBytes> held = std::move(key);
    callProbe(probe, "read", held);
    std::optional<SecureBytes> plain;
    try {
      // A failure here is not yet a verdict: it leaves plain empty, and the coroutine then tries
      // the key service's other keys. The items are parsed outside this try, so their errors are
      // not mistaken for a wrong key.
      plain = CryptoService::openBytes(*held, data);
    } catch (...) {
    }
    held.reset();
    if (!plain) return Opened{};
    // A lock meanwhile: nothing opened goes back.
    if (lockCount->load() != locks) return Opened{true, {}};
    // This is a view of the wiped buffer and not a copy, so no second plaintext buffer arises. It
    // is valid only as long as plain lives.
    const QByteArray utf8 = QByteArray::fromRawData(reinterpret_cast<const char*>(plain->data()),
                                                    static_cast<qsizetype>(plain->size()));
    auto r = Opened{true, itemsOfInner(utf8, checkIdentity, outer)};
    return r;
  });
  key.reset();
  Opened opened = co_await opening;
  // Must come before the result is looked at. A worker that noticed a lock answers as opened with
  // no items, and without this check that would pass for an empty vault.
  if (_lockedSince(locks)) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (!opened.opened) {
    // Not sealed with the installed key: the key service also tries the other keys it holds.
    QString plain;
    try {
      auto openTask = CryptoService::decrypt(*data);
      plain = co_await std::move(openTask);
    } catch (...) {
      // A lock can itself make the decryption fail. Without this check readRemote would call a
      // good file foreign or tampered merely because the vault locked meanwhile.
      if (_lockedSince(locks)) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
      co_return std::nullopt;
    }
    auto reading = runInWorker([plain = std::move(plain), checkIdentity, outer]() mutable {
      QByteArray utf8 = plain.toUtf8();
      // The text and its UTF-8 copy are ordinary buffers that do not wipe themselves, so each is
      // wiped by hand, the copy on the failure path as well.
      wipe(plain);
      try {
        CurrentKeyRead read = itemsOfInner(utf8, checkIdentity, outer);
        wipe(utf8);
        return read;
      } catch (...) {
        wipe(utf8);
        throw;
      }
    });
    opened.read = co_await reading;
  }
  if (!opened.read.skipped.isEmpty()) {
    log::print(QStringLiteral("Sync: %1 unreadable record(s) in the sync file kept as they are")
                   .arg(opened.read.skipped.size()));
  }
  co_return std::move(opened.read);
}

QList<VaultItem> SyncService::_parseBackupItems(const QString& plain, const std::optional<VaultKeyIdentity>& outer,
                                                bool checkIdentity) {
  return sync_file::backupItems(plain, outer, checkIdentity);
}

// Reads a file sealed under an earlier key of this vault. With the file at generation 3 and the
// device at 5, the data is opened with the key of generation 3, and then each payload, which is
// sealed on its own, is opened with that key and sealed again under the current one. Without the
// second step the items would carry payloads the current key cannot open. One payload that fails
// makes the whole read fail, so no partial list comes back.
QCoro::Task<std::optional<QList<VaultItem>>> SyncService::_tryDecryptOlderGeneration(Json outer,
                                                                                    VaultKeyIdentity identity) {
  const auto data = jsonString(outer, "data");
  if (!data || data->isEmpty()) co_return std::nullopt;
  try {
    auto openTask = CryptoService::decryptWithPreviousDek(*data, identity.dekGeneration);
    const QString plain = co_await std::move(openTask);
    QList<VaultItem> items = _parseBackupItems(plain, identity, true);
    for (VaultItem& item : items) {
      if (item.encryptedPayload.isEmpty()) continue;
      auto oldTask = CryptoService::decryptWithPreviousDek(item.encryptedPayload, identity.dekGeneration);
      const QString payload = co_await std::move(oldTask);
      auto sealTask = CryptoService::encrypt(payload);
      item.encryptedPayload = co_await std::move(sealTask);
    }
    co_return items;
  } catch (const StateError&) {
    co_return std::nullopt;
  } catch (const UnsupportedSyncFileVersionException&) {
    // Rethrown ahead of the catch-all, because these two describe the file and not a missing key.
    // Swallowed here, they would show up as an unreadable older generation.
    throw;
  } catch (const TamperedBackupException&) {
    throw;
  } catch (...) {
    log::print(QStringLiteral("Sync: older-generation backup not readable (%1)").arg(currentErrorTypeName()));
    co_return std::nullopt;
  }
}

// Classifies the file by comparing its outer identity with the local one and then testing that
// claim against the keys at hand. Items are filled in only for the states current and
// olderGeneration.
QCoro::Task<RemoteVaultRead> SyncService::readRemote(std::optional<QString> text) {
  RemoteVaultRead read;
  if (!text || text->isEmpty()) co_return read;
  // The bound scan, the one decode of the outer object and the extraction of the data run on a worker: the text
  // may run to tens of MiB.
  struct OuterRead {
    OuterDecode decoded;
    std::optional<QString> data;
    std::optional<QString> notParsed;
  };
  auto decoding = runInWorker([text = *text] {
    OuterRead found;
    found.decoded = decodeOuter(text);
    found.data = extractData(text, found.decoded, found.notParsed);
    return found;
  });
  OuterRead look = co_await decoding;
  if (look.decoded.overBounds) {
    log::print(QStringLiteral("Sync: the sync file is over the JSON limits, treated as damaged"));
    read.state = RemoteKeyState::tampered;
    co_return read;
  }
  const std::optional<Json>& outer = look.decoded.outer;
  const bool checkIdentity = text->startsWith(kPrefix);
  if (outer) {
    try {
      read.identity = _outerIdentity(*outer);
    } catch (const TamperedBackupException&) {
      read.state = RemoteKeyState::tampered;
      co_return read;
    }
  }
  // The answers above need no key and are given even while locked. From here on the classification
  // depends on opening the data, so a locked vault is an error and not a state.
  if (!CryptoService::isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  auto localTask = CryptoService::currentVaultIdentity();
  const std::optional<VaultKeyIdentity> local = co_await std::move(localTask);
  const std::optional<VaultKeyIdentity> remote = read.identity;

  try {
    // With an identity missing on either side there is nothing to compare, so opening the data is
    // the only evidence: success means current, failure means foreign.
    if (!remote || !local) {
      logNotParsed(look.notParsed);
      auto readTask = _openWithCurrentKey(look.data, checkIdentity, remote);
      std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
      if (!opened) {
        read.state = RemoteKeyState::foreign;
        co_return read;
      }
      // Here the file has an identity and the device has none. Since the data has just been
      // opened, the device takes that identity over; a refusal is only logged, and the items are
      // still answered.
      if (remote) {
        try {
          auto adoptTask = CryptoService::adoptVaultIdentity(*remote);
          co_await std::move(adoptTask);
        } catch (const StateError& e) {
          log::print(QStringLiteral("Sync: identity of the file not taken over (%1)").arg(e.message()));
        }
      }
      read.state = RemoteKeyState::current;
      read.items = std::move(opened->items);
      read.preserved = std::move(opened->skipped);
      co_return read;
    }
    if (remote->vaultId == local->vaultId) {
      // With the device at generation 3, a file at generation 4 counts as newer, and so does a
      // file at generation 3 with a different key id. No attempt is made to open it, and the state
      // is returned without items.
      if (remote->dekGeneration > local->dekGeneration ||
          (remote->dekGeneration == local->dekGeneration && remote->dekId != local->dekId)) {
        read.state = RemoteKeyState::newerGeneration;
        co_return read;
      }
      if (remote->dekGeneration == local->dekGeneration) {
        logNotParsed(look.notParsed);
        auto readTask = _openWithCurrentKey(look.data, checkIdentity, remote);
        std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
        if (!opened) {
          // Vault, generation and key id all match, so the file claims the very key installed
          // here. Data that does not open then contradicts the file's own label, hence tampered
          // and not foreign.
          read.state = RemoteKeyState::tampered;
          co_return read;
        }
        read.state = RemoteKeyState::current;
        read.items = std::move(opened->items);
        read.preserved = std::move(opened->skipped);
        co_return read;
      }
      // Nothing below reads the outer object again.
      Json fullOuter = std::move(*look.decoded.outer);
      if (look.decoded.data) {
        // The data taken out of the object goes back for the previous key's reader.
        auto restoring = runInWorker([fullOuter = std::move(fullOuter), data = *look.decoded.data]() mutable {
          fullOuter["data"] = toUtf8(data);
          return std::move(fullOuter);
        });
        fullOuter = co_await restoring;
      }
      auto olderTask = _tryDecryptOlderGeneration(std::move(fullOuter), *remote);
      std::optional<QList<VaultItem>> older = co_await std::move(olderTask);
      if (older) {
        read.state = RemoteKeyState::olderGeneration;
        read.items = std::move(older);
        co_return read;
      }
      logNotParsed(look.notParsed);
      auto readTask = _openWithCurrentKey(look.data, checkIdentity, remote);
      const std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
      // The file names an older key that could not read it. If the data opens by the ordinary
      // route after all, the label is false and the file counts as tampered; otherwise the older
      // key's data is simply out of reach.
      read.state = opened ? RemoteKeyState::tampered : RemoteKeyState::olderGenerationUnreadable;
      co_return read;
    }
    logNotParsed(look.notParsed);
    auto readTask = _openWithCurrentKey(look.data, checkIdentity, remote);
    const std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
    // The same test for a file that names another vault: data that opens with this vault's keys
    // disproves the label.
    read.state = opened ? RemoteKeyState::tampered : RemoteKeyState::foreign;
    co_return read;
  } catch (const UnsupportedSyncFileVersionException& e) {
    read.state = RemoteKeyState::unsupportedVersion;
    read.version = e.version;
  } catch (const TamperedBackupException&) {
    read.state = RemoteKeyState::tampered;
  }
  // Reached only from the two handlers, as each path inside the try returns by itself. Clearing
  // both lists ensures that a refused file hands over a state but no items to merge.
  read.items.reset();
  read.preserved.clear();
  co_return read;
}

}  // namespace kv
