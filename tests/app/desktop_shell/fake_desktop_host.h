/*
 * Lets a test play the vault behind the desktop shell and decide what it answers and when. The
 * test writes the fake's public fields directly and then calls publish, which raises the revision
 * and runs the one stored listener, so that the reader fetches the new state through the
 * overrides. An index run settles its answer and its gate as it starts and then waits on that
 * HeldStep, if there is one, until release resumes it. Nothing here takes a lock, so the test and
 * its coroutines have to share one thread.
 */
#pragma once

// A host whose list, load flags and index answers the test sets, with index runs and breach checks held
// until the test releases them.

#include "app/features/vault/vault_desktop_host.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/models/vault_tags.h"

#include <QCoreApplication>
#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace kv::test {

// Handling one event can post another, so a single pass may not reach the end of a chain. The
// count is fixed so that a source that keeps posting cannot hang the test. No pass waits, so a
// timer that is not yet due does not fire.
inline void drainEvents() {
  for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// One awaited step that goes on only when the test releases it.
class HeldStep {
 public:
  struct Awaiter {
    HeldStep* step;
    // A step that is already released does not suspend, so a wait that comes after the release
    // passes straight through.
    bool await_ready() const { return step->released_; }
    void await_suspend(std::coroutine_handle<> h) { step->waiters_.push_back(h); }
    void await_resume() const {}
  };
  Awaiter wait() { return {this}; }
  // The waiters run inside this call, one after the other in the order they came. The flag is
  // raised first, so one that waits again while it is resumed goes on at once. No code lowers the
  // flag again, so holding a later run takes a new step.
  void release() {
    released_ = true;
    // The loop needs a vector of its own, since resumed code may come back to this step while the
    // loop is still going.
    std::vector<std::coroutine_handle<>> waiting = std::move(waiters_);
    waiters_.clear();
    for (auto h : waiting) h.resume();
  }
  bool waiting() const { return !waiters_.empty(); }

 private:
  bool released_ = false;
  // The handles do not own their coroutines, so a waiting one must stay alive until the release.
  std::vector<std::coroutine_handle<>> waiters_;
};

class FakeDesktopHost final : public VaultDesktopHost {
 public:
  QList<VaultItem> list;
  bool loading = false;
  bool failed = false;
  std::uint64_t revision = 1;
  int trash = 0;
  QHash<QString, QStringList> tags;
  // What the next index runs return, in order; the last one repeats.
  std::vector<DeskVaultIndex> indexes;
  // Null lets an index run finish without a stop. Setting another gate affects later runs only, as
  // a run keeps the one it started with.
  std::shared_ptr<HeldStep> indexGate;
  int indexCalls = 0;
  QList<VaultHealthEntry> healthEntries;
  std::function<void()> changedListener;

  void publish() {
    // Raised before the listener runs, so a listener that compares revisions already sees the new
    // one.
    ++revision;
    if (changedListener) changedListener();
  }

  const QList<VaultItem>& items() const override { return list; }
  bool isLoading() const override { return loading; }
  bool loadFailed() const override { return failed; }
  std::uint64_t itemsRevision() const override { return revision; }
  int trashCount() const override { return trash; }
  void onChanged(const QObject* context, std::function<void()> listener) override {
    (void)context;
    changedListener = std::move(listener);
  }
  QCoro::Task<> reload() override { co_return; }
  void retryLoad() override {}
  // A blank query matches every item. Otherwise only the title counts, without regard to case: "
  // Mai " finds "Gmail".
  bool matchesSearch(const VaultItem& item, const QString& query) const override {
    return query.trimmed().isEmpty() || item.title.toLower().contains(query.trimmed().toLower());
  }
  // The result holds positions in the list, in ascending order: the titles Mail, Bank, Gmail
  // searched for "mail" give 0 and 2.
  QList<qsizetype> searchedRows(const QString& query) const override {
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (matchesSearch(list.at(i), query)) rows.append(i);
    }
    return rows;
  }
  QCoro::Task<DeskVaultIndex> buildIndex() override {
    const std::size_t n = std::size_t(indexCalls++);
    std::shared_ptr<HeldStep> gate = indexGate;
    // Chosen before the wait, so changing the answers while a run is held does not alter that run.
    // With two answers, calls 0, 1 and 2 get entries 0, 1 and 1.
    DeskVaultIndex index = indexes.empty() ? DeskVaultIndex{} : indexes.at(std::min(n, indexes.size() - 1));
    if (gate) co_await gate->wait();
    co_return index;
  }
  DeskCredentials credentialsOf(const VaultItem&, const Json&) const override { return {}; }
  QCoro::Task<Json> openPayload(VaultItem item) override { return VaultItemHelpers::_decryptPayload(std::move(item)); }
  QCoro::Task<> copySecret(VaultItem) override { co_return; }
  QCoro::Task<> keepOnScreen(VaultItem) override { co_return; }
  QCoro::Task<> share(VaultItem) override { co_return; }
  QCoro::Task<> trashItem(VaultItem) override { co_return; }
  // The selections handed to the move to the trash; the hook stands for the user's answer and the move.
  QList<QStringList> trashedSelections;
  std::function<void(const QStringList&)> onTrashItems;
  QCoro::Task<> trashItems(QStringList ids) override {
    // Recorded before the hook runs, so the hook already finds its own selection here. Without a
    // hook the item list stays as it was.
    trashedSelections.append(ids);
    if (onTrashItems) onTrashItems(ids);
    co_return;
  }
  // The fallback is for an id with no entry; an entry with an empty list gives no tags.
  QStringList tagsOf(const QString& id) const override { return tags.value(id, {QStringLiteral("General")}); }
  const QHash<QString, QStringList>& allItemTags() const override { return tags; }
  // Rebuilt on each call into one member, so a reference from an earlier call shows the later
  // contents. An item without an entry is missing here, although tagsOf answers "General" for it.
  const QHash<QString, QSet<QString>>& tagKeys() const override {
    keys.clear();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
      QSet<QString> set;
      for (const QString& name : *it) set.insert(VaultTagNames::keyOf(name));
      keys.insert(it.key(), set);
    }
    return keys;
  }
  mutable QHash<QString, QSet<QString>> keys;
  std::optional<QString> chosenIconOf(const QString&) const override { return std::nullopt; }
  QSet<QString> passkeys;
  bool hasPasskey(const QString& id) const override { return passkeys.contains(id); }
  QString typeLabelOf(const VaultItem&) const override { return QStringLiteral("Login"); }
  QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries() override {
    QList<VaultHealthEntry> copy = healthEntries;
    co_return copy;
  }
};

inline VaultItem makeItem(const QString& id, const QString& title, std::int64_t updatedAt = 1,
                          const QString& category = QStringLiteral("credential")) {
  VaultItem item;
  item.id = id;
  item.title = title;
  item.updatedAt = updatedAt;
  item.categoryType = category;
  item.encryptedPayload = QStringLiteral("sealed");
  return item;
}

// A password in a buffer of its own (never a static text), so a wipe in place can be seen through a copy.
inline QString heapText(const char* text) {
  QString s = QString::fromLatin1(text);
  s.detach();
  return s;
}

}  // namespace kv::test
