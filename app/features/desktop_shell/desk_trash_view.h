#pragma once

// The desktop shell's trash: in place of the item list and the pane, every trashed item in a list, one of them
// read-only in a pane, and restore or permanent deletion of one item, a checked selection or the whole trash.
// The payload of a trashed item is never shown. Its selection and checks live as long as the view.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/trash_service.h"
#include "platform/state/async_value.h"
#include "platform/state/notifier.h"

class QLabel;
class QStackedWidget;

namespace kv {

class DeskButton;
class DeskTrashList;
class ProviderScope;

using DeskTrashEntries = StateNotifier<AsyncValue<QList<TrashEntry>>>;

// Where the view reads its entries and writes its actions.
struct DeskTrashSources {
  std::shared_ptr<DeskTrashEntries> entries;
  // Reads the entries again.
  std::function<void()> reload;
  std::shared_ptr<TrashService> trash;
  // After an item came back: the vault list reloads.
  std::function<void()> onRestored;
};

// The process's trash list, trash service and vault refresh counter.
DeskTrashSources deskTrashSourcesOf(ProviderScope& scope);

class DeskTrashView final : public QWidget {
  Q_OBJECT

 public:
  // Icon reads that run at once; the others wait their turn.
  static constexpr int kIconReadsAtOnce = 4;

  explicit DeskTrashView(QWidget* parent = nullptr);
  DeskTrashView(DeskTrashSources sources, QWidget* parent = nullptr);

  bool working() const { return working_; }
  std::optional<QString> selectedId() const { return selectedId_; }
  const QStringList& checkedIds() const { return checkedIds_; }
  DeskTrashList* list() const { return list_; }
  int iconReadsRunning() const { return iconReadsRunning_; }
  int iconReadsPeak() const { return iconReadsPeak_; }
  int iconReadsWaiting() const { return int(iconQueue_.size()); }

  // Entries deleted for good while the view held the keyboard left none: a control outside the view takes it.
  std::function<void()> onEmptiedWithFocus;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _build();
  void _onEntries();
  void _rebuild();
  void _select(const QString& id);
  void _toggleCheck(const QString& id);
  void _toggleAll();
  QCoro::Task<> _restore(QStringList ids);
  QCoro::Task<> _deleteForever(QStringList ids);
  QCoro::Task<> _emptyTrash(QStringList ids);
  void _setWorking(bool working);
  void _loadIcons(const QList<TrashEntry>& entries);
  void _startIconReads();
  QCoro::Task<> _readIcon(QString itemId, QString payload);
  QList<TrashEntry> _checkedEntries() const;
  // The ids of the checked entries, in list order.
  QStringList _checkedInOrder() const;
  const TrashEntry* _entryOf(const QString& id) const;
  void _refreshHeader(const QList<TrashEntry>& checked);
  void _refreshPane();
  // Entries deleted for good from the view's own controls: once the entries come without them, the keyboard goes
  // on at the row that took the first one's place.
  void _refocusAfterRemoval();
  bool _holdsFocus() const;
  int _firstRowOf(const QStringList& ids) const;

  DeskTrashSources sources_;
  // The last entries that arrived, kept while a reload runs.
  std::optional<QList<TrashEntry>> entries_;
  std::optional<QString> selectedId_;
  QStringList checkedIds_;
  bool working_ = false;
  struct Refocus {
    QStringList gone;
    int row = 0;
  };
  std::optional<Refocus> refocus_;
  QHash<QString, std::optional<QString>> icons_;
  QHash<QString, QString> payloadStamps_;
  QList<std::pair<QString, QString>> iconQueue_;
  int iconReadsRunning_ = 0;
  int iconReadsPeak_ = 0;
  bool rebuildQueued_ = false;

  QStackedWidget* stack_ = nullptr;
  QWidget* loading_ = nullptr;
  QWidget* error_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* body_ = nullptr;
  QStackedWidget* bar_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* count_ = nullptr;
  DeskButton* emptyButton_ = nullptr;
  QWidget* bulkBar_ = nullptr;
  QLabel* bulkCount_ = nullptr;
  DeskButton* selectAll_ = nullptr;
  DeskButton* bulkRestore_ = nullptr;
  DeskButton* bulkDelete_ = nullptr;
  DeskButton* bulkClear_ = nullptr;
  QLabel* hint_ = nullptr;
  DeskTrashList* list_ = nullptr;
  QStackedWidget* paneArea_ = nullptr;
  QLabel* paneEmpty_ = nullptr;
  QWidget* pane_ = nullptr;
  QLabel* paneAvatar_ = nullptr;
  QLabel* paneTitle_ = nullptr;
  QLabel* paneType_ = nullptr;
  DeskButton* paneRestore_ = nullptr;
  DeskButton* paneDelete_ = nullptr;
  QLabel* paneDaysIcon_ = nullptr;
  QLabel* paneDays_ = nullptr;
  QLabel* paneExpires_ = nullptr;
  QLabel* paneNote_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv
