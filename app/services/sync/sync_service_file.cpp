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

const QString kDataPrefix = QStringLiteral("DATA:");
const QString kSaltPrefix = QStringLiteral("SALT:");
const QString kDataMarker = QStringLiteral(":DATA:");

const char* const kMetadataOrder[] = {"recovery_salt", "wrapped_dek_recovery", "verification_token",
                                      "master_salt",   "wrapped_dek_master",   "key_wraps_mac"};

std::optional<QString> metadataValue(const QList<std::pair<QString, QString>>& metadata, const char* key) {
  for (const auto& [name, value] : metadata) {
    if (name == QLatin1String(key)) return value;
  }
  return std::nullopt;
}

// The inner "version" check shared by both readers.
void checkInnerVersion(const Json& inner) {
  if (!inner.contains("version")) return;
  const auto version = jsonInt(inner["version"]);
  if (!version) throw UnsupportedSyncFileVersionException(-1);
  if (*version != 1) throw UnsupportedSyncFileVersionException(*version);
}

const Json& innerItemsArray(const Json& inner) {
  static const Json empty = Json::array();
  if (!inner.contains("items")) return empty;
  const Json& items = inner["items"];
  if (!items.is_array()) throw TamperedBackupException();
  return items;
}

Json parseInner(const QByteArray& utf8) {
  Json inner;
  try {
    inner = parseJson(utf8);
  } catch (const JsonParseException&) {
    throw TamperedBackupException();
  }
  if (!inner.is_object()) throw TamperedBackupException();
  return inner;
}

Json parseInner(const QString& plain) {
  QByteArray utf8 = plain.toUtf8();
  try {
    Json inner = parseInner(utf8);
    wipe(utf8);
    return inner;
  } catch (...) {
    wipe(utf8);
    throw;
  }
}

// Overwrites a text held in a std::string when it goes out of scope, on every path.
struct WipedOnExit {
  std::string& text;
  ~WipedOnExit() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// The decoded outer object of a "KESTRAVIN_V2:" text, or why there is none.
struct OuterDecode {
  std::optional<Json> outer;
  bool overBounds = false;
  // Set when the rest after the prefix is no JSON object: the error type for the log line.
  std::optional<QString> failure;
  // The data's text when it was taken out of the outer object, whose "data" then holds an empty text.
  std::optional<QString> data;
};

// Where the text of the outer object's one "data" member lies, when the decoder would take it character for
// character: a top-level key spelt exactly "data" whose string holds no escape and no control character, and no
// other top-level key that is spelt with an escape. None otherwise.
std::optional<std::pair<qsizetype, qsizetype>> plainDataSpan(QStringView body) {
  std::optional<std::pair<qsizetype, qsizetype>> span;
  qsizetype depth = 0;
  bool keyNext = false;
  const qsizetype size = body.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = body[i].unicode();
    if (unit == u'"') {
      const qsizetype start = i + 1;
      qsizetype end = start;
      bool escaped = false;
      while (end < size && body[end] != u'"') {
        if (body[end] == u'\\') {
          escaped = true;
          ++end;
        }
        ++end;
      }
      const bool isKey = depth == 1 && keyNext;
      keyNext = false;
      if (isKey && escaped) return std::nullopt;
      if (isKey && body.sliced(start, std::min(end, size) - start) == u"data") {
        if (span) return std::nullopt;
        qsizetype at = end + 1;
        while (at < size && (body[at] == u' ' || body[at] == u'\t' || body[at] == u'\n' || body[at] == u'\r' ||
                             body[at] == u':')) {
          ++at;
        }
        if (at >= size || body[at] != u'"') return std::nullopt;
        qsizetype valueEnd = at + 1;
        while (valueEnd < size && body[valueEnd] != u'"') {
          if (body[valueEnd] == u'\\' || body[valueEnd].unicode() < 0x20) return std::nullopt;
          ++valueEnd;
        }
        if (valueEnd >= size) return std::nullopt;
        span.emplace(at + 1, valueEnd);
        i = valueEnd;
        continue;
      }
      i = end;
      continue;
    }
    if (unit == u'{' || unit == u'[') {
      ++depth;
      keyNext = unit == u'{' && depth == 1;
    } else if (unit == u'}' || unit == u']') {
      --depth;
    } else if (unit == u',') {
      keyNext = depth == 1;
    }
  }
  return span;
}

// The outer object decoded as JsonGuard does, but with the data's text (most of the file) copied in whole
// instead of through the decoder, one character at a time. The value is the same: the decoder reads such a
// string unchanged, and without it the bounds scan counts the same.
// With `dataOut`, the data's text goes there instead of into the object.
Json decodeEnvelopeBody(QStringView body, std::optional<QString>* dataOut = nullptr) {
  const auto span = plainDataSpan(body);
  if (!span) return JsonGuard::decodeSyncEnvelope(body);
  QString reduced;
  reduced.reserve(body.size() - (span->second - span->first));
  reduced.append(body.first(span->first));
  reduced.append(body.sliced(span->second));
  Json outer = JsonGuard::decodeSyncEnvelope(reduced);
  if (!outer.is_object()) return outer;
  const QStringView data = body.sliced(span->first, span->second - span->first);
  if (dataOut) {
    *dataOut = data.toString();
  } else {
    outer["data"] = data.toUtf8().toStdString();
  }
  return outer;
}

// One bounded decode of the outer object, where the sync file's reader used to scan and decode it twice more.
OuterDecode decodeOuter(const QString& text) {
  OuterDecode decoded;
  if (!text.startsWith(SyncService::kPrefix)) return decoded;
  try {
    Json outer = decodeEnvelopeBody(QStringView(text).mid(SyncService::kPrefix.size()), &decoded.data);
    if (!outer.is_object()) throw FormatException(QStringLiteral("The sync envelope is no object"));
    decoded.outer = std::move(outer);
  } catch (const JsonTooComplexException&) {
    decoded.overBounds = true;
    decoded.failure = currentErrorTypeName();
  } catch (...) {
    decoded.failure = currentErrorTypeName();
  }
  return decoded;
}

// The encrypted data of any form, with the outer object already decoded. `notParsed` receives the error type of
// an envelope that is no object or whose data is no text, for the caller's log line.
std::optional<QString> extractData(const QString& text, const OuterDecode& decoded,
                                   std::optional<QString>& notParsed) {
  std::optional<QString>& failure = notParsed;
  failure = decoded.failure;
  if (decoded.outer) {
    if (decoded.data) return decoded.data;
    const Json& outer = *decoded.outer;
    if (!outer.contains("data")) return std::nullopt;
    if (outer["data"].is_string()) return fromUtf8(outer["data"].get<std::string>());
    try {
      throw FormatException(QStringLiteral("The sync envelope's data is no text"));
    } catch (...) {
      failure = currentErrorTypeName();
    }
  }
  if (text.startsWith(kDataPrefix)) return text.mid(kDataPrefix.size());
  if (text.startsWith(kSaltPrefix)) {
    const QStringList parts = text.split(kDataMarker);
    if (parts.size() == 2) return parts[1];
  }
  return text;
}

// The items of an opened inner text, with the records fromMap refuses kept aside (steps 3 to 7 of reading with
// the installed key).
SyncService::CurrentKeyRead itemsOfInner(const QByteArray& utf8, bool checkIdentity,
                                         const std::optional<VaultKeyIdentity>& outer) {
  SyncService::CurrentKeyRead read;
  if (utf8.isEmpty()) return read;
  const Json inner = parseInner(utf8);
  checkInnerVersion(inner);
  if (checkIdentity) SyncService::_checkInnerIdentity(inner, outer);
  const Json& items = innerItemsArray(inner);
  read.items.reserve(static_cast<qsizetype>(items.size()));
  for (const Json& element : items) {
    if (element.is_object()) {
      try {
        read.items.append(VaultItem::fromMap(element));
        continue;
      } catch (const FormatException&) {
      }
    }
    read.skipped.append(element);
  }
  return read;
}

void logNotParsed(const std::optional<QString>& notParsed) {
  if (notParsed) log::print(QStringLiteral("SyncService: sync envelope not parsed (%1)").arg(*notParsed));
}

void callProbe(const std::function<void(const char*, std::weak_ptr<const SecureBytes>)>& probe, const char* step,
               const std::shared_ptr<const SecureBytes>& key) {
  if (probe) probe(step, key);
}

}  // namespace

// --- Writing ---

QString SyncService::_envelope(const QString& data, const std::optional<VaultKeyIdentity>& identity,
                               const Json& proofs, const QList<std::pair<QString, QString>>& metadata) {
  Json outer = Json::object();
  outer["version"] = 2;
  for (const char* key : kMetadataOrder) {
    if (const auto value = metadataValue(metadata, key)) outer[key] = toUtf8(*value);
  }
  if (identity) {
    const Json fields = identity->toEnvelopeFields();
    for (const auto& [key, value] : fields.items()) outer[key] = value;
    if (proofs.is_array() && !proofs.empty()) outer["dek_proofs"] = proofs;
  }
  // Data of printable ASCII other than the quote and the backslash is written as it is: the object is written
  // with an empty data and the data put in its place, which spares the file several copies of many MiB.
  const bool plain = std::all_of(data.cbegin(), data.cend(), [](QChar c) {
    return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
  });
  outer["data"] = plain ? std::string() : toUtf8(data);
  const QString head = kPrefix + QString::fromUtf8(dumpJson(outer));
  if (!plain) return head;
  const QStringView open = QStringView(head).chopped(2);
  QString text;
  text.reserve(open.size() + data.size() + 2);
  text.append(open);
  text.append(data);
  text.append(QStringView(u"\"}"));
  return text;
}

QCoro::Task<QString> SyncService::_encryptVaultItems(QList<VaultItem> items, QList<Json> preserved) {
  auto metadataTask = CryptoService::getRecoveryMetadata();
  const std::optional<CryptoService::Wraps> metadata = co_await std::move(metadataTask);
  std::optional<VaultKeyIdentity> identity;
  if (metadata) {
    auto identityTask = CryptoService::currentVaultIdentity();
    identity = co_await std::move(identityTask);
  }
  if (!CryptoService::isUnlocked()) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  const int locks = locks_->load();
  // The inner object is built, written and sealed on a worker with a copy of the key; its text never leaves it
  // and is wiped there.
  auto key = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  auto sealing = runInWorker([key, items = std::move(items), preserved = std::move(preserved), identity,
                              probe = _onWorker, lockCount = locks_, locks]() mutable -> QString {
    // The key copy goes when this body ends, whichever way it ends.
    std::shared_ptr<const SecureBytes> held = std::move(key);
    callProbe(probe, "seal", held);
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(items.size() + preserved.size()));
    for (const VaultItem& item : items) array.push_back(item.toMap());
    for (const Json& record : preserved) array.push_back(record);
    items = {};
    Json inner = Json::object();
    inner["version"] = 1;
    inner["items"] = std::move(array);
    if (identity) {
      const Json fields = identity->toEnvelopeFields();
      for (const auto& [name, value] : fields.items()) inner[name] = value;
    }
    // The form of dumpJson, written here so the text can be wiped.
    std::string plain = inner.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    WipedOnExit wiped{plain};
    inner = Json();
    if (lockCount->load() != locks) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
    return CryptoService::sealBytes(*held, byteView(QByteArrayView(plain.data(), qsizetype(plain.size()))));
  });
  key.reset();
  QString sealed = co_await sealing;
  if (_lockedSince(locks)) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (!metadata) co_return kDataPrefix + sealed;
  auto proofsTask = CryptoService::dekProofsForEnvelope(identity);
  const Json proofs = co_await std::move(proofsTask);
  auto assembling = runInWorker([sealed = std::move(sealed), identity, proofs, wraps = *metadata] {
    return _envelope(sealed, identity, proofs, wraps);
  });
  co_return co_await assembling;
}

QList<Json> SyncService::_preservedFor(const RemoteVaultRead& read, const QList<VaultItem>& merged) {
  if (read.preserved.isEmpty()) return {};
  QSet<QString> ids;
  for (const VaultItem& item : merged) ids.insert(item.id);
  for (const Json& record : read.preserved) {
    if (!record.is_object() || !record.contains("id") || record["id"].is_null()) continue;
    const Json& id = record["id"];
    const QString text = id.is_string() ? fromUtf8(id.get<std::string>()) : QString::fromUtf8(dumpJson(id));
    if (ids.contains(text)) throw StateError(QStringLiteral("An unreadable record in the sync file has the id of a vault item"));
  }
  return read.preserved;
}

// --- Reading ---

std::optional<Json> SyncService::_envelopeMeta(const std::optional<QString>& text) {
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
    return VaultKeyIdentity::fromEnvelopeFields(outer);
  } catch (const FormatException&) {
    throw TamperedBackupException();
  }
}

void SyncService::_checkInnerIdentity(const Json& inner, const std::optional<VaultKeyIdentity>& outer) {
  std::optional<VaultKeyIdentity> own;
  try {
    own = VaultKeyIdentity::fromEnvelopeFields(inner);
  } catch (const FormatException&) {
    throw TamperedBackupException();
  }
  if (own != outer) throw TamperedBackupException();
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

QCoro::Task<std::optional<SyncService::CurrentKeyRead>> SyncService::_openWithCurrentKey(
    std::optional<QString> data, bool checkIdentity, std::optional<VaultKeyIdentity> outer) {
  if (!CryptoService::isUnlocked()) co_return std::nullopt;
  if (!data || data->isEmpty()) co_return std::nullopt;
  const int locks = locks_->load();
  // The text is opened and its items read on a worker with a copy of the key; the plaintext stays there, in a
  // buffer that wipes itself.
  struct Opened {
    bool opened = false;
    CurrentKeyRead read;
  };
  auto key = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  auto opening = runInWorker([key, data = *data, checkIdentity, outer, probe = _onWorker, lockCount = locks_,
                              locks]() mutable -> Opened {
    // The key copy goes when this body ends, whichever way it ends.
    std::shared_ptr<const SecureBytes> held = std::move(key);
    callProbe(probe, "read", held);
    std::optional<SecureBytes> plain;
    try {
      plain = CryptoService::openBytes(*held, data);
    } catch (...) {
    }
    held.reset();
    if (!plain) return Opened{};
    // A lock meanwhile: nothing opened goes back.
    if (lockCount->load() != locks) return Opened{true, {}};
    const QByteArray utf8 = QByteArray::fromRawData(reinterpret_cast<const char*>(plain->data()),
                                                    static_cast<qsizetype>(plain->size()));
    auto r = Opened{true, itemsOfInner(utf8, checkIdentity, outer)};
    return r;
  });
  key.reset();
  Opened opened = co_await opening;
  if (_lockedSince(locks)) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  if (!opened.opened) {
    // Not sealed with the installed key: the key service also tries the other keys it holds.
    QString plain;
    try {
      auto openTask = CryptoService::decrypt(*data);
      plain = co_await std::move(openTask);
    } catch (...) {
      if (_lockedSince(locks)) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
      co_return std::nullopt;
    }
    auto reading = runInWorker([plain = std::move(plain), checkIdentity, outer]() mutable {
      QByteArray utf8 = plain.toUtf8();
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
  if (plain.isEmpty()) return {};
  const Json inner = parseInner(plain);
  checkInnerVersion(inner);
  if (checkIdentity) _checkInnerIdentity(inner, outer);
  QList<VaultItem> items;
  for (const Json& element : innerItemsArray(inner)) {
    if (!element.is_object()) throw TamperedBackupException();
    try {
      items.append(VaultItem::fromMap(element));
    } catch (const FormatException&) {
      throw TamperedBackupException();
    }
  }
  return items;
}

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
    throw;
  } catch (const TamperedBackupException&) {
    throw;
  } catch (...) {
    log::print(QStringLiteral("Sync: older-generation backup not readable (%1)").arg(currentErrorTypeName()));
    co_return std::nullopt;
  }
}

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
  if (!CryptoService::isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  auto localTask = CryptoService::currentVaultIdentity();
  const std::optional<VaultKeyIdentity> local = co_await std::move(localTask);
  const std::optional<VaultKeyIdentity> remote = read.identity;

  try {
    if (!remote || !local) {
      logNotParsed(look.notParsed);
      auto readTask = _openWithCurrentKey(look.data, checkIdentity, remote);
      std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
      if (!opened) {
        read.state = RemoteKeyState::foreign;
        co_return read;
      }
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
      read.state = opened ? RemoteKeyState::tampered : RemoteKeyState::olderGenerationUnreadable;
      co_return read;
    }
    logNotParsed(look.notParsed);
    auto readTask = _openWithCurrentKey(look.data, checkIdentity, remote);
    const std::optional<CurrentKeyRead> opened = co_await std::move(readTask);
    read.state = opened ? RemoteKeyState::tampered : RemoteKeyState::foreign;
    co_return read;
  } catch (const UnsupportedSyncFileVersionException& e) {
    read.state = RemoteKeyState::unsupportedVersion;
    read.version = e.version;
  } catch (const TamperedBackupException&) {
    read.state = RemoteKeyState::tampered;
  }
  read.items.reset();
  read.preserved.clear();
  co_return read;
}

}  // namespace kv
