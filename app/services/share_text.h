#pragma once

// Sharing one vault item as plain text: one labelled line per filled field in the user's language. Secret
// fields are written too; the caller asks for the master password before every share.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "platform/json/json.h"

namespace kv {

// The label key of every field key that a category preset or a template defines.
class ShareFieldPolicy {
 public:
  // Reads the templates; without them the policy holds the presets' fields only.
  static ShareFieldPolicy load(TemplateRepository& repository);
  // The 16 presets in their order, then the templates; the first definition of a key wins.
  static ShareFieldPolicy fromDefinitions(const QList<PasswordTemplate>& templates);

  std::optional<QString> labelKeyOf(const QString& key) const;

 private:
  void add(const QString& key, const QString& labelKey);

  QHash<QString, QString> labelKeys_;
};

class ShareService {
 public:
  // Opens the item's payload as a JSON object; throws when the vault is locked or the payload does not open.
  using PayloadOpener = std::function<QCoro::Task<Json>(VaultItem item)>;
  // Shows the text to the user, anchored at the origin rectangle, and finishes when that view closes.
  using SharePresenter = std::function<QCoro::Task<void>(QString text, QRect origin)>;

  ShareService(PayloadOpener openPayload, SharePresenter present, TemplateRepository templates = {});

  // Never fails: a failure is logged by its type and nothing is shared. onFinished runs last, exactly once.
  QCoro::Task<void> shareVaultItem(VaultItem item, AppLocalizations catalogue, std::function<void()> onFinished,
                                   std::function<void()> beforeShare, QRect origin);

  static QString buildShareText(const QString& categoryType, const AppLocalizations& catalogue,
                                const Json& payload, const ShareFieldPolicy& policy, const QString& title);

  static QString _getLocalizedLabel(const QString& key, const AppLocalizations& catalogue,
                                    const std::optional<QString>& labelKey = std::nullopt);

 private:
  PayloadOpener openPayload_;
  SharePresenter present_;
  TemplateRepository templates_;
};

// The opener the application uses: the key service's decryption of the payload.
QCoro::Task<Json> openVaultItemPayload(VaultItem item);

}  // namespace kv
