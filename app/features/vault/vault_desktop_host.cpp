#include "app/features/vault/vault_desktop_host.h"

#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "app/models/password_strength.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/features/vault/vault_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/json_values.h"
#include "platform/async/clock.h"
#include "platform/crypto/secure_bytes.h"
#include "app/services/trash_service.h"

namespace kv {

const Provider<DesktopShellFactory> desktopShellFactoryProvider(
    "desktopShellFactoryProvider", [](ProviderScope&) { return std::make_shared<DesktopShellFactory>(); });

void wipeHealthEntries(QList<VaultHealthEntry>& entries) {
  for (VaultHealthEntry& entry : entries) {
    // The copies made from these entries (a report, a scan's list) share the buffer: wipe it in place, not a
    // detached copy. Static texts have no buffer of their own and are left alone.
    QString& password = entry.password;
    if (!password.isEmpty() && password.data_ptr().d_ptr() != nullptr) {
      OPENSSL_cleanse(const_cast<QChar*>(password.constData()), static_cast<size_t>(password.size()) * sizeof(QChar));
    }
    password.clear();
  }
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
  return count ? *count : 0;
}

void VaultScreenDesktopHost::onChanged(const QObject* context, std::function<void()> listener) {
  QObject::connect(&screen_.listState(), &VaultListState::changed, context, listener);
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

int strengthOf(const QString& password) {
  if (password.isEmpty()) return 0;
  return 1 + static_cast<int>(PasswordStrengthEstimator::evaluate(password));
}

}  // namespace

QCoro::Task<DeskVaultIndex> VaultScreenDesktopHost::buildIndex() {
  // Everything the pass needs is taken now: the screen may go while it runs.
  return buildDeskVaultIndex(screen_.listState().items(), screen_.deps().sources, screen_.deps().hasDataKey,
                             *screen_.deps().clock);
}

QCoro::Task<DeskVaultIndex> buildDeskVaultIndex(QList<VaultItem> items, VaultListSources sources,
                                                std::function<bool()> hasDataKey, const Clock& clock) {
  DeskVaultIndex index;
  qint64 slice = clock.monotonicMs();
  for (const VaultItem& item : items) {
    // A loaded item may keep its stored text in the list instead of in itself: without the key none opens.
    if (hasDataKey && !hasDataKey()) {
      index.complete = false;
      break;
    }
    Json payload;
    try {
      payload = co_await sources.decryptPayload(item);
      const ExtractedCredentials creds = VaultAutofillImport::_extractCredentials(item, payload);
      const QString password = vaultHealthPasswordOf(item, payload);
      const QString title = item.title.trimmed();
      const auto seed = payload.find("field_totp_seed");
      const bool hasSeed =
          seed != payload.end() && !seed->is_null() && !json_values::textForm(*seed).trimmed().isEmpty();
      DeskItemFacts facts;
      facts.username = creds.username == title ? QString() : creds.username;
      facts.url = creds.url;
      facts.hasTotp = hasSeed;
      facts.strength = strengthOf(password);
      index.facts.insert(item.id, facts);
      if (!password.isEmpty()) index.healthEntries.append({item, creds.username, password});
    } catch (...) {
      // An unreadable item gets no facts and no entry.
    }
    wipePayload(payload);
    if (clock.monotonicMs() - slice >= VaultListState::kYieldSliceMs) {
      if (sources.yieldToLoop) co_await sources.yieldToLoop();
      slice = clock.monotonicMs();
    }
  }
  co_return index;
}

DeskCredentials VaultScreenDesktopHost::credentialsOf(const VaultItem& item, const Json& payload) const {
  const ExtractedCredentials creds = VaultAutofillImport::_extractCredentials(item, payload);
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
  return kv::collectHealthEntries(screen_.listState().items(), screen_.deps().sources.decryptPayload);
}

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
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
}

}  // namespace kv
