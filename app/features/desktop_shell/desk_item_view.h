#pragma once

// The read-only view of one item in the desktop pane: header with the item's identity and actions, the warning
// band, then main, history and website sections beside security, custom fields, notes and info. It opens the
// payload once; a new revision of the item gets a new view.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/desktop_shell/desk_item_fields.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_types.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/state/sensitive_reveal_hold.h"
#include "platform/json/json.h"

class QVBoxLayout;
class QLabel;

namespace kv {

class ClipboardService;

enum class DeskItemWarning { breached, reused, weak };

struct DeskItemSecurity {
  int strength = 0;
  bool reused = false;
  bool old = false;
  std::optional<int> breachCount;
  bool breachChecked = false;
};

struct DeskItemViewActions {
  std::function<void()> edit;
  std::function<void()> keepOnScreen;
  std::function<void()> share;
  // May be empty: no trash entry then.
  std::function<void()> trash;
};

// Opens a website in the default browser; tests replace it.
extern std::function<void(const QUrl&)> deskOpenUrl;

// Copies through the clipboard service and shows the toast with its 60-second countdown while context lives.
QCoro::Task<> deskCopyWithToast(QPointer<QWidget> context, QString text, QString toast);

class DeskCard;

class DeskItemView final : public QWidget {
  Q_OBJECT

 public:
  DeskItemView(VaultDesktopHost& host, VaultItem item, std::optional<DeskItemFacts> facts, QList<DeskTag> tags,
               std::optional<DeskItemWarning> warning, DeskItemSecurity security, DeskItemViewActions actions,
               QWidget* parent = nullptr);
  ~DeskItemView() override;

  const VaultItem& item() const { return item_; }
  bool loaded() const { return payload_.has_value(); }
  bool loadFailed() const { return loadFailed_; }
  const QList<DeskField>& values() const { return values_; }

 private:
  QCoro::Task<> _load();
  void _rebuild();
  void _build();
  void _addRowsLater(QPointer<DeskCard> card, QList<DeskField> rows, int generation);
  QWidget* _header();
  QWidget* _fieldRow(const DeskField& field);
  QWidget* _totpRow(const QString& seed);
  QWidget* _passkeyRow(const Json& passkey);
  QWidget* _websiteRow(const DeskWebsite& site);
  QWidget* _securitySection();
  QWidget* _infoSection();
  void _toggleReveal(const QString& key);
  // The fields to show from now on, reusing the buffers of the texts already shown.
  void _takeValues(QList<DeskField> fresh);
  void _copy(const DeskField& field);

  VaultDesktopHost& host_;
  VaultItem item_;
  std::optional<DeskItemFacts> facts_;
  QList<DeskTag> tags_;
  std::optional<DeskItemWarning> warning_;
  DeskItemSecurity security_;
  DeskItemViewActions actions_;
  std::optional<Json> payload_;
  bool loadFailed_ = false;
  QSet<QString> revealed_;
  int rowsGeneration_ = 0;
  // The control that held the keyboard before a rebuild, until its new row is there; the widgets that went.
  std::optional<DeskHeldFocus> heldFocus_;
  QList<QPointer<QWidget>> going_;
  bool syncWatched_ = false;
  QList<DeskField> values_;
  SensitiveRevealHold hold_;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv
