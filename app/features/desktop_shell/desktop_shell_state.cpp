/*
 * Holds what the wide layout shows and turns user steps into changes of that state, announced
 * through the changed signal. Steps that would abandon an open edit pass the leave guard before
 * touching the view and hand themselves over as the retry. Reading goes through a pipeline: the
 * search and view give base rows, the tag filter narrows them, and a cached sort order arranges
 * them. Rows are positions in the host's current item list, so caches are tied to its revision.
 * Index runs and breach scans are coroutines that check, after waiting, whether their result may
 * still be stored.
 */
#include "app/features/desktop_shell/desktop_shell_state.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <algorithm>

#include "app/state/vault_filter_state.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/async/uncaught_errors.h"

namespace kv {

std::function<bool()> deskVaultUnlocked = [] { return CryptoService::isUnlocked(); };

namespace {

// An empty function counts as unlocked, so clearing the hook switches the test off.
bool unlockedNow() { return !deskVaultUnlocked || deskVaultUnlocked(); }

int compareText(const QString& a, const QString& b) {
  // UTF-16 code units, as the list compares.
  return QString::compare(a, b, Qt::CaseSensitive);
}

}  // namespace

DeskShellState::DeskShellState(VaultDesktopHost& host, DeskShellEnv env, QObject* parent)
    : QObject(parent), host_(host), env_(std::move(env)) {
  // Changes made to the shared filter elsewhere surface through the same signal. Without a shared
  // filter nothing notifies here, so the callers of _setTags emit changed themselves.
  if (env_.tagFilter) env_.tagFilter->listen(this, [this] { emit changed(); });
}

// The guard's coroutine owns its own copy of the pointer, so it reads this flag to learn that the
// state is gone; the index and scan runs hold weak pointers and test for expiry.
DeskShellState::~DeskShellState() { *alive_ = false; }

QStringList DeskShellState::selectedTags() const { return env_.tagFilter ? env_.tagFilter->state() : ownTags_; }

void DeskShellState::_setTags(QStringList keys) {
  if (env_.tagFilter) {
    env_.tagFilter->set(std::move(keys));
  } else {
    ownTags_ = std::move(keys);
  }
}

// True is returned only when no edit is open, and the caller then goes on at once. False means the
// caller must stop: the step is refused, waits for a save, or waits for the answer. Because retry
// repeats the whole operation, it goes through the guard again and sees the state as it is then,
// not as it was when first asked.
bool DeskShellState::_canLeavePane(std::function<void()> retry, std::function<void()> refused) {
  if (editing) {
    if (!confirmDiscard) {
      if (refused) refused();
      return false;
    }
    // A running save is not offered for discarding: once it stored the item the edit is over and the step
    // follows without a question; a save that failed leaves the edit open, and the step asks then.
    if (paneController.saving()) {
      // The refused callback is dropped here: waiting is not a refusal, and the retry will ask for
      // itself if the edit survives the save.
      _afterSave(std::move(retry));
      return false;
    }
    std::shared_ptr<bool> alive = alive_;
    std::function<QCoro::Task<bool>()> ask = confirmDiscard;
    // The lambda captures nothing and takes everything as parameters, because parameters are kept
    // in the coroutine frame while captures would live in the temporary closure, which ends with
    // this statement.
    startDetached([](DeskShellState* self, std::shared_ptr<bool> alive, std::function<QCoro::Task<bool>()> ask,
                     std::function<void()> retry, std::function<void()> refused) -> QCoro::Task<> {
      const bool discard = co_await ask();
      // The flag is tested before self is used; after destruction only the refused callback runs.
      if (!*alive || !discard) {
        if (refused) refused();
        co_return;
      }
      // A save started meanwhile decides first; the step then asks again if the edit is still open.
      if (self->editing && self->paneController.saving()) {
        self->_afterSave(std::move(retry));
        co_return;
      }
      // An edit that ended meanwhile has nothing left to discard; the step asked for still follows.
      if (self->editing) {
        // The edit must be gone from the state before retry runs. With editing still true, the
        // repeated operation would meet the guard again and ask a second time.
        self->paneController.discard();
        self->editing = false;
        self->createRequest.reset();
        self->editDraft.reset();
        emit self->changed();
      }
      if (retry) retry();
    }(this, alive, std::move(ask), std::move(retry), std::move(refused)));
    return false;
  }
  // With no edit open, a pending request has nothing typed into it, so it is dropped without a
  // question.
  if (createRequest) {
    createRequest.reset();
    emit changed();
  }
  return true;
}

// Turns the guard's callbacks into one awaited answer. The first call of settle stores the answer
// and finishes the promise; the coroutine then reads it, taking a missing answer as false.
QCoro::Task<bool> DeskShellState::_leavePane() {
  auto answer = std::make_shared<std::optional<bool>>();
  // The future outlives the block below on purpose: the local owners of the promise go at its end,
  // leaving only copies inside pending callbacks.
  QFuture<void> done;
  {
    // Only the guard's pending steps hold the promise: steps dropped unanswered (the shell gone) end the wait
    // as a refusal.
    auto settled = std::make_shared<QPromise<void>>();
    settled->start();
    done = settled->future();
    auto settle = [answer, settled](bool leave) {
      // Only the first answer counts, so the promise is finished once even if both callbacks
      // should run.
      if (*answer) return;
      *answer = leave;
      settled->finish();
    };
    auto ask = std::make_shared<std::function<void()>>();
    // The stored function refers to itself weakly, since a strong reference would make it own
    // itself and keep the promise alive forever. While a retry is pending, the strong copy in its
    // callback keeps the function alive.
    QPointer<DeskShellState> self(this);
    // A save that was running, or a discard, runs the guard again: an edit still open asks once more.
    *ask = [self, settle, weakAsk = std::weak_ptr<std::function<void()>>(ask)] {
      std::shared_ptr<std::function<void()>> again = weakAsk.lock();
      if (!self || !again) return settle(false);
      if (self->_canLeavePane([again] { (*again)(); }, [settle] { settle(false); })) settle(true);
    };
    (*ask)();
  }
  co_await done;
  co_return answer->value_or(false);
}

void DeskShellState::_afterSave(std::function<void()> step) {
  if (!step) return;
  QPointer<DeskShellState> self(this);
  // After the pane's own handling of the closed editor, which it defers by one turn.
  paneController.afterSave([self, step = std::move(step)] {
    // The state is the timer's context, so a pending step is dropped with it. The step itself
    // usually captures a bare this, which is why self is tested once more before the call.
    QTimer::singleShot(0, self.data(), [self, step] {
      if (self) step();
    });
  });
}

// Each request gets a new serial, so a late close of an earlier one is told apart. With request 1
// replaced by request 2, _onCreateClosed(1, ...) finds serial 2 and changes nothing.
void DeskShellState::_openCreate(std::optional<DeskNewSeed> seed) {
  if (!_canLeavePane([this, seed] { _openCreate(seed); })) return;
  createRequest = DeskCreateRequest{++createSerial, std::nullopt, std::move(seed)};
  mode = DeskMode::vault;
  settingsOpen = false;
  trashOpen = false;
  if (tableLayout) drawerOpen = true;
  emit changed();
}

void DeskShellState::_onCreateClosed(int serial, std::optional<VaultItem> saved) {
  if (!createRequest || createRequest->serial != serial) return;
  createRequest.reset();
  editing = false;
  // A saved item becomes both the selection and the pending selection, so _keepSelectionCurrent
  // does not drop it before the list contains it. Without a saved item the drawer has nothing new
  // to show and closes.
  if (saved) {
    selectedId = saved->id;
    pendingSelectionId = saved->id;
  } else {
    drawerOpen = false;
  }
  emit changed();
}

void DeskShellState::_setMode(DeskMode next) {
  // Choosing the current mode still counts as a step while settings or the trash are open, because
  // it has to close them. Otherwise it returns before the guard and asks nothing.
  if (next == mode && !settingsOpen && !trashOpen) return;
  if (!_canLeavePane([this, next] { _setMode(next); })) return;
  mode = next;
  settingsOpen = false;
  trashOpen = false;
  emit changed();
}

void DeskShellState::_setTableLayout(bool on) {
  // The comparison comes first, so setting the layout already in use never raises the discard
  // question. The retry tests it again, as the layout may have changed during the wait.
  if (on == tableLayout || !_canLeavePane([this, on] { _setTableLayout(on); })) return;
  tableLayout = on;
  drawerOpen = false;
  bulkIds.clear();
  emit changed();
}

void DeskShellState::_toggleSidebar(bool visibleNow) {
  // The caller passes what is on screen because an unset override depends on the window width.
  // After the first toggle the choice holds at any width.
  sidebarOverride = !visibleNow;
  emit changed();
}

void DeskShellState::_openTrash() {
  // The two overlays close whatever the guard says, which is why the refused path emits changed as
  // well.
  paletteOpen = false;
  quickAccessOpen = false;
  if (!_canLeavePane([this] { _openTrash(); })) {
    emit changed();
    return;
  }
  mode = DeskMode::vault;
  settingsOpen = false;
  trashOpen = true;
  bulkIds.clear();
  emit changed();
}

void DeskShellState::_closeSettings() {
  if (!settingsOpen) return;
  settingsOpen = false;
  emit changed();
}

void DeskShellState::_openSettings() {
  if (settingsOpen) {
    settingsOpen = false;
    emit changed();
    return;
  }
  // The retry tests settingsOpen because this method toggles: if settings were opened while the
  // question was up, a plain repeat would close them again.
  if (!_canLeavePane([this] {
        if (!settingsOpen) _openSettings();
      })) {
    return;
  }
  settingsOpen = true;
  settingsBuilt = true;
  emit changed();
}

void DeskShellState::_showSettings(std::function<void()> then) {
  if (!_canLeavePane([this, then] { _showSettings(then); })) return;
  paletteOpen = false;
  settingsOpen = true;
  settingsBuilt = true;
  emit changed();
  // The follow-up runs after the signal, when listeners have been told that the settings area is
  // open.
  if (then) then();
}

bool DeskShellState::sidebarVisible(int windowWidth) const {
  // Without an override the sidebar shows from 1040 upwards: 1040 gives true, 1039 gives false.
  return sidebarOverride.value_or(windowWidth >= 1040);
}

// ---- pipeline ----

QList<qsizetype> DeskShellState::_baseRows() const {
  const QList<VaultItem>& items = host_.items();
  QList<qsizetype> rows = host_.searchedRows(query.trimmed());
  if (view.isAll()) return rows;
  QSet<QString> healthIds;
  if (view.healthFilter) healthIds = health_.idsFor(*view.healthFilter);
  QList<qsizetype> kept;
  kept.reserve(rows.size());
  for (const qsizetype row : rows) {
    const VaultItem& item = items.at(row);
    // A type key decides alone when it is set; otherwise the item must be in the health set. The
    // ids for that set are fetched once before the loop.
    if (view.typeKey ? deskTypeKeyOf(item) == *view.typeKey : healthIds.contains(item.id)) kept.append(row);
  }
  return kept;
}

QList<VaultItem> DeskShellState::_baseItems() const {
  const QList<VaultItem>& items = host_.items();
  const QList<qsizetype> rows = _baseRows();
  QList<VaultItem> out;
  out.reserve(rows.size());
  for (const qsizetype row : rows) out.append(items.at(row));
  return out;
}

// Counts from item ids and the host's tag sets; _facetsOfRows does the same job from the cached
// tag numbers.
TagFacets DeskShellState::_facets(const QList<VaultItem>& items) const {
  QStringList ids;
  ids.reserve(items.size());
  for (const VaultItem& item : items) ids.append(item.id);
  const QStringList tags = selectedTags();
  return TagFacets::compute(ids, host_.tagKeys(), QSet<QString>(tags.begin(), tags.end()));
}

// The table has one more offset than there are rows, hence the added 1. The size is compared
// besides the revision so that a row never indexes past the offsets.
bool DeskShellState::_tagRowsCurrent() const {
  return tagRows_.valid && tagRows_.revision == host_.itemsRevision() &&
         tagRows_.offsets.size() == std::size_t(host_.items().size()) + 1;
}

// Only the username and strength orders read facts_, so a finished index run makes those stale,
// while an order by name or last change stays usable.
bool DeskShellState::_sortCurrent() const {
  return sort_.valid && sort_.revision == host_.itemsRevision() && sort_.key == sortKey &&
         sort_.ascending == sortAscending &&
         (sortKey == DeskSortKey::name || sortKey == DeskSortKey::changed || sort_.factsGeneration == factsGeneration_) &&
         std::size_t(host_.items().size()) == sort_.rows.size();
}

// At most one table is built per call, so a caller can spread the work over several turns by
// calling until it gets false.
bool DeskShellState::_prepareNext() const {
  if (!_tagRowsCurrent()) {
    _tagRows();
    return true;
  }
  if (!_sortCurrent()) {
    _sortedRows();
    return true;
  }
  return false;
}

// Three items tagged {a}, {} and {b} give offsets 0, 1, 1, 2 and tags 0, 1: the untagged row has
// an empty range. The returned reference is to the cache and its content changes with the next
// rebuild.
const DeskShellState::TagRows& DeskShellState::_tagRows() const {
  if (_tagRowsCurrent()) return tagRows_;
  const std::uint64_t revision = host_.itemsRevision();
  const QList<VaultItem>& items = host_.items();
  TagRows index;
  index.revision = revision;
  index.valid = true;
  index.offsets.reserve(std::size_t(items.size()) + 1);
  index.offsets.push_back(0);
  const QHash<QString, QSet<QString>>& keys = host_.tagKeys();
  for (const VaultItem& item : items) {
    const auto found = keys.constFind(item.id);
    if (found != keys.constEnd()) {
      for (const QString& key : *found) {
        auto at = index.keyIndex.constFind(key);
        if (at == index.keyIndex.constEnd()) {
          // The new number is the size of keys before the append, so keys.at(number) gives the key
          // back.
          at = index.keyIndex.insert(key, int(index.keys.size()));
          index.keys.append(key);
        }
        index.tags.push_back(*at);
      }
    }
    // This also runs for an item without tags; skipping it would shift the ranges of the rows
    // after it.
    index.offsets.push_back(int(index.tags.size()));
  }
  tagRows_ = std::move(index);
  return tagRows_;
}

// An empty vector and an empty optional mean opposites: no tag selected lets every row through, an
// unknown tag lets none through. Repeated keys are stored once.
std::optional<std::vector<int>> DeskShellState::_selectedTagNumbers(const TagRows& index) const {
  std::vector<int> wanted;
  for (const QString& key : selectedTags()) {
    const auto at = index.keyIndex.constFind(key);
    if (at == index.keyIndex.constEnd()) return std::nullopt;
    if (std::find(wanted.begin(), wanted.end(), *at) == wanted.end()) wanted.push_back(*at);
  }
  return wanted;
}

// The row must carry all wanted tags, and an empty list is met by any row. The row must lie within
// the list the index was built from.
bool DeskShellState::_rowCarries(const TagRows& index, qsizetype row, const std::vector<int>& wanted) {
  const auto begin = index.tags.begin() + index.offsets[std::size_t(row)];
  const auto end = index.tags.begin() + index.offsets[std::size_t(row) + 1];
  for (const int tag : wanted) {
    if (std::find(begin, end, tag) == end) return false;
  }
  return true;
}

// Only rows carrying all selected tags are counted, so a tag's number says how many items remain
// if it is added. With rows {a, b}, {a}, {b} and a selected, matching is 2, a counts 2 and b
// counts 1.
TagFacets DeskShellState::_facetsOfRows(const QList<qsizetype>& rows) const {
  const TagRows& index = _tagRows();
  const QStringList tags = selectedTags();
  QSet<QString> selected(tags.begin(), tags.end());
  const std::optional<std::vector<int>> wanted = _selectedTagNumbers(index);
  qsizetype matching = 0;
  std::vector<int> counts(std::size_t(index.keys.size()), 0);
  if (wanted) {
    for (const qsizetype row : rows) {
      if (!_rowCarries(index, row, *wanted)) continue;
      ++matching;
      for (int i = index.offsets[std::size_t(row)]; i < index.offsets[std::size_t(row) + 1]; ++i) {
        ++counts[std::size_t(index.tags[std::size_t(i)])];
      }
    }
  }
  QHash<QString, int> byKey;
  for (qsizetype k = 0; k < index.keys.size(); ++k) {
    // Tags on no matching row are left out of the result instead of being passed on with zero.
    if (counts[std::size_t(k)] > 0) byKey.insert(index.keys.at(k), counts[std::size_t(k)]);
  }
  return TagFacets::fromCounts(matching, std::move(byKey), std::move(selected));
}

// Sorts row numbers, not items, and returns the cache, whose content holds until the next rebuild.
// Titles and user names are lowered once up front so the comparisons need not do it each time.
const std::vector<qsizetype>& DeskShellState::_sortedRows() const {
  if (_sortCurrent()) return sort_.rows;
  const std::uint64_t revision = host_.itemsRevision();
  const QList<VaultItem>& items = host_.items();
  const qsizetype n = items.size();
  QStringList titles;
  titles.reserve(n);
  for (const VaultItem& item : items) titles.append(item.title.toLower());
  QStringList users;
  if (sortKey == DeskSortKey::username) {
    users.reserve(n);
    // An item without facts yet gets a default entry here and for strength, so sorting works
    // before the first index run.
    for (const VaultItem& item : items) users.append(facts_.value(item.id).username.toLower());
  }
  std::vector<qsizetype> rows(static_cast<std::size_t>(n));
  for (qsizetype i = 0; i < n; ++i) rows[std::size_t(i)] = i;
  auto primary = [&](qsizetype a, qsizetype b) -> int {
    switch (sortKey) {
      case DeskSortKey::name:
        return compareText(titles.at(a), titles.at(b));
      case DeskSortKey::username:
        return compareText(users.at(a), users.at(b));
      case DeskSortKey::strength: {
        const int sa = facts_.value(items.at(a).id).strength;
        const int sb = facts_.value(items.at(b).id).strength;
        return sa < sb ? -1 : (sa > sb ? 1 : 0);
      }
      case DeskSortKey::changed: {
        const std::int64_t ua = items.at(a).updatedAt;
        const std::int64_t ub = items.at(b).updatedAt;
        return ua < ub ? -1 : (ua > ub ? 1 : 0);
      }
    }
    return 0;
  };
  std::sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) {
    int c = primary(a, b);
    // Only the chosen key is reversed. With strength descending, two items of strength 3 titled
    // "alpha" and "beta" still come as alpha, beta.
    if (!sortAscending) c = -c;
    if (c != 0) return c < 0;
    c = compareText(titles.at(a), titles.at(b));
    if (c != 0) return c < 0;
    // Equal items keep one order by id, so rows do not jump between rebuilds.
    return compareText(items.at(a).id, items.at(b).id) < 0;
  });
  sort_ = {revision, sortKey, sortAscending, factsGeneration_, std::move(rows), true};
  return sort_.rows;
}

// Filtering and sorting meet here: wanted rows are marked by number, then the sorted rows are
// walked and the marked ones kept. Base rows 0 and 2 with sort order 2, 1, 0 give 2, 0. A changed
// query or tag thus needs no new sort. Passed base rows must belong to the current list.
QList<qsizetype> DeskShellState::_visibleRows(const QList<qsizetype>* baseRows) const {
  const QList<VaultItem>& items = host_.items();
  std::vector<bool> shown(static_cast<std::size_t>(items.size()), false);
  // Holds the rows computed here, so the pointer stays valid to the end of the method.
  std::optional<QList<qsizetype>> own;
  if (!baseRows) baseRows = &own.emplace(_baseRows());
  if (selectedTags().isEmpty()) {
    // No tag filter: the base rows are the visible rows.
    for (const qsizetype row : *baseRows) shown[std::size_t(row)] = true;
  } else {
    const TagRows& index = _tagRows();
    const std::optional<std::vector<int>> wanted = _selectedTagNumbers(index);
    if (wanted) {
      for (const qsizetype row : *baseRows) {
        if (_rowCarries(index, row, *wanted)) shown[std::size_t(row)] = true;
      }
    }
  }
  QList<qsizetype> out;
  out.reserve(baseRows->size());
  for (const qsizetype row : _sortedRows()) {
    if (shown[std::size_t(row)]) out.append(row);
  }
  return out;
}

QList<VaultItem> DeskShellState::_visibleItems() const {
  const QList<VaultItem>& items = host_.items();
  QList<VaultItem> out;
  for (const qsizetype row : _visibleRows()) out.append(items.at(row));
  return out;
}

// A health view is named by its section alone. A type view adds the selected tags, as in "Label ·
// a + b", and with neither the tags stand alone or the title for all items is used.
QString DeskShellState::_viewTitle(const AppLocalizations& t, const DeskTags& tags) const {
  QStringList labels;
  for (const QString& key : selectedTags()) labels.append(tags.labelOf(key));
  const QString tagText = labels.join(QStringLiteral(" + "));
  if (view.healthFilter) {
    switch (*view.healthFilter) {
      case DeskHealthFilter::weak:
        return t.vaultHealthWeakSection();
      case DeskHealthFilter::reused:
        return t.vaultHealthReusedSection();
      case DeskHealthFilter::breached:
        return t.deskBreachedTitle();
      case DeskHealthFilter::old:
        return t.vaultHealthOldSection();
    }
  }
  if (view.typeKey) {
    const QString label = deskTypeLabel(*view.typeKey, t);
    return tagText.isEmpty() ? label : label + QStringLiteral(" · ") + tagText;
  }
  return tagText.isEmpty() ? t.allItems() : tagText;
}

void DeskShellState::_setView(DeskView next) {
  if (!_canLeavePane([this, next] { _setView(next); })) return;
  // Only the view of all items clears the tags; under a type or health view they stay and narrow
  // it further.
  if (next.isAll()) _setTags({});
  view = std::move(next);
  mode = DeskMode::vault;
  settingsOpen = false;
  trashOpen = false;
  bulkIds.clear();
  emit changed();
}

void DeskShellState::_showHealth(DeskHealthFilter filter) { _setView(DeskView{std::nullopt, filter}); }

void DeskShellState::_toggleTag(const QString& key) {
  if (!_canLeavePane([this, key] { _toggleTag(key); })) return;
  QStringList tags = selectedTags();
  if (tags.contains(key)) {
    tags.removeAll(key);
  } else {
    tags.append(key);
  }
  mode = DeskMode::vault;
  settingsOpen = false;
  trashOpen = false;
  // Checks are dropped because the set of visible rows is about to change and a checked item could
  // end up hidden.
  bulkIds.clear();
  // The tags are set last, so the other fields are already in place when the shared filter
  // notifies.
  _setTags(std::move(tags));
  emit changed();
}

// There is no guard here: a search changes the list but leaves the open edit alone.
void DeskShellState::_setQuery(const QString& text) {
  query = text;
  bulkIds.clear();
  emit changed();
}

void DeskShellState::_setSort(DeskSortKey key) {
  if (key == sortKey) {
    sortAscending = !sortAscending;
  } else {
    sortKey = key;
    // A newly chosen text column starts ascending; strength and last change start descending, with
    // the highest value or latest change first. Choosing the same column again reverses it.
    sortAscending = key == DeskSortKey::name || key == DeskSortKey::username;
  }
  emit changed();
}

void DeskShellState::_toggleListSort() {
  if (sortKey == DeskSortKey::changed) {
    sortKey = DeskSortKey::name;
    sortAscending = true;
  } else {
    sortKey = DeskSortKey::changed;
    sortAscending = false;
  }
  emit changed();
}

void DeskShellState::_reveal(const QString& id) {
  if (!_canLeavePane([this, id] { _reveal(id); })) return;
  // Visibility is judged with the present view, query and tags, before any of them is reset, so an
  // item already in the list keeps the user's filters.
  bool visible = false;
  const QList<VaultItem>& items = host_.items();
  for (qsizetype row : _visibleRows()) {
    if (items.at(row).id == id) {
      visible = true;
      break;
    }
  }
  mode = DeskMode::vault;
  settingsOpen = false;
  trashOpen = false;
  if (!visible) {
    _setTags({});
    view = DeskView{};
    query.clear();
    bulkIds.clear();
    if (clearSearchField) clearSearchField();
  }
  selectedId = id;
  pendingSelectionId.reset();
  if (tableLayout) drawerOpen = true;
  emit changed();
}

void DeskShellState::_select(const QString& id) {
  // Selecting the current item again needs no guard, as the edit in the pane is not left. In the
  // table it only reopens a closed drawer.
  if (selectedId == id) {
    if (tableLayout && !drawerOpen) {
      drawerOpen = true;
      emit changed();
    }
    return;
  }
  if (!_canLeavePane([this, id] { _select(id); })) return;
  selectedId = id;
  pendingSelectionId.reset();
  if (tableLayout) drawerOpen = true;
  emit changed();
}

// Clears a selection that a filter or removal took out of the list, but leaves an open edit and
// the table layout alone. It emits nothing, so a caller that shows the selection must read it
// afterwards.
void DeskShellState::_keepSelectionCurrent(const QList<qsizetype>& visibleRows) {
  if (tableLayout || editing || !selectedId) return;
  const QList<VaultItem>& items = host_.items();
  for (const qsizetype row : visibleRows) {
    if (items.at(row).id == *selectedId) {
      pendingSelectionId.reset();
      return;
    }
  }
  // A new item the list does not hold yet stays selected.
  if (pendingSelectionId == selectedId) return;
  selectedId.reset();
}

// ---- health index ----

bool DeskShellState::_stillWanted() const { return unlockedNow(); }

void DeskShellState::_maybeReindex() {
  if (host_.isLoading()) return;
  const std::uint64_t revision = host_.itemsRevision();
  if (indexedRevision_ == revision) return;
  // The revision is noted when the run is scheduled, not when it ends, so repeated calls for the
  // same list start nothing. The higher run number makes an older run still under way discard its
  // result.
  indexedRevision_ = revision;
  const int run = ++indexRevision_;
  QList<VaultItem> items = host_.items();
  std::weak_ptr<bool> alive = alive_;
  auto start = [this, alive, items = std::move(items), run]() mutable {
    // Posted work may run after the state is gone, so this test comes before the first use of
    // this.
    if (alive.expired()) return;
    startDetached(_runIndex(std::move(items), run));
  };
  if (env_.post) {
    env_.post(std::move(start));
  } else {
    start();
  }
}

QHash<QString, DeskBreachRecord> DeskShellState::_unchangedOnly(const QHash<QString, DeskBreachRecord>& records,
                                                                const QList<VaultItem>& items) const {
  // Before any scan found something there is nothing to keep, and no reason to index every item.
  if (records.isEmpty()) return {};
  QHash<QString, std::int64_t> updated;
  updated.reserve(items.size());
  for (const VaultItem& item : items) updated.insert(item.id, item.updatedAt);
  QHash<QString, DeskBreachRecord> kept;
  for (auto it = records.cbegin(); it != records.cend(); ++it) {
    const auto found = updated.constFind(it.key());
    // A finding belongs to the password as it was when scanned. A record made at updatedAt 100 is
    // dropped once the item shows 120.
    if (found != updated.constEnd() && *found == it->updatedAt) kept.insert(it.key(), *it);
  }
  return kept;
}

QCoro::Task<> DeskShellState::_runIndex(QList<VaultItem> items, int run) {
  std::weak_ptr<bool> alive = alive_;
  ++indexRunsStarted_;
  auto building = host_.buildIndex();
  DeskVaultIndex index = co_await building;
  // A pass that a lock cut short, a newer run or a closed shell: nothing of it is shown.
  if (alive.expired() || run != indexRevision_ || !index.complete || !_stillWanted()) co_return;
  // The marks carry the health analysis's verdicts on weak and shared passwords; only age depends on now.
  const std::int64_t now = env_.nowMs ? env_.nowMs() : 0;
  DeskHealth next;
  next.ready = true;
  next.total = static_cast<int>(index.marks.size());
  for (const DeskHealthMark& mark : std::as_const(index.marks)) {
    if (mark.weak) next.weak.insert(mark.id);
    if (mark.reused) next.reused.insert(mark.id);
    // An item without a positive time is never called old, and an age of exactly kOldAfterMs does
    // not count yet.
    if (mark.updatedAt > 0 && now - mark.updatedAt > VaultHealthReport::kOldAfterMs) next.old.insert(mark.id);
  }
  // The index knows nothing about breaches, so earlier findings are carried over, except those
  // whose item has changed or gone.
  next.breached = _unchangedOnly(health_.breached, items);
  next.scanned = health_.scanned;
  facts_ = std::move(index.facts);
  // Raising the generation makes orders by username or strength rebuild from the new facts.
  ++factsGeneration_;
  health_ = std::move(next);
  emit changed();
}

QCoro::Task<> DeskShellState::_runBreachScan() {
  // The flag admits one scan at a time. No wait lies between the test and setting it.
  if (breachScanRunning_ || !env_.breachScan) co_return;
  breachScanRunning_ = true;
  emit changed();
  std::weak_ptr<bool> alive = alive_;
  // Declared outside the try block, so the entries can still be read and wiped after an exception.
  QList<VaultHealthEntry> entries;
  // Found records; shared with the found callback, which may outlive this frame only as long as the scan.
  auto found = std::make_shared<QHash<QString, DeskBreachRecord>>();
  std::optional<VaultBreachScanResult> result;
  try {
    auto collecting = host_.collectHealthEntries();
    entries = co_await collecting;
    auto updatedAt = std::make_shared<QHash<QString, std::int64_t>>();
    for (const VaultHealthEntry& e : entries) updatedAt->insert(e.item.id, e.item.updatedAt);
    // Both a lock and the end of the shell ask the scanner to stop.
    auto cancelled = [alive] { return alive.expired() || !unlockedNow(); };
    auto onBreached = [this, alive, found, updatedAt](const QString& id, int count) {
      if (count <= 0) return;
      // The finding is stored in the shared table before the state is touched, since the final
      // merge reads it there. The checks on the next line guard the use of members that follows.
      found->insert(id, {updatedAt->value(id, 0), count});
      if (alive.expired() || !unlockedNow()) return;
      QHash<QString, DeskBreachRecord> merged = health_.breached;
      for (auto it = found->cbegin(); it != found->cend(); ++it) merged.insert(it.key(), *it);
      // An item edited while the scan runs has no mark to get back.
      health_ = health_.copyWith(_unchangedOnly(merged, host_.items()));
      emit changed();
    };
    auto scanning = env_.breachScan(entries, cancelled, onBreached);
    result = co_await scanning;
  } catch (...) {
    // Only the type name of the error is logged, not its text.
    log::print(QStringLiteral("DesktopShell: breach scan failed (%1)").arg(currentErrorTypeName()));
  }
  // The entries hold passwords, whatever way the scan ended.
  QStringList attemptedOk;
  // Works out which entries were really checked, taking checked as a count over non-empty
  // passwords in list order. With passwords p, empty, q, r, checked 2 and q failed, only p's item
  // qualifies: the empty one is skipped and r is past the count.
  if (result) {
    const QSet<QString> failed(result->failedIds.begin(), result->failedIds.end());
    int attempted = 0;
    for (const VaultHealthEntry& e : entries) {
      if (e.password.isEmpty()) continue;
      if (attempted++ >= result->checked) break;
      if (!failed.contains(e.item.id)) attemptedOk.append(e.item.id);
    }
  }
  // The count and ids are taken now, because the entries are wiped before the result is merged.
  int withPassword = 0;
  QStringList entryIds;
  for (const VaultHealthEntry& e : entries) {
    entryIds.append(e.item.id);
    if (!e.password.isEmpty()) ++withPassword;
  }
  // The wipe stands before the return for a closed shell, so that path passes through it too.
  wipeHealthEntries(entries);
  if (alive.expired()) co_return;
  // Cleared after a failure or a lock as well; left set, it would block every later scan.
  breachScanRunning_ = false;
  if (result && unlockedNow()) {
    if (result->failedWhole()) {
      if (env_.onBreachScanFailedWhole) env_.onBreachScanFailedWhole();
    } else {
      // Ids checked without failure take this scan's answer; the others keep what an earlier scan found.
      const QSet<QString> ok(attemptedOk.begin(), attemptedOk.end());
      QHash<QString, DeskBreachRecord> next;
      for (const QString& id : entryIds) {
        if (ok.contains(id)) {
          // An item checked without a finding gets no record, which removes a mark left by an
          // earlier scan.
          if (found->contains(id)) next.insert(id, found->value(id));
        } else if (health_.breached.contains(id)) {
          next.insert(id, health_.breached.value(id));
        }
      }
      // The scan counts as complete only if it also covered every entry with a password. A partial
      // scan passes an empty optional, so it does not report the vault as unscanned either.
      const bool complete = result->complete() && result->checked == withPassword;
      health_ = health_.copyWith(_unchangedOnly(next, host_.items()),
                                 complete ? std::optional<bool>(true) : std::nullopt);
    }
  }
  emit changed();
}

}  // namespace kv
