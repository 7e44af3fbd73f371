#pragma once

// The one owner of the encrypted vault database: opening with the stored passphrase candidates, the schema, the
// row reads and writes, and the exclusive-write chain every row writer goes through. Used on the UI thread only;
// the SQL layer runs the engine on its own worker.

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <any>
#include <array>
#include <atomic>
#include <set>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_service.h"
#include "app/services/sealed_texts.h"
#include "platform/json/json.h"
#include "platform/sql/database.h"
#include "platform/state/provider.h"

namespace kv {

class Timer;

// A row to be written changed, vanished or could not be judged, or the vault locked meanwhile.
class VaultRowChangedException : public std::runtime_error {
 public:
  VaultRowChangedException() : std::runtime_error("VaultRowChangedException") {}
};

class VaultLockedDuringOpenException : public std::runtime_error {
 public:
  VaultLockedDuringOpenException() : std::runtime_error("VaultLockedDuringOpenException") {}
};

// The vault's database file is gone or empty although a database was opened here before: a new one under its
// name would show an empty vault.
class VaultDatabaseLostException : public std::runtime_error {
 public:
  VaultDatabaseLostException() : std::runtime_error("VaultDatabaseLostException") {}
};

// previous + 1 when previous is given and not before now, else now (milliseconds), so the newer version of a row
// always carries the larger "updated_at".
std::int64_t nextUpdatedAt(std::optional<std::int64_t> previous, std::int64_t nowMs);

// A synchronous broadcast of payload-less change events.
class ChangeStream {
 public:
  using Listener = std::function<void()>;
  int listen(Listener listener);
  void cancel(int subscription);
  // Delivers one event to every listener; a listener that throws does not stop the others.
  void add();

 private:
  int next_ = 1;
  std::map<int, Listener> listeners_;
};

struct VaultItemsWithPayloads {
  QList<VaultItem> items;
  QHash<QString, Json> payloads;
  // What a digested read keeps of each item's payload instead, by id.
  QHash<QString, std::any> digests;
  // A digested read keeps each item's stored text here, by id, and leaves the item's own empty: the text then
  // takes a third of the room, and no second copy of it is made.
  SealedTexts sealedTexts;
};

// What a read keeps of one readable row in place of its payload, worked out on the decoding thread. It may take
// the payload apart; what is left of it is dropped there.
using VaultRowDigest = std::function<std::any(const VaultItem& item, Json& payload)>;

// Takes one readable row outside the trash on the calling thread: its item and its opened payload, both its own
// from then on.
using VaultRowTaker = std::function<void(VaultItem& item, Json& payload)>;

struct VaultRow {
  bool exists = false;
  std::optional<VaultItem> item;
  std::optional<Json> payload;
};

// The opened text is wiped when the holder goes, whichever way its reader left.
struct OpenedPayload {
  QString plain;
  bool previous = false;

  OpenedPayload(QString text, bool fromPrevious) : plain(std::move(text)), previous(fromPrevious) {}
  OpenedPayload(OpenedPayload&&) = default;
  OpenedPayload& operator=(OpenedPayload&&) = default;
  ~OpenedPayload() { wipe(plain); }
};

// What a write does with a row whose payload cannot be read.
enum class UnreadableRow { keep, tombstone };

struct MergedWrite {
  VaultItem item;
  // The stored text the caller saw for this id; none when it saw no row.
  std::optional<QString> expected;
  // The caller sealed the payload under the current key with the row's metadata in it (putRowMetadata).
  bool metadataInPayload = false;
};

struct MergedWriteResult {
  int written = 0;
  QStringList changedIds;
  int setAside = 0;
};

// Carried by a body of the exclusive-write chain into the calls it makes, so they run inside it at once.
struct WriteMark {
  quint64 id = 0;
};

struct VaultReplacement {
  QString targetId;
  QString expectedCipher;
  std::function<Json(Json)> apply;
  QString trashedCopyId;
};

class DatabaseService {
 public:
  using Connection = std::shared_ptr<sql::Database>;
  using Opener = std::function<QCoro::Task<Connection>(QString passphrase)>;

  static constexpr int kSchemaVersion = 2;
  static inline const QString kDatabaseFileName = QStringLiteral("kestravin.db");

  // A row's stored text as the trash scan remembers it: its SHA-256, so the text itself need not be kept.
  using StoredPrint = std::array<unsigned char, 32>;
  static StoredPrint printOfStored(QByteArrayView stored);

  DatabaseService();
  virtual ~DatabaseService();
  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  // --- Opening and closing ---
  // `inside`: the mark of a running write body; a renewal check started outside it is then not waited for.
  QCoro::Task<Connection> database(std::optional<WriteMark> inside = std::nullopt);
  QCoro::Task<> warmUp();
  virtual QCoro::Task<Connection> initDB();
  QCoro::Task<Connection> openWithVaultKey(QString path, Opener opener);
  // The set-up's first open of the new vault's database. When it fails, the files it made are removed and those
  // it set aside are moved back, so the data folder is as it was; the failure is passed on.
  QCoro::Task<> openForSetUp();
  // While one is held, an open may make the vault's database anew in place of a missing or empty file: a restore
  // brings the vault's items back into it. Otherwise such a file is a lost vault (VaultDatabaseLostException).
  [[nodiscard]] std::shared_ptr<const void> permitNewDatabase();
  // Forgets and closes the connection now (also used by the timer after a lock).
  QCoro::Task<> closeDatabase();
  // The close before a vault reset: waits for an open in flight and never fails.
  QCoro::Task<> closeForReset();
  bool isOpen() const { return _database != nullptr; }
  const std::optional<QString>& dbPath() const { return _dbPath; }
  int lockCount() const { return _lockCount->load(); }

  // Keys a vault connection and sizes its page cache, before anything is read.
  static void configureConnection(sql::Executor& e, const SecureBytes& passphrase);

  static bool isNotADatabaseError(const std::exception_ptr& error);
  static QString _errorSummary(const std::exception_ptr& error);

  ChangeStream changes;
  bool notifyingMerge = false;

  // Opens a payload with the data key kept from before a key renewal; installed by the renewal, none otherwise.
  std::function<std::optional<QString>(const QString& cipher)> previousDekOpener;

  // --- Schema ---
  static void createTables(sql::Executor& executor);
  static void _createMetaTable(sql::Executor& executor);
  // Moves a version-1 table (plaintext metadata columns) into the encrypted payloads. Never throws. `dek` is the
  // data key when the vault is unlocked; without it rows are copied as they are and the move stays pending.
  static void migrateSchemaIfNeeded(sql::Executor& executor, const SecureBytes* dek,
                                    const std::function<std::optional<QString>(const QString&)>& previous);

  // --- Item reads and writes ---
  // What a whole-table read keeps of each readable row: nothing (its trash time alone), the item, or the item and
  // its opened payload.
  enum class RowsKept { none, items, itemsAndPayloads };
  QCoro::Task<VaultItemsWithPayloads> getAllVaultItemsWithPayloads(bool includeDeleted = false);
  // The same read of the items outside the trash, holding no payload: each one's digest instead, and its stored
  // text in sealedTexts. The items come in the order read, not sorted.
  QCoro::Task<VaultItemsWithPayloads> getAllVaultItemsDigested(VaultRowDigest digest);
  // The read of every row, for its trash times alone: no payload is kept.
  QCoro::Task<> readTrashTimes();
  // The same read of the items outside the trash, each handed to `take` with its payload as soon as its group is
  // decoded, in the order read, so the caller's work on them overlaps the decoding of the rest; nothing is kept.
  // A lock while it reads ends it with the vault-locked error, and `take` sees no row after it.
  QCoro::Task<> readVaultItemsInto(VaultRowTaker take);
  QCoro::Task<QList<VaultItem>> getAllVaultItems(bool includeDeleted = false);
  QCoro::Task<std::optional<VaultItem>> getVaultItem(QString id);
  QCoro::Task<VaultRow> readVaultRow(QString id);
  QCoro::Task<int> countVaultRows();
  // Whether any readable row is outside the trash; stops at the first one.
  QCoro::Task<bool> hasLiveVaultItem();
  QCoro::Task<> insertVaultItem(VaultItem item);
  QCoro::Task<bool> writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected);
  // Deletes the row only while it still holds the text the caller read; true when it did.
  QCoro::Task<bool> permanentlyDeleteVaultItem(QString id, QString expectedCipher);

  // The write chain: bodies start in the order queued and never overlap; a body's failure reaches only its
  // caller. A body given its mark back (`inside`) runs at once inside the running body.
  template <typename T>
  QCoro::Task<T> _exclusiveWrite(std::function<QCoro::Task<T>()> body);
  template <typename T>
  QCoro::Task<T> _exclusiveWriteMarked(std::function<QCoro::Task<T>(WriteMark)> body,
                                       std::optional<WriteMark> inside = std::nullopt);
  bool _holdsWriteLock(WriteMark mark) const { return _runningWriteMarks.count(mark.id) > 0; }

  QCoro::Task<std::optional<OpenedPayload>> _openPayload(QString cipher);
  QCoro::Task<QString> _ensureMetadataInPayload(VaultItem item);
  // Writes the row's title, type, colour, times and deleted state into its payload; true when anything changed.
  static bool putRowMetadata(Json& payload, const VaultItem& item);
  static VaultItem _itemFrom(const QString& id, const QString& cipher, const Json& payload);
  static bool _isDeleted(const Json& payload);

  // --- Write guards ---
  int _lockCountWhileUnlocked() const;
  void _checkNotLockedSince(int count) const;
  QCoro::Task<> _checkUnreadable(int count);
  QCoro::Task<std::optional<Json>> _readablePayload(std::optional<QString> cipher);
  std::int64_t nowMs() const;

  // --- Trash writes ---
  QCoro::Task<bool> moveToTrash(QString id, std::int64_t now);
  QCoro::Task<QStringList> moveManyToTrash(QStringList ids, std::int64_t now);
  QCoro::Task<bool> restoreFromTrash(QString id, std::int64_t now);
  QCoro::Task<QStringList> restoreManyFromTrash(QStringList ids, std::int64_t now);
  QCoro::Task<bool> deleteForever(QString id, std::int64_t now);
  // deleteForever of a row only while it is in the trash, judged on the row the write replaces (an unreadable row
  // stays as it is).
  QCoro::Task<bool> deleteForeverFromTrash(QString id, std::int64_t now);
  // deleteForeverFromTrash of each id in one write; the ids that were deleted.
  QCoro::Task<QStringList> deleteManyForeverFromTrash(QStringList ids, std::int64_t now);
  QCoro::Task<int> emptyTrash(std::int64_t now);
  QCoro::Task<int> purgeExpiredTrash(std::int64_t now);
  QCoro::Task<QList<VaultItem>> getTrashedItems();
  int trashScanOpenings() const { return _trashScanOpenings; }

  // "trashed_at" of every readable row in the trash, from each read that saw every row (the read of all items
  // and the trash scan), with the number of change events before that read began: the trash count follows
  // these instead of scanning on its own.
  using TrashTimesListener = std::function<void(const QList<std::int64_t>& trashedAt, int changesBefore)>;
  int listenTrashTimes(TrashTimesListener listener);
  void cancelTrashTimes(int subscription);
  void publishTrashTimes(const QList<std::int64_t>& trashedAt, int changesBefore);
  // Change events so far; reads of every row started so far.
  int changeCount() const { return _changeCount; }
  int fullReadsStarted() const { return _fullReadsStarted; }

  using PayloadChange = std::function<bool(Json& payload)>;
  static Json _makePermanent(const Json& payload, std::int64_t updatedAt);
  static bool _trashPayload(Json& payload, std::int64_t now);
  static bool _restorePayload(Json& payload, std::int64_t now);
  static bool _deleteForeverPayload(Json& payload, std::int64_t now);
  QCoro::Task<QString> _tombstoneCipher(QString stored);
  // "<id>.set-aside-<microseconds base 36>-<random base 36>".
  QString _setAsideId(const QString& id) const;

  // --- Tags ---
  QCoro::Task<QList<VaultTagDefinition>> getTagDefinitions();
  using Retag = std::function<std::optional<QStringList>(const QStringList& tags)>;
  QCoro::Task<int> writeTagChange(std::int64_t now, QList<VaultTagDefinition> records = {}, Retag retag = {},
                                  std::optional<QSet<QString>> onlyIds = std::nullopt,
                                  std::optional<int> readSince = std::nullopt);

  // --- Merge and import ---
  // `sealedUnder`: the key generation (CryptoService::keyGeneration) the incoming payloads were sealed under;
  // when another key is installed by the time the writes would be made, nothing is written and
  // VaultRowChangedException is thrown.
  QCoro::Task<MergedWriteResult> applyMergedItems(QList<MergedWrite> writes,
                                                  std::optional<quint64> sealedUnder = std::nullopt);
  // One stored payload text re-encrypted under a renewed key.
  using PayloadTransform = std::function<QString(const QString& text)>;
  // `reencrypt`, except that a text which does not open under the key or is not a well-formed envelope comes
  // back unchanged, so an unreadable row survives a key renewal as it is. Any other failure passes on.
  static PayloadTransform keepUnreadableRows(PayloadTransform reencrypt);
  QCoro::Task<> writeImport(QList<VaultItem> newItems, std::int64_t now, QList<VaultReplacement> replacements);

  // --- Key renewal ---
  QCoro::Task<std::optional<QString>> dekId();
  QCoro::Task<std::optional<qint64>> dekGeneration();
  static QCoro::Task<std::optional<QString>> _metaValueOn(Connection db, QString key);
  QCoro::Task<> clearDekMarkers();
  // Every row and both key markers in one transaction; all or nothing.
  QCoro::Task<> reencryptAllOn(Connection db, PayloadTransform transform, qint64 generation, QString keyId);
  QCoro::Task<> reencryptAll(PayloadTransform transform, qint64 generation, QString keyId,
                             std::optional<WriteMark> inside = std::nullopt);
  // One renewal step inside the exclusive-write section; previous-key rows are resealed after it.
  template <typename T>
  QCoro::Task<T> withDekSwitch(std::function<QCoro::Task<T>(WriteMark)> body,
                               std::optional<WriteMark> inside = std::nullopt);
  template <typename T>
  QCoro::Task<T> _switchingKeys(Connection db, std::function<QCoro::Task<T>(WriteMark)> body,
                                std::function<bool(const T&)> shouldReseal,
                                std::optional<WriteMark> inside = std::nullopt);
  QCoro::Task<> _resumeRotation(Connection db, std::optional<WriteMark> inside = std::nullopt);
  QCoro::Task<> _resealPreviousKeyRows(Connection db, WriteMark mark);
  QCoro::Task<int> forgetUnusedAbandonedKeys(Connection db);
  QCoro::Task<int> _forgetUnusedAbandonedKeys(Connection db);
  bool rotationChecked() const { return _rotationChecked; }

  // --- Set-aside and orphaned files ---
  // All or nothing: on a failed rename what moved is moved back and the failure reaches the caller.
  QCoro::Task<> setAside(QString path, QString marker = QStringLiteral(".unreadable-"));
  QCoro::Task<bool> _trySetAside(QString path);
  // The database file's name and the engine's companion files beside it, as suffixes of its path.
  static const QStringList& _fileSuffixes();
  void _scheduleOrphanCleanUp(QString path);
  QCoro::Task<QStringList> cleanUpOrphanFiles(QString path);
  static QStringList _filesWithMarker(const QString& path);
  QCoro::Task<QStringList> setAsideDatabaseFiles();
  QCoro::Task<QStringList> orphanDatabaseFiles();
  QCoro::Task<int> countSetAsideRows();

 protected:
  // Starts work beside the open connection without awaiting it; closeDatabase waits for it first.
  void _startSideWork(QCoro::Task<> work);

 private:
  enum class TrashScanState { notTrashed, trashed, unreadable };
  struct OpenState;
  // What the set-up's open found and moved in the data folder, so that a failure can be undone.
  struct SetUpTrail {
    QString path;
    QStringList present;
    QList<std::pair<QString, QString>> moved;
  };
  struct ChangePlan {
    QString id;
    QString cipher;
    std::optional<QString> expected;
    // Set when the stored row is first moved aside under this id.
    std::optional<QString> setAsideId;
  };

  static QCoro::Task<sql::Rows> _selectPayload(Connection db, QString id);
  // The stored payload text of each of `ids` that has a row, in a few queries rather than one per id.
  static QCoro::Task<QHash<QString, QString>> _selectPayloads(Connection db, QStringList ids);
  QCoro::Task<VaultItemsWithPayloads> _readAll(bool includeDeleted, RowsKept kept, VaultRowDigest digest = {},
                                               VaultRowTaker take = {});
  QCoro::Task<Connection> _openGuarded();
  QCoro::Task<Connection> _openAndBind(Opener opener, QString candidate);
  void _closeAfterLock();
  void _logResealFailure();
  QCoro::Task<> _checkRotation(Connection db, std::optional<WriteMark> inside);
  QCoro::Task<bool> _changeRow(QString id, PayloadChange change, UnreadableRow unreadable);
  QCoro::Task<QStringList> _changeRows(QStringList ids, PayloadChange change, UnreadableRow unreadable);
  QCoro::Task<int> _changeTrashedRows(std::function<std::optional<std::int64_t>(const Json&)> updatedAtOf);
  QCoro::Task<QStringList> _applyPlans(Connection db, int count, std::vector<ChangePlan> plans);
  QCoro::Task<std::optional<ChangePlan>> _planChange(const QString& id, const std::optional<QString>& stored,
                                                     const PayloadChange& change, UnreadableRow unreadable,
                                                     int count);

  Connection _database;
  std::shared_ptr<OpenState> _opening;
  std::unique_ptr<Timer> _closeTimer;
  // Read by transaction bodies on the engine's worker, hence atomic.
  std::shared_ptr<std::atomic<int>> _lockCount = std::make_shared<std::atomic<int>>(0);
  bool _rotationChecked = false;
  QFuture<void> _writeTail;
  QFuture<void> _sideWork;
  quint64 _nextWriteMark = 1;
  std::set<quint64> _runningWriteMarks;
  // The renewal check in flight and whether it runs inside a write body.
  std::shared_ptr<QFuture<void>> _rotationResume;
  bool _rotationResumeInWrite = false;
  std::shared_ptr<QFuture<void>> _abandonedKeyScan;
  std::optional<QString> _dbPath;
  std::shared_ptr<SetUpTrail> _setUpTrail;
  std::shared_ptr<int> _newDatabasePermits = std::make_shared<int>(0);
  // A print of the stored text each row had when last judged, and what it was found to be.
  QHash<QString, std::pair<StoredPrint, TrashScanState>> _trashScanCache;
  int _trashScanOpenings = 0;
  int _changeCount = 0;
  int _fullReadsStarted = 0;
  int _nextTrashTimesListener = 1;
  std::map<int, TrashTimesListener> _trashTimesListeners;
  // Lets lock listeners outlive the service safely.
  std::shared_ptr<DatabaseService*> _self;
};

// The process's database service; every screen and service reaches the database through it.
extern const Provider<DatabaseService> databaseServiceProvider;

}  // namespace kv

#include "app/services/database_service_write_chain.h"
