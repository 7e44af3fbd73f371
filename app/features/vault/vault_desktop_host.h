#pragma once

// The interface through which the wide-window shell reaches the vault that the list screen holds: one copy of
// the vault in memory for both layouts, and one implementation of every item action.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/features/editor/add_item_draft.h"
#include "app/features/vault/desk_item_digest.h"
#include "app/features/vault/vault_health_report.h"
#include "app/features/vault/vault_list_state.h"
#include "app/models/vault_item.h"
#include "platform/json/json.h"
#include "platform/state/provider.h"

namespace kv {

class VaultScreen;

// Overwrites the passwords the entries hold, then empties the list.
void wipeHealthEntries(QList<VaultHealthEntry>& entries);

struct DeskCredentials {
  QString url;
  // Empty when the extracted user name is only the item's trimmed title.
  QString username;
  bool operator==(const DeskCredentials&) const = default;
};

class VaultDesktopHost {
 public:
  virtual ~VaultDesktopHost() = default;

  // Set by the shell while it stands: whether it shows the vault list with nothing searched, selected, edited or
  // laid over it, the quiet moment the list's one-time offers wait for.
  std::function<bool()> shellQuiet;

  // The loaded items in the list's order, and the load flags.
  virtual const QList<VaultItem>& items() const = 0;
  virtual bool isLoading() const = 0;
  virtual bool loadFailed() const = 0;
  // Raised by every load that installed a list: the same number means the same list.
  virtual std::uint64_t itemsRevision() const = 0;
  // The number of items in the trash; 0 until known.
  virtual int trashCount() const = 0;
  // Calls listener after every change of the items, the load flags or the trash count, while context lives.
  virtual void onChanged(const QObject* context, std::function<void()> listener) = 0;

  // Completes when the load has finished.
  virtual QCoro::Task<> reload() = 0;
  virtual void retryLoad() = 0;
  // The narrow list's match: a blank query matches every item.
  virtual bool matchesSearch(const VaultItem& item, const QString& query) const = 0;
  // The rows of items() that matchesSearch accepts, in list order, found without a pass per item.
  virtual QList<qsizetype> searchedRows(const QString& query) const = 0;
  // The facts and health marks of the loaded items, as the load worked them out: nothing is opened again.
  // Never fails: unreadable items are left out; with the vault locked it is incomplete and empty.
  virtual QCoro::Task<DeskVaultIndex> buildIndex() = 0;
  // Throws CredentialValueException when a credential key holds an array or an object.
  virtual DeskCredentials credentialsOf(const VaultItem& item, const Json& payload) const = 0;
  // The item's decoded payload; decryption and decoding failures reach the caller.
  virtual QCoro::Task<Json> openPayload(VaultItem item) = 0;
  // The item with its sealed payload, which the list keeps apart from its rows; an editor loads from it.
  virtual VaultItem sealedItem(const VaultItem& item) const { return item; }
  virtual QCoro::Task<> copySecret(VaultItem item) = 0;
  virtual QCoro::Task<> keepOnScreen(VaultItem item) = 0;
  virtual QCoro::Task<> share(VaultItem item) = 0;
  // Confirm, move, undo notice, reload.
  virtual QCoro::Task<> trashItem(VaultItem item) = 0;
  // The same for a selection; an empty list does nothing.
  virtual QCoro::Task<> trashItems(QStringList ids) = 0;
  // The list holding only "General" for an id the last load did not see.
  virtual QStringList tagsOf(const QString& id) const = 0;
  // The tag names of every loaded item, keyed by id; the reference follows later loads.
  virtual const QHash<QString, QStringList>& allItemTags() const = 0;
  // The tag keys of every loaded item, keyed by id, for the tag facets.
  virtual const QHash<QString, QSet<QString>>& tagKeys() const = 0;
  virtual std::optional<QString> chosenIconOf(const QString& id) const = 0;
  virtual bool hasPasskey(const QString& id) const = 0;
  virtual QString typeLabelOf(const VaultItem& item) const = 0;
  virtual QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries() = 0;
};

// The list screen's host: every answer is read from the screen's state at the moment of the call.
class VaultScreenDesktopHost final : public VaultDesktopHost {
 public:
  explicit VaultScreenDesktopHost(VaultScreen& screen) : screen_(screen) {}

  const QList<VaultItem>& items() const override;
  bool isLoading() const override;
  bool loadFailed() const override;
  std::uint64_t itemsRevision() const override;
  int trashCount() const override;
  void onChanged(const QObject* context, std::function<void()> listener) override;

  QCoro::Task<> reload() override;
  void retryLoad() override;
  bool matchesSearch(const VaultItem& item, const QString& query) const override;
  QList<qsizetype> searchedRows(const QString& query) const override;
  QCoro::Task<DeskVaultIndex> buildIndex() override;
  DeskCredentials credentialsOf(const VaultItem& item, const Json& payload) const override;
  QCoro::Task<Json> openPayload(VaultItem item) override;
  VaultItem sealedItem(const VaultItem& item) const override;
  QCoro::Task<> copySecret(VaultItem item) override;
  QCoro::Task<> keepOnScreen(VaultItem item) override;
  QCoro::Task<> share(VaultItem item) override;
  QCoro::Task<> trashItem(VaultItem item) override;
  QCoro::Task<> trashItems(QStringList ids) override;
  QStringList tagsOf(const QString& id) const override;
  const QHash<QString, QStringList>& allItemTags() const override;
  const QHash<QString, QSet<QString>>& tagKeys() const override;
  std::optional<QString> chosenIconOf(const QString& id) const override;
  bool hasPasskey(const QString& id) const override;
  QString typeLabelOf(const VaultItem& item) const override;
  QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries() override;

 private:
  VaultScreen& screen_;
};

// The item avatar the desktop screens draw through the host.
class DeskItemAvatar final : public QWidget {
  Q_OBJECT

 public:
  DeskItemAvatar(const VaultDesktopHost& host, const VaultItem& item, double size, QWidget* parent = nullptr);
};

// Builds the wide-window shell over the host; an empty function while the application has no shell, and the
// wide layout then shows the narrow list.
struct DesktopShellFactory {
  std::function<QWidget*(VaultDesktopHost& host, QWidget* parent)> build;
  // A change of layout moves an open edit between the shell's inline editor and the narrow editor: the shell
  // gives its edit up (none when it has none it can give), or opens one it is given (false when it cannot).
  std::function<std::optional<AddItemDraft>(QWidget* shell)> takeEdit;
  std::function<bool(QWidget* shell, AddItemDraft draft)> resumeEdit;
  // Starts the first-use work of the shell's build (fonts, glyphs) while the unlock waits for its key; may be empty.
  std::function<void()> warmUp;
};
extern const Provider<DesktopShellFactory> desktopShellFactoryProvider;

}  // namespace kv
