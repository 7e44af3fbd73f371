#include "app/features/vault/vault_list_state.h"
#include "platform/json/json_wipe.h"
#include "platform/core/heap_trim.h"
#include "platform/core/huge_pages.h"

#include "platform/crypto/secure_bytes.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstring>
#include <string_view>
#include <exception>

#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/models/category_presets.h"
#include "app/models/json_values.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/core/lower_case.h"
#include "platform/log/log.h"

namespace kv {

namespace {

const QString kGeneral = QStringLiteral("General");

bool isRetiredTemplate(const QString& categoryType) {
  return categoryType == QLatin1String("template_x_twitter") || categoryType == QLatin1String("template_x");
}

std::uint32_t migratedColor(const PasswordTemplate& t) {
  if (auto c = t.brandColor()) return *c;
  if (auto stored = TemplateRepository::getTemplateByIdSync(t.id)) {
    if (auto c = stored->brandColor()) return *c;
  }
  return colorForTemplateCategory(t.categoryId).light;
}

QString notesOf(const Json& payload) {
  for (const char* key : {"notes", "note", "field_notes"}) {
    const auto it = payload.find(key);
    if (it != payload.end() && !it->is_null()) return json_values::textForm(*it);
  }
  return QString();
}

// The text a search looks through, joined in one buffer and lowered in place, so no copy of the user name or the
// notes is left behind in the clear; the credentials read for it are wiped.
QString joinedSearchText(const VaultItem& item, ExtractedCredentials& creds, const Json& payload) {
  QString notes = notesOf(payload);
  QString templateUrls;
  if (const auto tmpl = VaultItemHelpers::_findTemplate(item)) templateUrls = tmpl->urls.join(QLatin1Char(' '));
  QString joined;
  joined.reserve(item.title.size() + creds.username.size() + creds.url.size() + notes.size() + templateUrls.size() + 4);
  joined.append(item.title).append(u' ').append(creds.username).append(u' ').append(creds.url).append(u' ');
  joined.append(notes).append(u' ').append(templateUrls);
  wipe(notes);
  wipe(creds.username);
  wipe(creds.password);
  wipe(creds.url);
  return lowerCased(std::move(joined));
}

// A payload handed from a decoding thread to the UI thread; every copy wipes itself.
struct HeldPayload {
  Json json;
  HeldPayload() = default;
  HeldPayload(const HeldPayload&) = default;
  HeldPayload(HeldPayload&&) = default;
  HeldPayload& operator=(const HeldPayload&) = default;
  HeldPayload& operator=(HeldPayload&&) = default;
  ~HeldPayload() { wipePayload(json); }
};

// The search texts a decoding thread works out, side by side in blocks of their own rather than one heap block
// each between the texts the list keeps: once the index is built they go together, and leave whole pages to
// hand back instead of holes. Only the thread that made a block writes to it, past every text already in it.
struct SearchTextBlock {
  static constexpr qsizetype kUnits = 32 * 1024;
  explicit SearchTextBlock(qsizetype capacity) : units(new char16_t[static_cast<std::size_t>(capacity)]), capacity(capacity) {}
  SearchTextBlock(const SearchTextBlock&) = delete;
  SearchTextBlock& operator=(const SearchTextBlock&) = delete;
  // The texts hold user names, addresses and notes lower-cased.
  ~SearchTextBlock() { OPENSSL_cleanse(units.get(), static_cast<std::size_t>(used) * sizeof(char16_t)); }
  std::unique_ptr<char16_t[]> units;
  qsizetype capacity = 0;
  qsizetype used = 0;
};

// A copy of `text` in this thread's current block (a new one when it has no room left); the block stays as
// long as `holder` or another text in it does.
QStringView keepInBlock(QStringView text, std::shared_ptr<SearchTextBlock>& holder) {
  thread_local std::weak_ptr<SearchTextBlock> current;
  std::shared_ptr<SearchTextBlock> block = current.lock();
  if (!block || block->capacity - block->used < text.size()) {
    block = std::make_shared<SearchTextBlock>(std::max(SearchTextBlock::kUnits, text.size()));
    current = block;
  }
  char16_t* at = block->units.get() + block->used;
  std::copy_n(text.utf16(), text.size(), at);
  block->used += text.size();
  holder = std::move(block);
  return QStringView(at, text.size());
}

// What one item adds to the index, worked out on a worker from its decoded payload. The steps stop at the
// first failure, as the item's indexing on the UI thread does.
struct IndexedItem {
  // The item needs the UI thread: its payload was not read, or it may move to another template.
  bool onLoop = false;
  // The opened payload of an item that may move to another template, so the UI thread does not open it again.
  HeldPayload payload;
  std::optional<QStringList> tags;
  bool passkey = false;
  std::optional<QString> icon;
  // In `searchBlock`, which lives as long as the entry.
  std::optional<QStringView> searchText;
  std::shared_ptr<SearchTextBlock> searchBlock;
  std::optional<QString> lowerTitle;
  std::exception_ptr failure;
  // The wide layout's share, kept apart: a failure above does not take it away.
  DeskItemDigest desk;
};

// The line logged for an item that keeps the fallback entry (General, its title) because it could not be indexed.
void logUnindexed(const QString& id, const std::exception_ptr& failure) {
  log::print(QStringLiteral("VaultScreen: could not decrypt item %1: %2").arg(id, errorTypeName(failure)));
}

// Items are indexed on the thread pool in groups of this many; a vault smaller than one group is indexed on the
// UI thread, where it takes less than handing it over would.
constexpr qsizetype kIndexGroup = 500;

void indexOnWorker(const VaultItem& item, Json& payload, IndexedItem& out, const DeskPrintKey& printKey) {
  out.desk = digestDeskItem(item, payload, printKey);
  try {
    out.lowerTitle = lowerCased(item.title);
    out.tags = VaultTags::tagsOf(payload);
    const auto passkey = payload.find("passkey");
    out.passkey = passkey != payload.end() && passkey->is_object();
    if (const auto icon = jsonString(payload, "icon"); icon && !icon->trimmed().isEmpty()) out.icon = *icon;
    ExtractedCredentials creds = VaultAutofillImport::_extractCredentials(item, payload);
    QString text = joinedSearchText(item, creds, payload);
    out.searchText = keepInBlock(text, out.searchBlock);
    // The search text begins with the lower-cased title as a rule: the title is then a view of its start.
    if (text.startsWith(*out.lowerTitle)) {
      out.lowerTitle = QString::fromRawData(reinterpret_cast<const QChar*>(out.searchText->utf16()),
                                            out.lowerTitle->size());
    }
    wipe(text);
  } catch (...) {
    out.failure = std::current_exception();
  }
  wipePayload(payload);
}

// The digest the read keeps of one item: its index entry, or the mark that the UI thread indexes it (an item that
// may move to another template, whose opened payload goes along).
std::any digestOf(const VaultItem& item, Json& payload, const DeskPrintKey& printKey) {
  IndexedItem out;
  if (isRetiredTemplate(item.categoryType)) {
    out.onLoop = true;
    out.payload.json = std::move(payload);
    payload = Json();
  } else {
    indexOnWorker(item, payload, out, printKey);
  }
  return out;
}

struct IndexedGroup {
  std::vector<IndexedItem> items;
  // The payloads of the items left to the UI thread, in their places; the others are wiped.
  std::vector<Json> payloads;
};

// The first place at or after `from` where `needle` (not empty) starts in `hay`, or -1: a vectorised search for
// its first character, then a compare of the rest.
qsizetype findFrom(QStringView hay, QStringView needle, qsizetype from) {
  if (needle.size() > hay.size()) return -1;
  const QStringView starts = hay.first(hay.size() - needle.size() + 1);
  const QChar first = needle.front();
  const QStringView rest = needle.sliced(1);
  while (from < starts.size()) {
    const qsizetype at = starts.indexOf(first, from);
    if (at < 0) return -1;
    if (hay.sliced(at + 1, rest.size()) == rest) return at;
    from = at + 1;
  }
  return -1;
}

// The same in a blob of one byte a unit.
qsizetype findFrom(QByteArrayView hay, QByteArrayView needle, qsizetype from) {
  if (needle.size() > hay.size()) return -1;
  const qsizetype last = hay.size() - needle.size();
  const char first = needle.front();
  while (from <= last) {
    const void* found = std::memchr(hay.data() + from, first, std::size_t(last - from + 1));
    if (!found) return -1;
    const qsizetype at = static_cast<const char*>(found) - hay.data();
    if (std::memcmp(hay.data() + at + 1, needle.data() + 1, std::size_t(needle.size() - 1)) == 0) return at;
    from = at + 1;
  }
  return -1;
}

}  // namespace

void wipePayload(Json& payload) { wipeJson(payload); }

VaultListSources VaultListSources::from(DatabaseService& database) {
  VaultListSources s;
  s.loadTemplates = [] {
    TemplateRepository repository;
    repository.ensureLoaded();
    return repository.loadTemplates();
  };
  s.readItems = [&database] { return database.getAllVaultItemsWithPayloads(); };
  s.readDigested = [&database](VaultRowDigest digest) { return database.getAllVaultItemsDigested(std::move(digest)); };
  s.writeItem = [&database](VaultItem item) { return database.insertVaultItem(std::move(item)); };
  s.encrypt = [](QString text) { return CryptoService::encrypt(std::move(text)); };
  s.decryptPayload = [](VaultItem item) { return VaultItemHelpers::_decryptPayload(std::move(item)); };
  s.yieldToLoop = []() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); };
  return s;
}

VaultListState::VaultListState(VaultListSources sources, const Clock& clock, QObject* parent)
    : QObject(parent), sources_(std::move(sources)), clock_(clock), self_(std::make_shared<VaultListState*>(this)) {
  if (sources_.decryptPayload) {
    sources_.decryptPayload = [self = self_, open = sources_.decryptPayload](VaultItem item) {
      if (item.encryptedPayload.isEmpty() && *self) item = (*self)->sealedItem(item);
      return open(std::move(item));
    };
  }
}

VaultItem VaultListState::sealedItem(const VaultItem& item) const {
  if (!item.encryptedPayload.isEmpty()) return item;
  std::optional<QString> text = index_.sealedTexts.textOf(item.id);
  if (!text) return item;
  const auto row = index_.rowOfId.constFind(item.id);
  VaultItem sealed = row != index_.rowOfId.constEnd() ? index_.items.at(*row) : item;
  sealed.encryptedPayload = std::move(*text);
  return sealed;
}

namespace {

// The search buffer holds every row's lower-cased user name, address and notes: it is cleared, not just freed.
void wipeSearchBuffers(VaultListIndex& index) {
  wipe(index.searchBlob);
  wipe(index.searchBytes);
}

}  // namespace

VaultListState::~VaultListState() {
  *self_ = nullptr;
  wipeSearchBuffers(index_);
}

void VaultListState::_retryLoad() {
  loading_ = true;
  loadFailed_ = false;
  emit changed();
  _loadItems();
}

QCoro::Task<> VaultListState::indexItem(const VaultListSources& sources, VaultItem& item, qsizetype row,
                                        const Json* readPayload, const QList<PasswordTemplate>& templates,
                                        VaultListIndex& next, const DeskPrintKey& printKey,
                                        DeskItemDigest& desk) {
  // GCC 12 miscompiles a co_await inside a conditional expression: keep it a statement of its own.
  Json payload;
  if (readPayload) {
    payload = *readPayload;
  } else {
    payload = co_await sources.decryptPayload(item);
  }
  const QString id = item.id;
  try {
    next.itemTags.insert(id, VaultTags::tagsOf(payload));
    const auto passkey = payload.find("passkey");
    if (passkey != payload.end() && passkey->is_object()) next.passkeyIds.insert(id);
    if (const auto icon = jsonString(payload, "icon"); icon && !icon->trimmed().isEmpty()) {
      next.chosenIcons.insert(id, *icon);
    }
    ExtractedCredentials creds = VaultAutofillImport::_extractCredentials(item, payload);
    if (isRetiredTemplate(item.categoryType) && !creds.url.isEmpty()) {
      const auto target = VaultAutofillImport::_matchTemplateByUrl(creds.url, templates);
      if (target && target->id != QLatin1String("x_twitter") && target->id != QLatin1String("x")) {
        const QString title = (item.title == QLatin1String("X") || item.title == QLatin1String("X (Twitter)"))
                                  ? target->name
                                  : item.title;
        const QString categoryType = QStringLiteral("template_") + target->id;
        const std::uint32_t color = migratedColor(*target);
        payload["title"] = toUtf8(title);
        payload["category_type"] = toUtf8(categoryType);
        payload["color"] = color;
        payload["updated_at"] = item.updatedAt + 1;
        QByteArray plain = dumpJson(payload);
        QString plainText = QString::fromUtf8(plain);
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
        const QString cipher = co_await sources.encrypt(plainText);
        wipe(plainText);
        VaultItem migrated = item;
        migrated.title = title;
        migrated.categoryType = categoryType;
        migrated.encryptedPayload = cipher;
        migrated.color = color;
        migrated.updatedAt = item.updatedAt + 1;
        item = migrated;
        co_await sources.writeItem(migrated);
      }
    }
    next.searchByRow[static_cast<std::size_t>(row)] = joinedSearchText(item, creds, payload);
  } catch (...) {
    desk = digestDeskItem(item, payload, printKey);
    wipePayload(payload);
    throw;
  }
  // After a move to another template, so the facts are those of the item as it is now stored.
  desk = digestDeskItem(item, payload, printKey);
  wipePayload(payload);
}

QCoro::Task<> VaultListState::_loadItems() {
  const std::shared_ptr<VaultListState*> self = self_;
  const VaultListSources sources = sources_;
  const Clock& clock = clock_;
  const std::uint64_t generation = ++generation_;
  const qint64 started = clock.monotonicMs();
  bool installed = false;
  VaultItemsWithPayloads read;
  // One key for the password prints of this load; shared passwords are found by equal prints.
  const auto printKey = std::make_shared<const DeskPrintKey>();
  try {
    const QList<PasswordTemplate> templates = sources.loadTemplates();
    if (sources.readDigested) {
      // A named task: GCC 12 destroys a temporary of a co_await's own expression twice.
      auto reading = sources.readDigested(
          [printKey](const VaultItem& item, Json& payload) { return digestOf(item, payload, *printKey); });
      read = co_await std::move(reading);
    } else {
      read = co_await sources.readItems();
    }
    log::print(QStringLiteral("VaultScreen: loaded %1 raw items in %2ms")
                   .arg(read.items.size())
                   .arg(clock.monotonicMs() - started));
    VaultListIndex next;
    next.items = std::move(read.items);
    read.items = QList<VaultItem>();
    next.sealedTexts = std::move(read.sealedTexts);
    read.sealedTexts.clear();
    const qsizetype count = next.items.size();
    next.itemTags.reserve(count);
    next.searchByRow.resize(static_cast<std::size_t>(count));
    // A large vault whose read digested every item leaves nothing to the UI thread: its entries are moved into
    // the index on a worker, beside the title sort.
    std::vector<IndexedItem*> digestedByRow;
    if (read.payloads.isEmpty() && count >= kIndexGroup) {
      digestedByRow.reserve(static_cast<std::size_t>(count));
      for (const VaultItem& item : std::as_const(next.items)) {
        const auto digest = read.digests.find(item.id);
        IndexedItem* indexed = digest != read.digests.end() ? std::any_cast<IndexedItem>(&digest.value()) : nullptr;
        if (!indexed || indexed->onLoop) {
          digestedByRow.clear();
          break;
        }
        digestedByRow.push_back(indexed);
      }
    }
    if (!digestedByRow.empty()) {
      auto failures = std::make_shared<std::vector<std::pair<QString, std::exception_ptr>>>();
      QFuture<std::shared_ptr<VaultListIndex>> completing =
          QtConcurrent::run([index = std::make_shared<VaultListIndex>(std::move(next)), &digestedByRow, failures] {
            VaultListIndex& into = *index;
            // The tag part runs while the items move into title order: it takes their ids as read.
            std::vector<QString> ids;
            ids.reserve(digestedByRow.size());
            for (const VaultItem& item : std::as_const(into.items)) ids.push_back(item.id);
            DeskIndexBuilder desk;
            const auto tagsPart = [&] {
              for (std::size_t row = 0; row < digestedByRow.size(); ++row) {
                IndexedItem& indexed = *digestedByRow[row];
                const QString& id = ids[row];
                if (indexed.tags) into.itemTags.insert(id, std::move(*indexed.tags));
                if (indexed.passkey) into.passkeyIds.insert(id);
                if (indexed.icon) into.chosenIcons.insert(id, std::move(*indexed.icon));
                if (indexed.failure) into.itemTags.insert(id, QStringList{kGeneral});
                desk.add(id, std::move(indexed.desk));
              }
            };
            const auto textsPart = [&] {
              into.lowerTitles.clear();
              into.lowerTitles.reserve(static_cast<qsizetype>(digestedByRow.size()));
              for (std::size_t row = 0; row < digestedByRow.size(); ++row) {
                IndexedItem& indexed = *digestedByRow[row];
                const VaultItem& item = into.items.at(static_cast<qsizetype>(row));
                if (indexed.failure) {
                  failures->emplace_back(item.id, indexed.failure);
                  into.searchByRow[row] = lowerCased(item.title);
                } else if (indexed.searchText) {
                  // The entries, and with them the blocks, outlive the index's build: no copy is needed.
                  into.searchByRow[row] =
                      QString::fromRawData(reinterpret_cast<const QChar*>(indexed.searchText->utf16()),
                                           indexed.searchText->size());
                }
                into.lowerTitles.append(indexed.lowerTitle ? std::move(*indexed.lowerTitle) : lowerCased(item.title));
              }
            };
            completeIndex(into, true, tagsPart, textsPart);
            into.desk = desk.finish();
            return index;
          });
      const std::shared_ptr<VaultListIndex> completed = co_await completing;
      next = std::move(*completed);
      for (const auto& [id, failure] : *failures) {
        logUnindexed(id, failure);
      }
    } else {
      // The payloads go to the workers by move, in groups; what the UI thread still needs comes back.
      std::vector<QFuture<std::shared_ptr<IndexedGroup>>> groups;
      for (qsizetype begin = 0; begin < count; begin += kIndexGroup) {
        const qsizetype end = std::min(count, begin + kIndexGroup);
        std::vector<VaultItem> items(next.items.cbegin() + begin, next.items.cbegin() + end);
        std::vector<Json> payloads;
        std::vector<bool> found;
        // The entries the read already worked out on its decoding threads.
        std::vector<std::optional<IndexedItem>> digested;
        payloads.reserve(static_cast<std::size_t>(end - begin));
        found.reserve(static_cast<std::size_t>(end - begin));
        digested.reserve(static_cast<std::size_t>(end - begin));
        for (const VaultItem& item : items) {
          const auto digest = read.digests.find(item.id);
          if (digest != read.digests.end()) {
            digested.push_back(std::any_cast<IndexedItem>(std::move(digest.value())));
            found.push_back(false);
            payloads.push_back(Json());
            continue;
          }
          digested.emplace_back();
          const auto it = read.payloads.find(item.id);
          found.push_back(it != read.payloads.end());
          payloads.push_back(it != read.payloads.end() ? std::move(it.value()) : Json());
        }
        // A group the read has fully digested only moves its entries: no hand-over to a worker.
        const bool digestedGroup =
            std::all_of(digested.cbegin(), digested.cend(), [](const auto& d) { return d.has_value(); });
        auto indexGroup = [items = std::move(items), payloads = std::move(payloads), found = std::move(found),
                           digested = std::move(digested), printKey]() mutable {
          auto group = std::make_shared<IndexedGroup>();
          group->items.resize(items.size());
          group->payloads.resize(items.size());
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (digested[i]) {
              group->items[i] = std::move(*digested[i]);
              if (group->items[i].onLoop) group->payloads[i] = std::move(group->items[i].payload.json);
              continue;
            }
            if (!found[i] || isRetiredTemplate(items[i].categoryType)) {
              group->items[i].onLoop = true;
              if (found[i]) group->payloads[i] = std::move(payloads[i]);
              continue;
            }
            indexOnWorker(items[i], payloads[i], group->items[i], *printKey);
          }
          return group;
        };
        if (count < kIndexGroup || digestedGroup) {
          groups.push_back(QtFuture::makeReadyFuture(indexGroup()));
        } else {
          groups.push_back(QtConcurrent::run(std::move(indexGroup)));
        }
      }
      auto desk = std::make_shared<DeskIndexBuilder>();
      qint64 slice = clock.monotonicMs();
      qsizetype row = 0;
      for (QFuture<std::shared_ptr<IndexedGroup>>& pending : groups) {
        const std::shared_ptr<IndexedGroup> indexedGroup = co_await pending;
        IndexedGroup& group = *indexedGroup;
        for (std::size_t i = 0; i < group.items.size(); ++i, ++row) {
          VaultItem& item = next.items[row];
          IndexedItem& indexed = group.items[i];
          std::exception_ptr failure = indexed.failure;
          if (indexed.onLoop) {
            // An item indexed here may be opened and rewritten: it holds its stored text itself from now on.
            if (item.encryptedPayload.isEmpty()) {
              if (std::optional<QString> text = next.sealedTexts.textOf(item.id)) {
                item.encryptedPayload = std::move(*text);
                next.sealedTexts.remove(item.id);
              }
            }
            const Json* payload = group.payloads[i].is_null() ? nullptr : &group.payloads[i];
            DeskItemDigest deskDigest;
            try {
              co_await indexItem(sources, item, row, payload, templates, next, *printKey, deskDigest);
            } catch (...) {
              failure = std::current_exception();
            }
            wipePayload(group.payloads[i]);
            desk->add(item.id, std::move(deskDigest));
          } else {
            desk->add(item.id, std::move(indexed.desk));
            if (indexed.tags) next.itemTags.insert(item.id, std::move(*indexed.tags));
            if (indexed.passkey) next.passkeyIds.insert(item.id);
            if (indexed.icon) next.chosenIcons.insert(item.id, std::move(*indexed.icon));
            if (indexed.searchText) next.searchByRow[static_cast<std::size_t>(row)] = indexed.searchText->toString();
          }
          if (failure) {
            logUnindexed(item.id, failure);
            next.itemTags.insert(item.id, QStringList{kGeneral});
            next.searchByRow[static_cast<std::size_t>(row)] = lowerCased(item.title);
          }
          if (clock.monotonicMs() - slice >= kYieldSliceMs) {
            co_await sources.yieldToLoop();
            slice = clock.monotonicMs();
          }
        }
      }
      // The sorted order and the search buffer are built on a worker too; the UI thread only installs them.
      const bool sortItems = static_cast<bool>(sources.readDigested);
      if (count < kIndexGroup) {
        completeIndex(next, sortItems);
        next.desk = desk->finish();
      } else {
        QFuture<std::shared_ptr<VaultListIndex>> completing =
            QtConcurrent::run([index = std::make_shared<VaultListIndex>(std::move(next)), sortItems, desk] {
              completeIndex(*index, sortItems);
              index->desk = desk->finish();
              return index;
            });
        const std::shared_ptr<VaultListIndex> completed = co_await completing;
        next = std::move(*completed);
      }
    }
    if (*self && (*self)->shown_ && (*self)->generation_ == generation) {
      // The loading state ends in the same change, so the screen builds its rows once.
      (*self)->loading_ = false;
      (*self)->install(std::move(next));
      installed = true;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    log::print(QStringLiteral("VaultScreen: _loadItems failed: %1").arg(errorTypeName(failure)));
    if (*self && (*self)->shown_ && (*self)->generation_ == generation) {
      (*self)->loadFailed_ = true;
      emit (*self)->changed();
    }
  }
  for (auto it = read.payloads.begin(); it != read.payloads.end(); ++it) wipePayload(it.value());
  read.payloads.clear();
  // What is left of a large read's entries goes on a worker: ten thousand of them take the UI thread milliseconds.
  // The decoded payloads of a large vault leave the heap much larger than what the list keeps: the freed pages
  // go back to the system after the entries, off the UI thread.
  auto digests = std::make_shared<QHash<QString, std::any>>();
  if (read.digests.size() >= kIndexGroup) *digests = std::move(read.digests);
  read.digests.clear();
  if (installed || !digests->isEmpty()) {
    static_cast<void>(QtConcurrent::run([digests, trim = installed]() mutable {
      digests->clear();
      if (trim) releaseFreedHeapPages();
    }));
  }
  VaultListState* state = *self;
  // Only the newest load ends the loading state: an overtaken one finishing first must not show the old list
  // as loaded.
  if (state && state->shown_ && state->generation_ == generation && state->loading_) {
    state->loading_ = false;
    emit state->changed();
  }
  if (installed && state && state->shown_ && state->onLoaded) state->onLoaded();
  log::print(QStringLiteral("VaultScreen: _loadItems completed in %1ms").arg(clock.monotonicMs() - started));
}

namespace {

// Most items share a few tag combinations: one list and one key set for each.
void shareTagLists(VaultListIndex& next) {
  QHash<QStringList, QSet<QString>> keysOfTags;
  next.itemTagKeys.clear();
  next.itemTagKeys.reserve(next.itemTags.size());
  for (auto it = next.itemTags.begin(); it != next.itemTags.end(); ++it) {
    auto shared = keysOfTags.constFind(it.value());
    if (shared == keysOfTags.constEnd()) {
      QSet<QString> keys;
      for (const QString& name : it.value()) keys.insert(VaultTagNames::keyOf(name));
      shared = keysOfTags.insert(it.value(), std::move(keys));
    } else {
      it.value() = shared.key();
    }
    next.itemTagKeys.insert(it.key(), shared.value());
  }
}

// A vault of this many items or more builds its index parts side by side on the thread pool.
constexpr qsizetype kParallelIndex = 2000;
constexpr qsizetype kBlobParts = 4;
constexpr qsizetype kSortParts = 4;

// A task of the thread pool that works on what the caller holds: waited for on every way out.
template <typename T>
struct Waited {
  QFuture<T> future;
  ~Waited() {
    if (future.isValid()) future.waitForFinished();
  }
};

// Runs part(0) … part(parts - 1) side by side, part 0 on this thread, and returns once every part is done.
template <typename Part>
void inParts(qsizetype parts, const Part& part) {
  std::vector<Waited<void>> others(static_cast<std::size_t>(parts - 1));
  for (qsizetype p = 1; p < parts; ++p) {
    others[static_cast<std::size_t>(p - 1)].future = QtConcurrent::run([&part, p] { part(p); });
  }
  part(0);
}

// The first four UTF-16 units of a text as one number that orders as the texts do, so most comparisons of a
// sort stay in one small array; texts with equal keys are compared in full. Units from the surrogates up end
// the key, filled up with the highest unit: how they order among themselves is left to the full comparison.
quint64 orderKey(const QString& text) {
  constexpr char16_t kFirstHigh = 0xD800;
  quint64 key = 0;
  bool ended = false;
  for (qsizetype i = 0; i < 4; ++i) {
    char16_t unit = i < text.size() ? text.at(i).unicode() : 0;
    if (ended || unit >= kFirstHigh) {
      ended = true;
      unit = 0xFFFF;
    }
    key = (key << 16) | unit;
  }
  return key;
}

// Sorts the rows by their lower-cased titles, stably; a large list in parts side by side, then merged.
void sortByTitle(QList<qsizetype>& order, const QStringList& lower, bool parallel) {
  std::vector<quint64> keys(static_cast<std::size_t>(lower.size()));
  for (qsizetype i = 0; i < lower.size(); ++i) keys[static_cast<std::size_t>(i)] = orderKey(lower.at(i));
  const auto byTitle = [&](qsizetype a, qsizetype b) {
    const quint64 ka = keys[static_cast<std::size_t>(a)];
    const quint64 kb = keys[static_cast<std::size_t>(b)];
    return ka != kb ? ka < kb : lower.at(a) < lower.at(b);
  };
  if (std::is_sorted(order.cbegin(), order.cend(), byTitle)) return;
  if (!parallel) {
    std::stable_sort(order.begin(), order.end(), byTitle);
    return;
  }
  // Merging neighbours keeps equal titles in their first order, as one stable sort does.
  std::vector<qsizetype> bounds;
  for (qsizetype part = 0; part <= kSortParts; ++part) bounds.push_back(order.size() * part / kSortParts);
  inParts(kSortParts, [&](qsizetype part) {
    std::stable_sort(order.begin() + bounds[part], order.begin() + bounds[part + 1], byTitle);
  });
  for (qsizetype width = 1; width < kSortParts; width *= 2) {
    for (qsizetype part = 0; part + width < kSortParts; part += 2 * width) {
      const qsizetype last = std::min(part + 2 * width, kSortParts);
      std::inplace_merge(order.begin() + bounds[part], order.begin() + bounds[part + width],
                         order.begin() + bounds[last], byTitle);
    }
  }
}

// A buffer (QString or QByteArray) of `size` units whose pages are all touched, so the copy into it takes no
// page faults.
template <typename Buffer>
Buffer touchedBuffer(qsizetype size) {
  Buffer buffer(size, Qt::Uninitialized);
  auto* data = reinterpret_cast<char*>(buffer.data());
  const qsizetype bytes = size * qsizetype(sizeof(*buffer.data()));
  adviseHugePages(data, static_cast<std::size_t>(bytes));
  constexpr qsizetype kPage = 4096;
  // Pages are taken in parts side by side; each part begins on a page of its own.
  const qsizetype pages = (bytes + kPage - 1) / kPage;
  inParts(kBlobParts, [&](qsizetype part) {
    const qsizetype to = std::min(bytes, pages * (part + 1) / kBlobParts * kPage);
    for (qsizetype at = pages * part / kBlobParts * kPage; at < to; at += kPage) data[at] = 0;
  });
  return buffer;
}

}  // namespace

void VaultListState::completeIndex(VaultListIndex& next, bool sortItems, const std::function<void()>& tagsPart,
                                   const std::function<void()>& textsPart) {
  const qsizetype count = next.items.size();
  const bool parallel = count >= kParallelIndex;
  next.searchByRow.resize(static_cast<std::size_t>(count));
  // The tasks beside this one work on `next`.
  Waited<void> sharing, rowsById;
  const auto tags = [&next, &tagsPart] {
    if (tagsPart) tagsPart();
    shareTagLists(next);
  };
  if (parallel) {
    sharing.future = QtConcurrent::run(tags);
  } else {
    tags();
  }
  if (textsPart) textsPart();
  if (next.lowerTitles.size() != count) {
    next.lowerTitles.clear();
    next.lowerTitles.reserve(count);
    for (const VaultItem& item : std::as_const(next.items)) next.lowerTitles.append(lowerCased(item.title));
  }
  const QStringList& titles = next.lowerTitles;
  const auto textOf = [&next](qsizetype row) -> const QString& {
    return next.searchByRow[static_cast<std::size_t>(row)];
  };
  // The search text begins with the lower-cased title, so the title needs no span of its own unless it does
  // not. The buffer's size does not depend on the order: a large one is made ready beside the sort.
  qsizetype blobSize = 0;
  // Texts of Latin-1 alone take one byte a unit.
  bool latin1 = true;
  for (qsizetype row = 0; row < count; ++row) {
    if (!textOf(row).startsWith(titles.at(row))) {
      blobSize += titles.at(row).size();
      latin1 = latin1 && QtPrivate::isLatin1(titles.at(row));
    }
    blobSize += textOf(row).size();
    latin1 = latin1 && QtPrivate::isLatin1(textOf(row));
  }
  Waited<QString> blobReady;
  Waited<QByteArray> bytesReady;
  if (parallel && latin1) {
    bytesReady.future = QtConcurrent::run(touchedBuffer<QByteArray>, blobSize);
  } else if (parallel) {
    blobReady.future = QtConcurrent::run(touchedBuffer<QString>, blobSize);
  }

  next.titleOrder.resize(count);
  for (qsizetype i = 0; i < count; ++i) next.titleOrder[i] = i;
  sortByTitle(next.titleOrder, next.lowerTitles, parallel);
  // A digested read gives the items as read: they are put in title order here, as the full read sorts them,
  // so items() lists them in the order the list shows them.
  const bool reordered = sortItems && std::any_of(next.titleOrder.cbegin(), next.titleOrder.cend(),
                                                  [i = qsizetype(0)](qsizetype row) mutable { return row != i++; });
  if (reordered) {
    // In place, cycle by cycle: the entries move, and no second list of ten thousand is made for them.
    std::vector<bool> placed(static_cast<std::size_t>(count), false);
    for (qsizetype start = 0; start < count; ++start) {
      if (placed[static_cast<std::size_t>(start)] || next.titleOrder[start] == start) continue;
      VaultItem item = std::move(next.items[start]);
      QString lowered = std::move(next.lowerTitles[start]);
      QString text = std::move(next.searchByRow[static_cast<std::size_t>(start)]);
      qsizetype at = start;
      for (;;) {
        placed[static_cast<std::size_t>(at)] = true;
        const qsizetype from = next.titleOrder[at];
        if (from == start) {
          next.items[at] = std::move(item);
          next.lowerTitles[at] = std::move(lowered);
          next.searchByRow[static_cast<std::size_t>(at)] = std::move(text);
          break;
        }
        next.items[at] = std::move(next.items[from]);
        next.lowerTitles[at] = std::move(next.lowerTitles[from]);
        next.searchByRow[static_cast<std::size_t>(at)] = std::move(next.searchByRow[static_cast<std::size_t>(from)]);
        at = from;
      }
    }
    for (qsizetype i = 0; i < count; ++i) next.titleOrder[i] = i;
  }
  const auto fillRowOfId = [&next, count] {
    next.rowOfId.clear();
    next.rowOfId.reserve(count);
    for (qsizetype row = 0; row < count; ++row) next.rowOfId.insert(next.items.at(row).id, row);
  };
  if (parallel) {
    rowsById.future = QtConcurrent::run(fillRowOfId);
  } else {
    fillRowOfId();
  }
  // Where every text goes first, then the texts themselves, in parts side by side.
  next.searchSpans.clear();
  next.searchSpans.reserve(static_cast<std::size_t>(count));
  next.firstSpanOfRow.assign(static_cast<std::size_t>(count), 0);
  // For each span, the text it takes: the row's title or its search text.
  std::vector<const QString*> spanTexts;
  spanTexts.reserve(static_cast<std::size_t>(count));
  qsizetype spanAt = 0;
  auto addSpan = [&](const QString& text, qsizetype row) {
    next.searchSpans.push_back({spanAt, spanAt + text.size(), row});
    spanTexts.push_back(&text);
    spanAt += text.size();
  };
  for (const qsizetype row : std::as_const(next.titleOrder)) {
    next.firstSpanOfRow[static_cast<std::size_t>(row)] = static_cast<qsizetype>(next.searchSpans.size());
    if (!textOf(row).startsWith(titles.at(row))) addSpan(titles.at(row), row);
    addSpan(textOf(row), row);
  }
  next.searchInBytes = latin1;
  next.searchBlob = QString();
  next.searchBytes = QByteArray();
  char16_t* blob = nullptr;
  char* bytes = nullptr;
  if (latin1) {
    next.searchBytes = parallel ? bytesReady.future.takeResult() : QByteArray(blobSize, Qt::Uninitialized);
    bytes = next.searchBytes.data();
  } else {
    next.searchBlob = parallel ? blobReady.future.takeResult() : QString(blobSize, Qt::Uninitialized);
    blob = reinterpret_cast<char16_t*>(next.searchBlob.data());
  }
  const auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t s = from; s < to; ++s) {
      const QString& text = *spanTexts[s];
      const auto* units = reinterpret_cast<const char16_t*>(text.constData());
      if (bytes) {
        std::transform(units, units + text.size(), bytes + next.searchSpans[s].begin,
                       [](char16_t unit) { return static_cast<char>(unit); });
      } else {
        std::copy_n(units, text.size(), blob + next.searchSpans[s].begin);
      }
    }
  };
  const std::size_t spans = next.searchSpans.size();
  if (parallel) {
    inParts(kBlobParts, [&](qsizetype part) { fill(spans * part / kBlobParts, spans * (part + 1) / kBlobParts); });
  } else {
    fill(0, spans);
  }
  // The blob holds the texts now; a second copy of each would only take room. Ten thousand of them are freed
  // beside the install. The lower-cased titles served the sort; they may be views of a read's texts, which go
  // after the build.
  // Each search text is wiped where it is its own buffer; a view into a read's block is wiped with the block.
  if (parallel) {
    static_cast<void>(QtConcurrent::run([texts = std::move(next.searchByRow), titles = std::move(next.lowerTitles)]() mutable {
      for (QString& text : texts) wipe(text);
      texts.clear();
      titles.clear();
    }));
  }
  for (QString& text : next.searchByRow) wipe(text);
  next.searchByRow = std::vector<QString>();
  next.lowerTitles = QStringList();
}

void VaultListState::install(VaultListIndex next) {
  wipeSearchBuffers(index_);
  index_ = std::move(next);
  selectedIds.removeIf([this](const QString& id) { return !index_.rowOfId.contains(id); });
  loadFailed_ = false;
  catalog_.reset();
  ++installedLoads_;
  emit changed();

  if (tagFilter_) {
    const QStringList selected = tagFilter_->state();
    QSet<QString> used;
    for (const QSet<QString>& keys : std::as_const(index_.itemTagKeys)) used.unite(keys);
    QStringList kept;
    for (const QString& key : selected) {
      if (used.contains(key)) kept.append(key);
    }
    if (kept.size() != selected.size()) tagFilter_->set(kept);
  }
}

QStringList VaultListState::tagsOf(const QString& id) const {
  const auto it = index_.itemTags.constFind(id);
  if (it == index_.itemTags.constEnd() || it->isEmpty()) return QStringList{kGeneral};
  return *it;
}

const VaultTagCatalog& VaultListState::tagCatalog(const QList<VaultTagDefinition>& definitions) {
  if (catalog_ && definitions == catalogDefinitions_) return *catalog_;
  QList<QStringList> all;
  all.reserve(index_.items.size());
  // The list is shared with the screen's model: read without a copy.
  for (const VaultItem& item : std::as_const(index_.items)) all.append(index_.itemTags.value(item.id));
  catalog_.emplace(VaultTagCatalog::build(definitions, all));
  catalogDefinitions_ = definitions;
  return *catalog_;
}

QString VaultListState::searchTextOf(const QString& id) const {
  const auto row = index_.rowOfId.constFind(id);
  if (row == index_.rowOfId.constEnd()) return QString();
  // The row's last span is its search text.
  std::size_t s = static_cast<std::size_t>(index_.firstSpanOfRow[static_cast<std::size_t>(*row)]);
  while (s + 1 < index_.searchSpans.size() && index_.searchSpans[s + 1].row == *row) ++s;
  const VaultListIndex::SearchSpan& span = index_.searchSpans[s];
  if (index_.searchInBytes) return QString::fromLatin1(index_.searchBytes.constData() + span.begin, span.end - span.begin);
  return index_.searchBlob.mid(span.begin, span.end - span.begin);
}

bool VaultListState::matchesSearch(const VaultItem& item, const QString& query) const {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  if (item.title.toLower().contains(q)) return true;
  const auto row = index_.rowOfId.constFind(item.id);
  if (row == index_.rowOfId.constEnd()) return false;
  // A blob of Latin-1 alone holds no text with a unit above it.
  if (index_.searchInBytes && !QtPrivate::isLatin1(q)) return false;
  const QByteArray needle = index_.searchInBytes ? q.toLatin1() : QByteArray();
  const std::string_view bytes(index_.searchBytes.constData(), std::size_t(index_.searchBytes.size()));
  const QStringView blob(index_.searchBlob);
  for (std::size_t s = static_cast<std::size_t>(index_.firstSpanOfRow[static_cast<std::size_t>(*row)]);
       s < index_.searchSpans.size() && index_.searchSpans[s].row == *row; ++s) {
    const VaultListIndex::SearchSpan& span = index_.searchSpans[s];
    const std::size_t begin = std::size_t(span.begin);
    const std::size_t size = std::size_t(span.end - span.begin);
    if (index_.searchInBytes ? bytes.substr(begin, size).find(std::string_view(needle.constData(), std::size_t(needle.size()))) != std::string_view::npos
                             : blob.sliced(span.begin, span.end - span.begin).contains(q)) {
      return true;
    }
  }
  return false;
}

QList<qsizetype> VaultListState::matchingRowsByTitle(QStringView q) const {
  QList<qsizetype> rows;
  if (index_.searchInBytes && !QtPrivate::isLatin1(q)) return rows;
  const QByteArray needle = index_.searchInBytes ? q.toLatin1() : QByteArray();
  const QStringView blob(index_.searchBlob);
  const std::vector<VaultListIndex::SearchSpan>& spans = index_.searchSpans;
  std::size_t s = 0;
  qsizetype from = 0;
  while (s < spans.size()) {
    const qsizetype at = index_.searchInBytes ? findFrom(QByteArrayView(index_.searchBytes), QByteArrayView(needle), from)
                                              : findFrom(blob, q, from);
    if (at < 0) break;
    while (spans[s].end <= at) ++s;
    if (at + q.size() <= spans[s].end) {
      const qsizetype row = spans[s].row;
      rows.append(row);
      while (s < spans.size() && spans[s].row == row) ++s;
    } else {
      // Every later start inside this span runs past its end as well.
      ++s;
    }
    if (s < spans.size()) from = spans[s].begin;
  }
  return rows;
}

QList<qsizetype> VaultListState::searchedRows(const QString& query) const {
  const QString q = query.trimmed().toLower();
  const qsizetype n = index_.items.size();
  QList<qsizetype> rows;
  if (q.isEmpty()) {
    rows.resize(n);
    for (qsizetype i = 0; i < n; ++i) rows[i] = i;
    return rows;
  }
  std::vector<bool> matched(static_cast<std::size_t>(n), false);
  for (const qsizetype row : matchingRowsByTitle(q)) matched[static_cast<std::size_t>(row)] = true;
  for (qsizetype i = 0; i < n; ++i) {
    if (matched[static_cast<std::size_t>(i)]) rows.append(i);
  }
  return rows;
}

QList<qsizetype> VaultListState::visibleRows(const QString& query, const QSet<QString>& selectedTags,
                                             const QString& sortKey) const {
  const QString q = query.trimmed().toLower();
  QList<qsizetype> rows = q.isEmpty() ? index_.titleOrder : matchingRowsByTitle(q);
  if (sortKey != QLatin1String("title_asc")) std::reverse(rows.begin(), rows.end());
  if (selectedTags.isEmpty()) return rows;
  const auto carriesAll = [&](qsizetype row) {
    const auto it = index_.itemTagKeys.constFind(index_.items.at(row).id);
    if (it == index_.itemTagKeys.constEnd()) return false;
    for (const QString& key : selectedTags) {
      if (!it->contains(key)) return false;
    }
    return true;
  };
  rows.removeIf([&](qsizetype row) { return !carriesAll(row); });
  return rows;
}

}  // namespace kv
