#pragma once

// The narrow-layout trash: the list of trashed items with their days left, restore, delete for good and empty,
// and the two entries that lead to it (a row of the vault list and a tile of the settings screen).

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/models/item_glyph.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "app/services/trash_service.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kv {

class AppLocalizations;

// Inside the desktop shell: asks the shell for its trash view (the hook below); else pushes TrashScreen on the
// nearest navigator.
void openTrashScreen(QWidget* context);

// The count a trash entry shows: the last loaded one while a reload runs, 0 before any and after a failure.
int trashCountShown(const AsyncValue<int>& state, int last);
// What a trash entry says of itself: "Trash, 1 item".
QString trashEntryName(const AppLocalizations& t, int count);

// The desktop shell's hook: true when it took the request for the context (its trash view is shown). Empty
// until a shell installs one.
using DesktopTrashOpener = std::function<bool(QWidget* context)>;
void setDesktopTrashOpener(DesktopTrashOpener opener);

// The template of a trashed item: "template_<id>" by its id, else the title without spaces, lower-cased.
std::optional<PasswordTemplate> trashItemTemplate(const VaultItem& item);
ItemGlyph trashItemIcon(const VaultItem& item);
QString trashItemTypeLabel(const AppLocalizations& catalogue, const VaultItem& item);

// Days left of 3 or fewer are drawn in the warning style.
inline constexpr int kTrashWarningDays = 3;

class TrashScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit TrashScreen(QWidget* parent = nullptr);
  ~TrashScreen() override;

  bool working() const { return _working; }
  std::optional<QString> workingItemId() const { return _workingItemId; }
  // The icon text held for an item (none when none was read or it has none).
  std::optional<QString> iconOf(const QString& itemId) const { return _icons.value(itemId); }

 private:
  void _rebuild();
  void _buildList(const QList<TrashEntry>& entries);
  void _refreshIcons(const QList<TrashEntry>& entries);
  QCoro::Task<> _readIcon(QString itemId, QString payload);
  QCoro::Task<> _restore(QString itemId);
  QCoro::Task<> _deleteForever(QString itemId);
  QCoro::Task<> _emptyTrash();
  void _setWorking(bool working, std::optional<QString> itemId);
  void _reloadList();
  QWidget* _listView(const QList<TrashEntry>& entries);
  QWidget* _rowOf(const TrashEntry& entry);

  std::shared_ptr<TrashEntriesNotifier> _entries;
  std::shared_ptr<TrashService> _trash;
  QVBoxLayout* _body = nullptr;
  QWidget* _content = nullptr;
  bool _working = false;
  std::optional<QString> _workingItemId;
  QHash<QString, std::optional<QString>> _icons;
  QHash<QString, QString> _payloadsSeen;
  // The last list shown: kept on screen while a reload runs.
  std::optional<QList<TrashEntry>> _lastEntries;
  int _scrollValue = 0;
};

// What the two entries share: a tappable row that follows the trash count and opens the trash screen.
class TrashCountEntry : public QWidget {
  Q_OBJECT

 protected:
  TrashCountEntry(const QString& buttonKey, int minimumHeight, QWidget* parent);
  // Starts following the count, once the row holds its parts.
  void follow();
  virtual void _show(int count) = 0;

  QPushButton* _button = nullptr;
  QLabel* _number = nullptr;

 private:
  std::shared_ptr<TrashCountNotifier> _count;
  int _lastCount = 0;
};

// A row of the vault list: nothing while the trash is empty, else the count with a chevron.
class TrashVaultListEntry final : public TrashCountEntry {
  Q_OBJECT

 public:
  explicit TrashVaultListEntry(QWidget* parent = nullptr);

 private:
  void _show(int count) override;
};

// The tile of the settings screen.
class TrashSettingsTile final : public TrashCountEntry {
  Q_OBJECT

 public:
  explicit TrashSettingsTile(QWidget* parent = nullptr);

 private:
  void _show(int count) override;
};

}  // namespace kv
