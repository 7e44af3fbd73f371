// Row reads of the vault database: payloads opened, whole-table reads decoded in parallel, single rows.
#include "app/services/database_service.h"
#include "app/services/database_service_archived_rows.h"
#include "platform/json/json_wipe.h"
#include "platform/crypto/secure_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "app/models/format_exception.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/vault_payload_reader.h"
#include "platform/crypto/base64.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"

namespace kv {

namespace {

void logLine(const QString& line) { log::print(line); }

QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

std::optional<std::int64_t> intOf(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  return vault_item::readInt(*it);
}

}  // namespace

// --- Payloads ---

bool DatabaseService::_isDeleted(const Json& payload) {
  if (!payload.is_object()) return false;
  const auto it = payload.find("deleted");
  if (it == payload.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() == 1.0;
  return false;
}

VaultItem DatabaseService::_itemFrom(const QString& id, const QString& cipher, const Json& payload) {
  // Wrongly typed values fall back to their defaults, so one odd field never hides the item.
  VaultItem item;
  item.id = id;
  item.encryptedPayload = cipher;
  item.title = jsonString(payload, "title").value_or(QString());
  item.categoryType = jsonString(payload, "category_type").value_or(QStringLiteral("credential"));
  item.color = intOf(payload, "color").value_or(0);
  item.createdAt = intOf(payload, "created_at").value_or(0);
  item.updatedAt = intOf(payload, "updated_at").value_or(0);
  item.deleted = _isDeleted(payload);
  if (item.deleted) {
    const auto it = payload.find("trashed_at");
    if (it != payload.end()) item.trashedAt = VaultItem::trashedAtFrom(*it);
  }
  return item;
}

QCoro::Task<std::optional<OpenedPayload>> DatabaseService::_openPayload(QString cipher) {
  std::optional<OpenedPayload> result;
  try {
    QString plain = co_await CryptoService::decrypt(cipher);
    result.emplace(std::move(plain), false);
  } catch (...) {
  }
  if (!result) {
    try {
      auto reading = CryptoService::previousDekGeneration();
      const std::optional<qint64> generation = co_await reading;
      if (generation) {
        auto opening = CryptoService::decryptWithPreviousDek(cipher, *generation);
        QString plain = co_await opening;
        result.emplace(std::move(plain), true);
      }
    } catch (...) {
    }
  }
  if (!result && previousDekOpener) {
    try {
      if (auto plain = previousDekOpener(cipher)) result.emplace(std::move(*plain), true);
    } catch (...) {
    }
  }
  co_return result;
}

bool DatabaseService::putRowMetadata(Json& payload, const VaultItem& item) {
  // The row's seven keys at most, without a copy of the item's secrets left behind as the object grows.
  reserveObjectKeys(payload, 7);
  bool changed = false;
  auto put = [&](const char* key, const Json& value) {
    const auto it = payload.find(key);
    if (it == payload.end() || *it != value) {
      payload[key] = value;
      changed = true;
    }
  };
  put("title", toJson(item.title));
  put("category_type", toJson(item.categoryType));
  put("color", item.color);
  put("created_at", item.createdAt);
  put("updated_at", item.updatedAt);
  const auto deleted = payload.find("deleted");
  const Json flagInt = item.deleted ? 1 : 0;
  const Json flagBool = item.deleted;
  if (deleted == payload.end() || (*deleted != flagInt && *deleted != flagBool)) {
    payload["deleted"] = flagInt;
    changed = true;
  }
  if (!item.deleted) {
    if (payload.erase("trashed_at") > 0) changed = true;
  } else if (item.trashedAt) {
    put("trashed_at", *item.trashedAt);
  }
  return changed;
}

QCoro::Task<QString> DatabaseService::_ensureMetadataInPayload(VaultItem item) {
  if (!CryptoService::isUnlocked() || item.encryptedPayload.isEmpty()) co_return item.encryptedPayload;
  try {
    std::optional<OpenedPayload> opened = co_await _openPayload(item.encryptedPayload);
    if (!opened) throw FormatException(QStringLiteral("The payload opens with no known key"));
    Json payload = readOpenedPayload(opened->plain);
    wipe(opened->plain);
    auto wiped = qScopeGuard([&payload] { wipeJson(payload); });
    const bool changed = putRowMetadata(payload, item) || opened->previous;
    if (!changed) co_return item.encryptedPayload;
    QByteArray text = dumpJson(payload);
    QString plain = QString::fromUtf8(text);
    wipe(text);
    QString sealed = co_await CryptoService::encrypt(plain);
    wipe(plain);
    co_return sealed;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: _ensureMetadataInPayload fallback: ") + currentErrorTypeName());
  }
  co_return item.encryptedPayload;
}

// --- Reads ---

namespace {

struct DecodedRow {
  QString id;
  // The stored payload text as UTF-8, in the engine's rows while the group is decoded; `cipher` is made from it
  // only for a read that keeps it in its items.
  QByteArrayView stored;
  // What the trash scan compares the row's stored text by.
  DatabaseService::StoredPrint print{};
  QString cipher;
  std::optional<VaultItem> item;
  Json payload;
  std::any digest;
  QString errorType;
  // Set for a readable row in the trash.
  std::optional<std::int64_t> trashedAt;
};

// Whether the vault stayed open since a read began: a lock moves the count on.
struct OpenSinceRead {
  std::shared_ptr<const std::atomic<int>> locks;
  int atStart = 0;
  bool holds() const { return locks->load() == atStart; }
};

using RowsKept = DatabaseService::RowsKept;

// Opens and decodes rows in order; the key is a copy owned by the caller. A lock stops it at the next row. A
// digested read keeps the stored texts of the rows it keeps in `sealed`, decoded there by the opening itself.
void decodeRows(std::vector<DecodedRow>& rows, const SecureBytes* key, bool includeDeleted, RowsKept kept,
                const VaultRowDigest& digest, const OpenSinceRead& open, SealedTexts& sealed) {
  // One key schedule and one parser for the whole group.
  std::optional<VaultPayloadOpener> opener;
  if (digest) {
    // One block for the group: the rows' bytes lie side by side, and nothing is freed between them.
    std::size_t bytes = 0;
    for (const DecodedRow& row : rows) bytes += crypto::base64DecodedSize(row.stored).value_or(0);
    sealed.startBlock(bytes);
  }
  for (DecodedRow& row : rows) {
    if (!open.holds()) {
      rows.clear();
      sealed.clear();
      return;
    }
    try {
      if (key == nullptr) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
      if (!opener) opener.emplace(key->span());
      if (digest) {
        const std::optional<std::size_t> size = crypto::base64DecodedSize(row.stored);
        if (!size) throw FormatException(QStringLiteral("Envelope is not Base64"));
        row.payload = opener->open(row.stored, sealed.place(*size));
      } else {
        row.payload = opener->open(row.stored);
      }
      const bool deleted = DatabaseService::_isDeleted(row.payload);
      if (deleted) {
        const auto trashedAt = row.payload.find("trashed_at");
        if (trashedAt != row.payload.end()) row.trashedAt = VaultItem::trashedAtFrom(*trashedAt);
      }
      if (kept == RowsKept::none || (deleted && !includeDeleted)) {
        row.payload = Json();
        continue;
      }
      // A digested read keeps the text as the bytes alone.
      if (!digest) row.cipher = QString::fromUtf8(row.stored);
      row.item = DatabaseService::_itemFrom(row.id, row.cipher, row.payload);
      if (digest) {
        row.digest = digest(*row.item, row.payload);
        row.payload = Json();
        sealed.keepPlaced(row.id);
      } else if (kept == RowsKept::items) {
        // Dropped here, on the decoding thread, so the opened payloads are neither kept nor freed on the UI thread.
        row.payload = Json();
      }
    } catch (...) {
      row.errorType = currentErrorTypeName();
      row.payload = Json();
    }
  }
}

// Rows are decoded on the thread pool in groups of this many while the engine still reads the next ones; the
// last group is decoded after the engine is done, so a small group keeps that wait short.
constexpr std::size_t kRowsPerDecodeGroup = 100;
// The longest stretch the UI thread merges decoded groups without a turn of the event loop.
constexpr qint64 kMergeSliceMs = 8;
constexpr qsizetype kSortOnWorker = 2000;

// By lower-cased title, stably; each title lowered once, not twice per comparison.
QList<VaultItem> sortedByTitle(QList<VaultItem> items) {
  std::vector<std::pair<QString, qsizetype>> order;
  order.reserve(static_cast<size_t>(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i) order.emplace_back(items[i].title.toLower(), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<VaultItem> sorted;
  sorted.reserve(items.size());
  for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
  return sorted;
}

struct DecodedRows {
  std::vector<DecodedRow> rows;
  // A digested read's stored texts of the rows it keeps.
  SealedTexts sealed;
};
using DecodedGroup = std::shared_ptr<DecodedRows>;

// The decoding groups of one read, handed over by the engine's worker in read order and taken on the UI thread.
class DecodingQueue {
 public:
  // The next group, or else what to wait on for one; neither once the read is over and every group taken.
  struct Next {
    std::optional<QFuture<DecodedGroup>> group;
    QFuture<void> wake;
  };

  void push(QFuture<DecodedGroup> group) {
    std::shared_ptr<QPromise<void>> waiting;
    {
      std::lock_guard lock(mutex_);
      groups_.push_back(std::move(group));
      waiting = std::move(waiting_);
    }
    if (waiting) waiting->finish();
  }

  void finish() {
    std::shared_ptr<QPromise<void>> waiting;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      waiting = std::move(waiting_);
    }
    if (waiting) waiting->finish();
  }

  Next next() {
    std::lock_guard lock(mutex_);
    Next out;
    if (!groups_.empty()) {
      out.group = std::move(groups_.front());
      groups_.pop_front();
    } else if (!finished_) {
      waiting_ = std::make_shared<QPromise<void>>();
      waiting_->start();
      out.wake = waiting_->future();
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<QFuture<DecodedGroup>> groups_;
  std::shared_ptr<QPromise<void>> waiting_;
  bool finished_ = false;
};

// Below the pool's default: the painter splits large fills into tasks on the same pool and waits for them on the
// UI thread, so a queue of a large read's groups ahead of them would stall every frame drawn meanwhile.
constexpr int kDecodePriority = -1;

// Takes one group of stored rows (id, payload) and starts decoding it on the thread pool at once; the group goes
// back to the read as soon as its rows are taken out.
QFuture<DecodedGroup> startDecoding(std::shared_ptr<const sql::PackedRows> stored,
                                    std::shared_ptr<const SecureBytes> key, bool includeDeleted, RowsKept kept,
                                    VaultRowDigest digest, OpenSinceRead open) {
  return QtConcurrent::task([stored = std::move(stored), key = std::move(key), includeDeleted, kept,
                             digest = std::move(digest), open]() mutable {
    auto group = std::make_shared<DecodedRows>();
    std::vector<DecodedRow>* rows = &group->rows;
    rows->reserve(stored->size());
    for (std::size_t r = 0; r < stored->size(); ++r) {
      // Anything but text is no payload, and is skipped.
      if (stored->type(r, 1) != sql::Value::Type::text) continue;
      const QByteArrayView bytes = stored->bytes(r, 1);
      if (bytes.isEmpty()) continue;
      DecodedRow decoded;
      decoded.id = stored->text(r, 0);
      decoded.stored = bytes;
      rows->push_back(std::move(decoded));
    }
    decodeRows(*rows, key.get(), includeDeleted, kept, digest, open, group->sealed);
    // Only readable rows outside the trash are compared by the trash scan.
    for (DecodedRow& row : *rows) {
      if (row.errorType.isEmpty() && !row.trashedAt) row.print = DatabaseService::printOfStored(row.stored);
      row.stored = {};
    }
    stored.reset();
    // The key copy goes with the last group that holds it, not with the caller's wait.
    key.reset();
    return group;
  })
      .withPriority(kDecodePriority)
      .spawn();
}

}  // namespace

DatabaseService::StoredPrint DatabaseService::printOfStored(QByteArrayView stored) {
  StoredPrint print;
  SHA256(reinterpret_cast<const unsigned char*>(stored.data()), static_cast<std::size_t>(stored.size()), print.data());
  return print;
}

int DatabaseService::listenTrashTimes(TrashTimesListener listener) {
  const int id = _nextTrashTimesListener++;
  _trashTimesListeners.emplace(id, std::move(listener));
  return id;
}

void DatabaseService::cancelTrashTimes(int subscription) { _trashTimesListeners.erase(subscription); }

void DatabaseService::publishTrashTimes(const QList<std::int64_t>& trashedAt, int changesBefore) {
  const auto listeners = _trashTimesListeners;
  for (const auto& [id, listener] : listeners) {
    try {
      listener(trashedAt, changesBefore);
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: trash times listener failed (") + currentErrorTypeName() + u')');
    }
  }
}

QCoro::Task<VaultItemsWithPayloads> DatabaseService::getAllVaultItemsWithPayloads(bool includeDeleted) {
  VaultItemsWithPayloads all = co_await _readAll(includeDeleted, RowsKept::itemsAndPayloads);
  co_return all;
}

QCoro::Task<VaultItemsWithPayloads> DatabaseService::getAllVaultItemsDigested(VaultRowDigest digest) {
  VaultItemsWithPayloads all = co_await _readAll(false, RowsKept::items, std::move(digest));
  co_return all;
}

QCoro::Task<> DatabaseService::readTrashTimes() { co_await _readAll(false, RowsKept::none); }

QCoro::Task<> DatabaseService::readVaultItemsInto(VaultRowTaker take) {
  co_await _readAll(false, RowsKept::itemsAndPayloads, {}, std::move(take));
}

QCoro::Task<VaultItemsWithPayloads> DatabaseService::_readAll(bool includeDeleted, RowsKept kept,
                                                              VaultRowDigest digest, VaultRowTaker take) {
  const int changesBefore = _changeCount;
  ++_fullReadsStarted;
  Connection db = co_await database();
  // The payload texts come as UTF-8 whatever the file's encoding: the engine's one thread then only reads, and
  // the decoding threads build the texts in parallel.
  const QString select = QStringLiteral("SELECT id, encrypted_payload FROM VaultItems");
  std::shared_ptr<const SecureBytes> key;
  if (CryptoService::isUnlocked()) key = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  // A lock while this reads stops the decoding and drops what was opened: nothing reaches the caller after it.
  const OpenSinceRead open{_lockCount, _lockCount->load()};
  // The groups come from the engine's worker as it reads and are taken here in order as soon as each is
  // decoded, so little of the merge is left once the last row is read.
  auto queue = std::make_shared<DecodingQueue>();
  auto reading = db->rawQueryGroups(select, {}, kRowsPerDecodeGroup,
                                    [queue, key, includeDeleted, kept, digest,
                                     open](std::shared_ptr<const sql::PackedRows> rows) {
                                      if (open.holds()) {
                                        queue->push(startDecoding(std::move(rows), key, includeDeleted,
                                                                  kept, digest, open));
                                      }
                                    });
  key.reset();
  auto readError = std::make_shared<std::exception_ptr>();
  [](QCoro::Task<> task, std::shared_ptr<DecodingQueue> q, std::shared_ptr<std::exception_ptr> error)
      -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
      *error = std::current_exception();
    }
    q->finish();
  }(std::move(reading), queue, readError);
  const auto refuseIfLocked = [&open] {
    if (!open.holds()) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  };
  VaultItemsWithPayloads result;
  QList<std::int64_t> trashTimes;
  // What the trash scan would find for each readable row outside the trash, so it opens only the rows that
  // changed since; the bytes are shared with the ones the caller keeps.
  QHash<QString, std::pair<StoredPrint, TrashScanState>> outsideTrash;
  // About as many rows as the last read found, so the table is not grown step by step while the rows come in.
  outsideTrash.reserve(_trashScanCache.size());
  // Groups decoded meanwhile are merged one after another: the event loop gets its turn between slices.
  QElapsedTimer slice;
  slice.start();
  for (;;) {
    DecodingQueue::Next next = queue->next();
    if (!next.group && !next.wake.isValid()) break;
    if (!next.group) {
      co_await next.wake;
      slice.restart();
      continue;
    }
    if (slice.elapsed() >= kMergeSliceMs) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      slice.restart();
    }
    const DecodedGroup group = co_await *next.group;
    refuseIfLocked();
    if (digest) result.sealedTexts.take(std::move(group->sealed));
    for (DecodedRow& row : group->rows) {
      if (!row.errorType.isEmpty()) {
        logLine(QStringLiteral("DatabaseService: Failed to decrypt item ") + row.id +
                QStringLiteral(" in getAllVaultItems: ") + row.errorType);
        continue;
      }
      if (row.trashedAt) {
        trashTimes.push_back(*row.trashedAt);
      } else {
        outsideTrash.insert(row.id, {row.print, TrashScanState::notTrashed});
      }
      if (!row.item) continue;
      if (take) {
        take(*row.item, row.payload);
        continue;
      }
      // emplace moves the value in; insert would copy the whole tree.
      if (digest) {
        result.digests.emplace(row.id, std::move(row.digest));
      } else if (kept == RowsKept::itemsAndPayloads) {
        result.payloads.emplace(row.id, std::move(row.payload));
      }
      result.items.push_back(std::move(*row.item));
    }
  }
  if (*readError) std::rethrow_exception(*readError);
  refuseIfLocked();
  // A digested or handed-over read leaves the order to its caller; a large vault is sorted off the UI thread.
  const bool sorted = !digest && !take;
  if (sorted && result.items.size() >= kSortOnWorker) {
    auto sorting = QtConcurrent::run(
        [items = std::move(result.items)]() mutable { return sortedByTitle(std::move(items)); });
    result.items = co_await sorting;
    refuseIfLocked();
  } else if (sorted) {
    result.items = sortedByTitle(std::move(result.items));
  }
  if (_trashScanCache.isEmpty()) {
    _trashScanCache = std::move(outsideTrash);
  } else {
    for (auto it = outsideTrash.begin(); it != outsideTrash.end(); ++it) _trashScanCache.insert(it.key(), it.value());
  }
  publishTrashTimes(trashTimes, changesBefore);
  co_return result;
}

QCoro::Task<QList<VaultItem>> DatabaseService::getAllVaultItems(bool includeDeleted) {
  VaultItemsWithPayloads all = co_await _readAll(includeDeleted, RowsKept::items);
  QList<VaultItem> items = std::move(all.items);
  co_return items;
}

QCoro::Task<sql::Rows> DatabaseService::_selectPayload(Connection db, QString id) {
  const sql::Arguments args{id};
  auto query = db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"), args);
  sql::Rows rows = co_await query;
  co_return rows;
}

QCoro::Task<QHash<QString, QString>> DatabaseService::_selectPayloads(Connection db, QStringList ids) {
  // Well under SQLite's bound on the parameters of one statement.
  constexpr qsizetype kPerQuery = 500;
  QHash<QString, QString> out;
  out.reserve(ids.size());
  for (qsizetype from = 0; from < ids.size(); from += kPerQuery) {
    const qsizetype n = std::min(kPerQuery, ids.size() - from);
    sql::Arguments args;
    args.reserve(n);
    for (qsizetype i = from; i < from + n; ++i) args.push_back(ids[i]);
    QString marks = QStringLiteral("?");
    for (qsizetype i = 1; i < n; ++i) marks += QStringLiteral(",?");
    auto query = db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems WHERE id IN (") + marks +
                                  u')',
                              args);
    const sql::Rows rows = co_await query;
    for (const auto& row : rows) out.insert(textOf(row.at(0)), row.at(1).toText().value_or(QString()));
  }
  co_return out;
}

QCoro::Task<std::optional<VaultItem>> DatabaseService::getVaultItem(QString id) {
  Connection db = co_await database();
  const sql::Rows rows =
      co_await _selectPayload(db, id);
  if (rows.empty()) co_return std::nullopt;
  const QString cipher = textOf(rows[0].at(0));
  if (cipher.isEmpty()) co_return std::nullopt;
  std::optional<VaultItem> item;
  try {
    auto opening = CryptoService::decryptPayload(cipher);
    Json payload = co_await std::move(opening);
    auto wiped = qScopeGuard([&payload] { wipeJson(payload); });
    if (!_isDeleted(payload)) item = _itemFrom(id, cipher, payload);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: Failed to decrypt item ") + id + QStringLiteral(" in getVaultItem: ") +
            currentErrorTypeName());
  }
  co_return item;
}

QCoro::Task<VaultRow> DatabaseService::readVaultRow(QString id) {
  Connection db = co_await database();
  const sql::Rows rows =
      co_await _selectPayload(db, id);
  VaultRow result;
  if (rows.empty()) co_return result;
  result.exists = true;
  const QString cipher = textOf(rows[0].at(0));
  if (cipher.isEmpty()) co_return result;
  try {
    auto opening = CryptoService::decryptPayload(cipher);
    result.payload = co_await std::move(opening);
    result.item = _itemFrom(id, cipher, *result.payload);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: row ") + id + QStringLiteral(" not readable in readVaultRow: ") +
            currentErrorTypeName());
    result.item.reset();
    if (result.payload) wipeJson(*result.payload);
    result.payload.reset();
  }
  co_return result;
}

QCoro::Task<bool> DatabaseService::hasLiveVaultItem() {
  Connection db = co_await database();
  // Rows are opened a page at a time and the search stops at the first one outside the trash: a vault of live
  // items answers after its first row, whatever its size.
  constexpr int kPage = 64;
  for (qint64 offset = 0;; offset += kPage) {
    const sql::Arguments args{kPage, offset};
    auto paging = db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE encrypted_payload != '' "
                                              "ORDER BY rowid LIMIT ? OFFSET ?"),
                               args);
    const sql::Rows rows = co_await std::move(paging);
    for (const sql::Row& row : rows) {
      bool live = false;
      try {
        auto opening = CryptoService::decryptPayload(textOf(row.at(0)));
        Json payload = co_await std::move(opening);
        live = !_isDeleted(payload);
        wipeJson(payload);
      } catch (...) {
        // A row that does not open is not exported either.
      }
      if (live) co_return true;
    }
    if (int(rows.size()) < kPage) co_return false;
  }
}

QCoro::Task<int> DatabaseService::countVaultRows() {
  Connection db = co_await database();
  const sql::Rows rows = co_await db->rawQuery(
      QStringLiteral("SELECT count(*) FROM VaultItems WHERE encrypted_payload IS NOT NULL AND encrypted_payload != ''"));
  co_return rows.empty() ? 0 : static_cast<int>(rows[0].at(0).toInteger().value_or(0));
}

}  // namespace kv
