#pragma once

// The screen of the unlocked vault: the narrow tabbed layout (vault, generator, settings) with its start
// hand-offs (a one-time-password link the program was started with, an editor draft sealed by the last lock),
// and the confirmation the item editor shows before it drops unsaved changes.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/editor/add_item_draft.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/models/password_template.h"
#include "app/services/desktop/deep_link_service.h"

class QAbstractButton;
class QStackedLayout;

namespace kv {

class ProviderScope;
class VaultRefreshNotifier;

// The new login item a one-time-password link asks for.
struct OtpLinkNewItem {
  // "template_" followed by the template's id when the issuer names a template, else "credential".
  QString categoryType;
  std::optional<PasswordTemplate> template_;
  // The issuer, else the account name.
  QString title;
  QString username;
  // The bare secret for the default parameters (30 seconds, 6 digits, SHA1), else the whole trimmed link.
  QString totpSeed;
};

// The template id an issuer names: trimmed, lower-cased and stripped of every space; empty for no issuer.
QString otpIssuerTemplateId(const QString& issuer);
// None for a link that is not a valid one-time-password key URI. Templates are looked up among the loaded ones.
std::optional<OtpLinkNewItem> otpLinkNewItem(const QString& link);

// Asks whether unsaved changes may be dropped: true only when the user confirmed ("tablet_discard_dialog").
QCoro::Task<bool> showTabletDiscardDialog(QWidget* context);
// The same dialog with its parts named by `prefix` ("desk": "desk_discard_confirm").
QCoro::Task<bool> showDiscardDialog(QWidget* context, QString prefix);

// The detail scope of a tablet layout, which this system never builds: every lookup answers none.
class TabletDetailScope {
 public:
  TabletDetailScope() = delete;
  static TabletDetailScope* ofPage(const QWidget* context);
  static TabletDetailScope* maybeOf(const QWidget* context);
  static TabletDetailScope* activeOf(const QWidget* context);
};

// What the home screen reads and calls outside itself. fromScope() binds the application's services.
struct MainScreenDeps {
  // The vault list page (the application's VaultScreen).
  std::function<QWidget*(QWidget* parent)> buildVaultPage;
  // The settings page; called only while no settings screen is alive.
  std::function<QWidget*(QWidget* parent)> buildSettingsPage;
  // Pushes the item editor over context; true once it closed after a save.
  std::function<QCoro::Task<bool>(QWidget* context, AddItemScreenArgs args)> openEditor;
  // The draft the last lock sealed, handed out once.
  std::function<QCoro::Task<std::optional<AddItemDraft>>()> consumePendingDraft;
  // The link the program was started with, handed out once.
  std::function<QCoro::Task<std::optional<QString>>()> takePendingOtpAuthLink;
  // Sends every link that arrives later; may be null.
  QPointer<DesktopDeepLinkService> otpLinkSource;
  // Copies a generated password through the clipboard service.
  std::function<QCoro::Task<>(QString text)> copySecret;
  std::shared_ptr<VaultRefreshNotifier> refresh;
  // Whether the desktop shell shows this window (and so restores a sealed draft itself); none: never.
  std::function<bool(const QWidget* screen)> useDesktopShell;

  static MainScreenDeps fromScope(ProviderScope& scope);
};

class MainScreen final : public QWidget {
  Q_OBJECT

 public:
  enum Tab { vaultTab = 0, generatorTab = 1, settingsTab = 2 };

  explicit MainScreen(QWidget* parent = nullptr);
  explicit MainScreen(MainScreenDeps deps, QWidget* parent = nullptr);
  ~MainScreen() override;

  int currentTab() const { return _currentTab; }
  const QSet<int>& visitedTabs() const { return _visitedTabs; }
  // Tapping a tab item: nothing for the current tab, else it becomes current and is built.
  void selectTab(int tab);

  // The page of a tab, or null while it is not built.
  QWidget* tabPage(int tab) const;
  // The tab bar's items ("home_tab_vault", "home_tab_generator", "home_tab_settings").
  QAbstractButton* tabButton(int tab) const;
  PasswordGeneratorSheet* generator() const { return _generator; }

  // Handles one one-time-password link as if it had arrived; finishes when its editor page closed.
  QCoro::Task<> _handleOtpAuthLink(QString link);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildUi();
  void buildVisitedPages();
  void refreshTabBar();
  void syncGeneratorVisibility();
  // A wide window shows the vault page alone (the desktop shell inside it) and no tab bar.
  bool isWide() const;
  void applyWidth();
  // The one settings screen, back in its tab after the wide layout held it.
  void takeBackSettings();
  void raiseRefresh();
  QCoro::Task<> _restorePendingDraft();
  QCoro::Task<> _takePendingOtpLink();
  QCoro::Task<> _usePassword(QString password);
  QCoro::Task<> _createItemWithPassword(QString password);
  QWidget* buildGeneratorTab(QWidget* parent);

  MainScreenDeps _deps;
  int _currentTab = vaultTab;
  QSet<int> _visitedTabs{vaultTab};
  bool _startHooksRun = false;

  QStackedLayout* _stack = nullptr;
  QWidget* _pages[3] = {nullptr, nullptr, nullptr};
  QWidget* _tabBar = nullptr;
  QAbstractButton* _tabButtons[3] = {nullptr, nullptr, nullptr};
  QPointer<PasswordGeneratorSheet> _generator;
  QWidget* _body = nullptr;
  QMetaObject::Connection _linkSubscription;
};

}  // namespace kv
