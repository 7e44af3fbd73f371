/*
 * Lists, fills, restores and empties the trash, and keeps two observable values: the list of
 * entries and their count. The service takes the time from the database, applies the shared expiry
 * rules and leaves the row changes to the database. The list is read again after every database
 * change. The count instead listens for trash times that the database hands out, and starts a read
 * of its own only if no full read began soon after a change. Change counters let it tell a fresh
 * result from one that may have missed the latest change.
 */
#include "app/services/trash_service.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>

#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"

namespace kv {

namespace {
// One day in milliseconds, used to round the remaining time up to whole days.
constexpr std::int64_t kDayMs = 86'400'000;
}

// Builds the payload of a copy that starts out in the trash, leaving the argument untouched. A
// payload that is not an object counts as empty, and a missing or non-numeric update time is
// passed on as none.
Json trashedCopyPayload(const Json& payload, std::int64_t nowMs) {
  // A copy of the values, with no text of them in between.
  Json copy = payload.is_object() ? payload : Json::object();
  copy.erase("passkey");
  copy["deleted"] = 1;
  copy["trashed_at"] = nowMs;
  std::optional<std::int64_t> previous;
  const auto it = copy.find("updated_at");
  if (it != copy.end() && it->is_number()) previous = vault_item::readInt(*it);
  copy["updated_at"] = nextUpdatedAt(previous, nowMs);
  return copy;
}

// Hands on a previous time one step past the stored one, so a stored 1000 is treated as 1001.
std::int64_t trashRestoreUpdatedAt(std::int64_t updatedAt, std::int64_t nowMs) {
  return nextUpdatedAt(updatedAt + 1, nowMs);
}

// The trash time must be tested by itself: an item without one has no expiry and would otherwise
// pass as not expired.
bool TrashService::restorable(const VaultItem& item, std::int64_t now) {
  return item.deleted && item.trashedAt && !isTrashExpired(item, now);
}

// Returns the unexpired entries, all judged by one time taken at the start, so that waiting for
// the database cannot shift the limit between them.
QCoro::Task<QList<TrashEntry>> TrashService::list() {
  const std::int64_t now = database_.nowMs();
  QList<VaultItem> items = co_await database_.getTrashedItems();
  if (std::any_of(items.begin(), items.end(), [now](const VaultItem& i) { return isTrashExpired(i, now); })) {
    try {
      co_await database_.purgeExpiredTrash(now);
      items = co_await database_.getTrashedItems();
    } catch (...) {
      // A failed clean-up does not fail the list: the items read before stay in use and the loop
      // below leaves out the expired ones.
      log::print(QStringLiteral("TrashService: clean-up skipped (") + currentErrorTypeName() + u')');
    }
  }
  QList<TrashEntry> entries;
  for (const VaultItem& item : items) {
    if (isTrashExpired(item, now)) continue;
    // Needs rows that are deleted and have a trash time; a row without one is not caught by the
    // expiry test above.
    const std::int64_t expiresAt = *trashExpiresAt(item);
    const std::int64_t remaining = expiresAt - now;
    // Rounds up, so 1 ms left shows as 1 day and 25 hours as 2. The cap of 30 matters when the
    // trash time lies ahead of this clock.
    const int days = remaining <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(30, (remaining + kDayMs - 1) / kDayMs));
    entries.push_back(TrashEntry{item, days, expiresAt});
  }
  co_return entries;
}

QCoro::Task<TrashRestoreResult> TrashService::restore(QString id) {
  const std::int64_t now = database_.nowMs();
  const QList<VaultItem> items = co_await database_.getAllVaultItems(true);
  const auto it = std::find_if(items.begin(), items.end(), [&](const VaultItem& i) { return i.id == id; });
  TrashRestoreResult result;
  if (it != items.end() && restorable(*it, now)) {
    // The row may have changed since it was read, so the database's answer decides, not the check
    // above.
    const bool restored = co_await database_.restoreFromTrash(id, now);
    if (restored) result.status = TrashRestoreStatus::restored;
  }
  co_return result;
}

QCoro::Task<TrashRestoreManyResult> TrashService::restoreManyFromTrash(QStringList ids) {
  const std::int64_t now = database_.nowMs();
  const QList<VaultItem> items = co_await database_.getAllVaultItems(true);
  // The pointers refer into the list above, which must stay alive and unchanged while they are
  // used.
  QHash<QString, const VaultItem*> byId;
  for (const VaultItem& item : items) byId.insert(item.id, &item);
  QStringList eligible;
  QSet<QString> seen;
  for (const QString& id : ids) {
    // Drops repeated ids and keeps the order of the rest: a, a, b with b expired leaves just a.
    if (seen.contains(id)) continue;
    seen.insert(id);
    const VaultItem* item = byId.value(id);
    if (item != nullptr && restorable(*item, now)) eligible << id;
  }
  TrashRestoreManyResult result;
  if (!eligible.isEmpty()) {
    const QStringList restored = co_await database_.restoreManyFromTrash(eligible, now);
    // Counts what the database reports as restored, which need not be all the ids sent.
    result.restoredCount = static_cast<int>(restored.size());
  }
  co_return result;
}

QCoro::Task<bool> TrashService::moveToTrash(QString id) {
  const bool changed = co_await database_.moveToTrash(id, database_.nowMs());
  co_return changed;
}

QCoro::Task<QStringList> TrashService::moveManyToTrash(QStringList ids) {
  QStringList changed = co_await database_.moveManyToTrash(ids, database_.nowMs());
  co_return changed;
}

QCoro::Task<bool> TrashService::deleteForever(QString id) {
  // Only an item that is still in the trash: one restored meanwhile (elsewhere or on another device) stays.
  const bool changed = co_await database_.deleteForeverFromTrash(id, database_.nowMs());
  co_return changed;
}

QCoro::Task<int> TrashService::emptyTrash() {
  const int count = co_await database_.emptyTrash(database_.nowMs());
  co_return count;
}

// Deletes only the listed ids and counts those the database reports as deleted, whereas the
// version without arguments names none.
QCoro::Task<int> TrashService::emptyTrash(QStringList ids) {
  const QStringList deleted = co_await database_.deleteManyForeverFromTrash(ids, database_.nowMs());
  co_return static_cast<int>(deleted.size());
}

}  // namespace kv

namespace kv {

TrashEntriesNotifier::TrashEntriesNotifier(std::shared_ptr<DatabaseService> database,
                                           std::shared_ptr<TrashService> trash)
    : database_(std::move(database)), trash_(std::move(trash)) {
  subscription_ = database_->changes.listen([this] { reload(); });
  reload();
}

TrashEntriesNotifier::~TrashEntriesNotifier() { database_->changes.cancel(subscription_); }

QCoro::Task<> TrashEntriesNotifier::reload() {
  return run([trash = trash_, database = database_]() -> QCoro::Task<QList<TrashEntry>> {
    if (!CryptoService::isUnlocked()) {
      // Tells listeners that a locked vault shows no trash. The present change count goes along so
      // that the count notifier does not discard this as an older read.
      database->publishTrashTimes({}, database->changeCount());
      co_return QList<TrashEntry>();
    }
    QList<TrashEntry> entries = co_await trash->list();
    co_return entries;
  });
}

TrashCountNotifier::TrashCountNotifier(std::shared_ptr<DatabaseService> database)
    : StateNotifier<AsyncValue<int>>(AsyncValue<int>::loading()), database_(std::move(database)) {
  // Both listeners are in place before the first wait begins, since a count read from the database
  // arrives through take.
  timesSubscription_ = database_->listenTrashTimes(
      [this](const QList<std::int64_t>& trashedAt, int changesBefore) { take(trashedAt, changesBefore); });
  changeSubscription_ = database_->changes.listen([this] { awaitRead(); });
  awaitRead();
}

TrashCountNotifier::~TrashCountNotifier() {
  database_->cancelTrashTimes(timesSubscription_);
  database_->changes.cancel(changeSubscription_);
}

// Notes the changes a result must cover and the reads started so far, then waits one turn. If 4
// reads had started and the turn finds 5, no further read is needed. Passing this object to the
// timer stops the call if the notifier is destroyed first.
void TrashCountNotifier::awaitRead() {
  wantedChanges_ = database_->changeCount();
  readsBefore_ = database_->fullReadsStarted();
  current_ = false;
  // The screen that caused the change usually reads the list again in the same turn of the event loop.
  QTimer::singleShot(0, this, [this] { readUnlessStarted(); });
}

void TrashCountNotifier::readUnlessStarted() {
  // Either a fresh result has already arrived or a read is under way that will report through
  // take.
  if (current_ || database_->fullReadsStarted() > readsBefore_) return;
  if (!CryptoService::isUnlocked()) {
    // Nothing is in the trash of a locked vault, as the trash list says.
    current_ = true;
    setState(AsyncValue<int>::data(0));
    return;
  }
  reload();
}

void TrashCountNotifier::take(const QList<std::int64_t>& trashedAt, int changesBefore) {
  // A read begun before the latest change may miss it.
  if (changesBefore < wantedChanges_) return;
  current_ = true;
  const std::int64_t now = database_->nowMs();
  int count = 0;
  bool expired = false;
  for (const std::int64_t at : trashedAt) {
    // The exact end of the period already counts as expired, as in isTrashExpired.
    if (now >= at + kTrashPeriodMs) {
      expired = true;
    } else {
      ++count;
    }
  }
  setState(AsyncValue<int>::data(count));
  // The count is published first and does not wait for the purge. The flag keeps further results
  // from starting a second purge while one runs.
  if (expired && !cleaning_ && CryptoService::isUnlocked()) cleanUp();
}

QCoro::Task<> TrashCountNotifier::cleanUp() {
  cleaning_ = true;
  // The notifier may be destroyed during the wait, so afterwards its members are reached only
  // through this guarded pointer. The local database pointer keeps the database alive meanwhile.
  const QPointer<TrashCountNotifier> self(this);
  std::shared_ptr<DatabaseService> database = database_;
  try {
    auto purging = database->purgeExpiredTrash(database->nowMs());
    co_await purging;
  } catch (...) {
    log::print(QStringLiteral("TrashService: clean-up skipped (") + currentErrorTypeName() + u')');
  }
  // Cleared after a failure too, so that a later result can try again.
  if (self) self->cleaning_ = false;
}

// Sets the state only on failure; the times themselves come through the listener registered in the
// constructor.
QCoro::Task<> TrashCountNotifier::reload() {
  const QPointer<TrashCountNotifier> self(this);
  std::shared_ptr<DatabaseService> database = database_;
  try {
    auto reading = database->readTrashTimes();
    co_await reading;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // A count that arrived during the wait is current and is not replaced by the error.
    if (self && !self->current_) self->setState(AsyncValue<int>::error(failure, errorTypeName(failure)));
  }
}

const Provider<TrashService> trashServiceProvider("trashService", [](ProviderScope& scope) {
  return std::make_shared<TrashService>(scope.read(databaseServiceProvider));
});

const Provider<TrashEntriesNotifier> trashEntriesProvider("trashEntries", [](ProviderScope& scope) {
  return std::make_shared<TrashEntriesNotifier>(scope.readShared(databaseServiceProvider),
                                                scope.readShared(trashServiceProvider));
});

const Provider<TrashCountNotifier> trashCountProvider("trashCount", [](ProviderScope& scope) {
  return std::make_shared<TrashCountNotifier>(scope.readShared(databaseServiceProvider));
});

}  // namespace kv
