// Saving the item form: refusals, payload and history, then at most two attempts of read, merge, seal and
// compare-and-write.
#include "app/features/editor/add_item_save.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>

#include "app/features/editor/add_item_form.h"
#include "app/models/item_icon.h"
#include "app/models/vault_tags.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/item_edit_merge.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/crypto/uuid.h"
#include "platform/json/json_wipe.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Deleted for good: the row keeps only what sync needs to spread the deletion, and no trash time.
bool isBareTombstone(const VaultItem& row) { return row.deleted && !row.trashedAt; }

}  // namespace

QCoro::Task<VaultRow> DatabaseRowStore::readVaultRow(QString id) {
  auto reading = _database.readVaultRow(std::move(id));
  VaultRow row = co_await std::move(reading);
  co_return row;
}

QCoro::Task<bool> DatabaseRowStore::writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) {
  auto writing = _database.writeVaultItemIfUnchanged(std::move(item), std::move(expected));
  const bool written = co_await std::move(writing);
  co_return written;
}

// Each round calls the attempt again, so the second one reads the row afresh and merges against
// what is there now. Only a refused write leads to another round; an exception from the attempt or
// the store leaves the loop at once.
QCoro::Task<VaultItem> writeItemWithRetry(AddItemRowStore& store, AddItemAttempt attempt) {
  for (int round = 0; round < 2; ++round) {
    auto sealing = attempt();
    std::pair<std::optional<QString>, VaultItem> sealed = co_await std::move(sealing);
    // The first of the pair is the stored text the write expects to find, the second the new row.
    // The row is kept here because it is also the result.
    auto writing = store.writeVaultItemIfUnchanged(sealed.second, sealed.first);
    const bool written = co_await std::move(writing);
    if (written) co_return sealed.second;
  }
  throw VaultRowChangedException();
}

QCoro::Task<std::optional<VaultItem>> AddItemForm::save(AddItemSaveHost& host, AddItemRowStore& store) {
  // A second call during a save, or a call while the form is loading or failed to load, ends
  // without a notice. The flag is set below before the first suspension, so two saves of one form
  // cannot overlap.
  if (isSaving || isLoadingPayload || loadFailed) co_return std::nullopt;
  const QString title = titleController->text().trimmed();
  if (title.isEmpty()) {
    host.showNotice(AddItemNotice::titleRequired);
    co_return std::nullopt;
  }
  if (formatsBlockSave()) {
    host.showNotice(AddItemNotice::formatBlocked);
    co_return std::nullopt;
  }
  // Read apart from the payload because the history needs the plain password. It is wiped on the
  // refusal path as well as after the history is made.
  QString current = currentFormPassword();
  AddItemPayloadResult built = buildPayload();
  if (!built.payload) {
    wipe(current);
    host.showNotice(noticeOf(*built.block));
    co_return std::nullopt;
  }
  Json payload = std::move(*built.payload);
  const QList<Json> history = historyForSave(current, _nowMs());
  wipe(current);
  // With no earlier passwords the key is left out instead of being written as an empty array.
  if (!history.isEmpty()) {
    Json list = Json::array();
    for (const Json& entry : history) list.push_back(entry);
    payload["passwordHistory"] = std::move(list);
  }

  isSaving = true;
  changed();
  // changed() may have led to the screen being closed. Nothing has been written yet, so the save
  // can still be dropped, and the flag is cleared again.
  if (!host.isStillShown()) {
    isSaving = false;
    changed();
    co_return std::nullopt;
  }

  // The form can be destroyed while the save is suspended. This pointer then turns null, and it
  // must be checked after a co_await before any member is used.
  QPointer<AddItemForm> self(this);
  std::optional<VaultItem> written;
  std::exception_ptr failure;
  // Shared with the attempts, each of which sets it anew, so after the loop it tells what the last
  // attempt did.
  auto asNew = std::make_shared<bool>(false);
  // Encoded once: every attempt decodes its own copy, so a merge of a refused attempt does not leak on. One
  // buffer shared by the attempts, so it can be zeroed in place once they are done.
  const auto text = std::make_shared<QByteArray>();
  try {
    *text = dumpJson(payload);
    AddItemAttempt attempt = [self, &store, text, title, asNew]() {
      if (!self) throw VaultRowChangedException();
      return self->_saveAttempt(store, *text, title, asNew);
    };
    auto writing = writeItemWithRetry(store, std::move(attempt));
    written = co_await std::move(writing);
  } catch (...) {
    log::print(QStringLiteral("AddItemScreen: save failed (") + currentErrorTypeName() + QStringLiteral(")"));
    failure = std::current_exception();
  }
  // Runs after success and failure alike, which is why the exception is held in a variable and not
  // handled inside the catch.
  wipe(*text);
  // With the form gone, neither its members nor the host are touched. A failure has then only been
  // logged, and the result is empty.
  if (!self) co_return written;
  if (failure) {
    // A notice that throws must not leave the form marked as saving, since every later save would
    // return at the first check. The flag is cleared before the exception goes on.
    try {
      if (host.isStillShown()) host.showNotice(AddItemNotice::saveFailed);
    } catch (...) {
      isSaving = false;
      changed();
      throw;
    }
    isSaving = false;
    changed();
    co_return std::nullopt;
  }
  isSaving = false;
  changed();
  if (*asNew && host.isStillShown()) host.showNotice(AddItemNotice::savedAsNewItem);
  co_return written;
}

QCoro::Task<std::pair<std::optional<QString>, VaultItem>> AddItemForm::_saveAttempt(AddItemRowStore& store,
                                                                                     QByteArray text, QString title,
                                                                                     std::shared_ptr<bool> asNew) {
  QPointer<AddItemForm> self(this);
  // Each attempt parses its own payload, because the merge and the sealing below change it.
  Json payload = parseJson(text);
  std::optional<VaultItem> stored;
  if (existingItem) {
    auto reading = store.readVaultRow(existingItem->id);
    VaultRow row = co_await std::move(reading);
    // Only the row's item is wanted: its opened payload goes at once.
    if (row.payload) wipeJson(*row.payload);
    if (!self) throw VaultRowChangedException();
    // A row that exists but yields no item cannot be merged or compared, so the save ends as
    // failed and does not write over it.
    if (row.exists && !row.item) throw VaultRowChangedException();
    if (row.exists) stored = row.item;
  }
  // A row deleted for good stays deleted on every device: the edits become an item of their own.
  *asNew = stored && isBareTombstone(*stored);
  std::optional<std::int64_t> storedUpdatedAt;
  // An item of its own has nothing to merge with, so the stored time stays empty too.
  if (!*asNew) {
    auto merging = keepStoredChanges(payload, stored);
    storedUpdatedAt = co_await std::move(merging);
    if (!self) throw VaultRowChangedException();
  }
  auto sealing = sealItem(storedUpdatedAt, std::move(payload), title, *asNew);
  VaultItem sealed = co_await std::move(sealing);
  // The write is tied to the encrypted text read at the start of this attempt. No text is expected
  // for a new item, for one whose row has vanished, or for edits that become an item of their own.
  std::optional<QString> expected;
  if (stored && !*asNew) expected = stored->encryptedPayload;
  co_return std::make_pair(expected, sealed);
}

// Merges into the payload what changed in the stored row since the form loaded it, and returns
// that row's time for sealItem. An empty result means there was nothing to merge.
QCoro::Task<std::optional<std::int64_t>> AddItemForm::keepStoredChanges(Json& payload,
                                                                         std::optional<VaultItem> stored) {
  if (!existingItem || !stored || stored->id != existingItem->id || stored->deleted) co_return std::nullopt;
  // The same time and the same encrypted text mean the row is still the one the form loaded.
  // Either one differing is enough to start a merge.
  if (stored->updatedAt == existingItem->updatedAt && stored->encryptedPayload == existingItem->encryptedPayload) {
    co_return std::nullopt;
  }
  const QString loaded = initialLoadedPassword;
  Json storedPayload;
  try {
    auto opening = CryptoService::decrypt(stored->encryptedPayload);
    QString plain = co_await std::move(opening);
    storedPayload = parseJson(plain);
    wipe(plain);
  } catch (...) {
    log::print(QStringLiteral("AddItemScreen: stored copy not readable before save (") + currentErrorTypeName() +
               QStringLiteral(")"));
    // A stored copy that cannot be opened or parsed adds nothing to the payload, but its time
    // still counts towards the new one. The same holds below for a payload that is not an object.
    co_return stored->updatedAt;
  }
  if (!storedPayload.is_object()) co_return stored->updatedAt;
  // Both passwords are found by the same key order, so they can be compared with each other and
  // with the one the form loaded.
  keepConcurrentChanges(loaded, payload, extractPrimaryPasswordFromPayload(payload), storedPayload,
                        extractPrimaryPasswordFromPayload(storedPayload), _nowMs());
  co_return stored->updatedAt;
}

// Stamps the payload, builds the matching row and encrypts. The form's members are all read before
// the co_await; after it only locals are used.
QCoro::Task<VaultItem> AddItemForm::sealItem(std::optional<std::int64_t> storedUpdatedAt, Json payload,
                                             QString title, bool asNew) {
  const bool editing = existingItem && !asNew;
  std::optional<std::int64_t> previous;
  if (editing) previous = existingItem->updatedAt;
  // Takes the later of the loaded and stored times: loaded at 100 and stored at 140 gives 140 as
  // the base for nextUpdatedAt.
  if (storedUpdatedAt) previous = std::max(previous.value_or(*storedUpdatedAt), *storedUpdatedAt);
  const std::int64_t updatedAt = nextUpdatedAt(previous, _nowMs());
  const std::int64_t color = selectedColor.value_or(kNoColorArgb);
  // An edited item keeps its creation time; a new one, including edits split off from a deleted
  // row, starts with both times equal.
  const std::int64_t createdAt = editing ? existingItem->createdAt : updatedAt;

  // These keys repeat the row's columns below and must carry the same values. They are set after
  // the merge, so they replace whatever the payload held under these names.
  payload["title"] = toJson(title);
  payload["category_type"] = toJson(selectedCategoryType);
  payload["color"] = color;
  payload["created_at"] = createdAt;
  payload["updated_at"] = updatedAt;
  payload["deleted"] = 0;
  // A row key carried from a trashed copy; the sealed row is live.
  payload.erase("trashed_at");
  writeItemIcon(payload, selectedIcon);
  VaultTags::writeTags(payload, tagsToSave());

  VaultItem row;
  // A fresh id keeps split-off edits apart from the row that was deleted for good.
  row.id = editing ? existingItem->id : crypto::uuidV4();
  row.title = title;
  row.categoryType = selectedCategoryType;
  row.color = color;
  row.createdAt = createdAt;
  row.updatedAt = updatedAt;
  row.deleted = false;

  QString text = QString::fromUtf8(dumpJson(payload));
  auto encrypting = CryptoService::encrypt(text);
  std::exception_ptr failure;
  // The exception is held back so the plain text is wiped whether or not encryption succeeds, and
  // is thrown on afterwards.
  try {
    row.encryptedPayload = co_await std::move(encrypting);
  } catch (...) {
    failure = std::current_exception();
  }
  wipe(text);
  if (failure) std::rethrow_exception(failure);
  co_return row;
}

}  // namespace kv
