/*
 * Passes the wide shell's questions to the list screen's state and its item actions to the
 * screen's own coroutines, keeping nothing but a reference to the screen. Lists and hashes
 * returned by reference belong to that state, so they change with it. Payloads are opened only
 * through the decrypt function in the screen's dependencies. The avatar at the end goes the other
 * way: it is built from what a host answers.
 */
#include "app/features/vault/vault_desktop_host.h"

#include <QVBoxLayout>

#include "app/ui/parts/avatar_widgets.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/features/vault/vault_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"
#include "platform/crypto/secure_bytes.h"
#include "app/services/trash_service.h"

namespace kv {

// The default factory has only empty functions, so build must be tested before it is called.
const Provider<DesktopShellFactory> desktopShellFactoryProvider(
    "desktopShellFactoryProvider", [](ProviderScope&) { return std::make_shared<DesktopShellFactory>(); });

void wipeHealthEntries(QList<VaultHealthEntry>& entries) {
  // The copies made from these entries (a report, a scan's list) share the buffer: wipe it in place.
  for (VaultHealthEntry& entry : entries) wipeEveryCopy(entry.password);
  // Clearing comes last because the entries are the way to the password buffers. An ordinary write
  // to a shared QString would detach and change one copy alone.
  entries.clear();
}

const QList<VaultItem>& VaultScreenDesktopHost::items() const { return screen_.listState().items(); }

bool VaultScreenDesktopHost::isLoading() const { return screen_.listState().loading(); }

bool VaultScreenDesktopHost::loadFailed() const { return screen_.listState().loadFailed(); }

std::uint64_t VaultScreenDesktopHost::itemsRevision() const {
  return static_cast<std::uint64_t>(screen_.listState().installedLoads());
}

int VaultScreenDesktopHost::trashCount() const {
  if (!screen_.deps().trashCount) return 0;
  const int* count = screen_.deps().trashCount->state().valueOrNull();
  // Without a value yet, the count reads as 0, the same as an empty trash.
  return count ? *count : 0;
}

void VaultScreenDesktopHost::onChanged(const QObject* context, std::function<void()> listener) {
  QObject::connect(&screen_.listState(), &VaultListState::changed, context, listener);
  // The connection above took a copy, so the listener can be moved here; in the reverse order the
  // list would be connected to an emptied function.
  if (screen_.deps().trashCount) screen_.deps().trashCount->listen(context, std::move(listener));
}

QCoro::Task<> VaultScreenDesktopHost::reload() { co_await screen_.listState()._loadItems(); }

void VaultScreenDesktopHost::retryLoad() { screen_.listState()._retryLoad(); }

bool VaultScreenDesktopHost::matchesSearch(const VaultItem& item, const QString& query) const {
  return screen_.listState().matchesSearch(item, query);
}

QList<qsizetype> VaultScreenDesktopHost::searchedRows(const QString& query) const {
  return screen_.listState().searchedRows(query);
}

namespace {

// Takes the index by value, so it lives in the coroutine's frame. buildIndex itself is a plain
// function, which is why it reads the screen at the call and not at the await.
QCoro::Task<DeskVaultIndex> readyIndex(DeskVaultIndex index) { co_return index; }

}  // namespace

QCoro::Task<DeskVaultIndex> VaultScreenDesktopHost::buildIndex() {
  // Taken now, as a shared copy: the screen may go before the caller resumes.
  DeskVaultIndex index;
  const std::function<bool()>& hasDataKey = screen_.deps().hasDataKey;
  // With no hasDataKey function the vault counts as unlocked. When the function answers false, the
  // list's index is not touched and a default one goes out marked incomplete.
  if (hasDataKey && !hasDataKey()) {
    index.complete = false;
  } else {
    index = screen_.listState().index().desk;
  }
  return readyIndex(std::move(index));
}

DeskCredentials VaultScreenDesktopHost::credentialsOf(const VaultItem& item, const Json& payload) const {
  const ExtractedCredentials creds = VaultAutofillImport::_extractCredentials(item, payload);
  // The comparison is exact after trimming the title: for the title " Mail " the user name "Mail"
  // becomes empty, while "mail" is kept.
  return {creds.url, creds.username == item.title.trimmed() ? QString() : creds.username};
}

QCoro::Task<Json> VaultScreenDesktopHost::openPayload(VaultItem item) {
  return screen_.deps().sources.decryptPayload(std::move(item));
}

VaultItem VaultScreenDesktopHost::sealedItem(const VaultItem& item) const { return screen_.listState().sealedItem(item); }

QCoro::Task<> VaultScreenDesktopHost::copySecret(VaultItem item) { return screen_._copySecret(std::move(item)); }

QCoro::Task<> VaultScreenDesktopHost::keepOnScreen(VaultItem item) {
  return screen_._keepOnScreen(std::move(item));
}

QCoro::Task<> VaultScreenDesktopHost::share(VaultItem item) { return screen_._shareItem(std::move(item)); }

QCoro::Task<> VaultScreenDesktopHost::trashItem(VaultItem item) { return screen_._deleteItem(std::move(item)); }

QCoro::Task<> VaultScreenDesktopHost::trashItems(QStringList ids) { return screen_._trashSelected(std::move(ids)); }

QStringList VaultScreenDesktopHost::tagsOf(const QString& id) const { return screen_.listState().tagsOf(id); }

const QHash<QString, QStringList>& VaultScreenDesktopHost::allItemTags() const {
  return screen_.listState().index().itemTags;
}

const QHash<QString, QSet<QString>>& VaultScreenDesktopHost::tagKeys() const {
  return screen_.listState().index().itemTagKeys;
}

std::optional<QString> VaultScreenDesktopHost::chosenIconOf(const QString& id) const {
  const auto& icons = screen_.listState().index().chosenIcons;
  const auto it = icons.constFind(id);
  if (it == icons.constEnd()) return std::nullopt;
  return *it;
}

bool VaultScreenDesktopHost::hasPasskey(const QString& id) const {
  return screen_.listState().index().passkeyIds.contains(id);
}

QString VaultScreenDesktopHost::typeLabelOf(const VaultItem& item) const {
  return VaultItemHelpers::_subtitleForItem(item, catalogueLookupOf(screen_.l10n()));
}

QCoro::Task<QList<VaultHealthEntry>> VaultScreenDesktopHost::collectHealthEntries() {
  // The kv:: is needed: inside the class the bare name finds this member, which takes no
  // arguments, and hides the free function.
  return kv::collectHealthEntries(screen_.listState().items(), screen_.deps().sources.decryptPayload);
}

// Reads host and item during construction and keeps neither, so a changed icon, colour or title
// needs a new avatar.
DeskItemAvatar::DeskItemAvatar(const VaultDesktopHost& host, const VaultItem& item, double size, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desk_item_avatar_") + item.id);
  ItemAvatarInput input;
  input.title = item.title;
  input.itemColor = static_cast<std::uint32_t>(item.color);
  input.iconRef = host.chosenIconOf(item.id);
  input.logoTemplate = VaultItemHelpers::_findTemplate(item);
  input.fallbackGlyph = VaultItemHelpers::_iconForCategoryType(item.categoryType);
  input.size = size;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ItemAvatar(input, this));
  // The fraction is cut off: a size of 36.5 gives a box of 36 by 36, while the inner avatar is
  // still told 36.5.
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
}

}  // namespace kv
