/*
 * Leads the user through two decisions about the vault key: stopping a pending renewal, and
 * replacing the local vault with the cloud one when its key is unverified. Both flows are
 * coroutines that ask in modal dialogs, run the work, and then report through the key notice and a
 * snack bar or message dialog. The starting widget may be destroyed during a wait, so the flows
 * hold it in a QPointer and test it again before they show more. Updates of the notice do not
 * depend on that widget.
 */
#include "app/features/vault/vault_key_flows.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/auth/auth_notifier.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/vault/vault_key_notice.h"
#include "app/l10n/app_localizations.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/crypto_service.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/dialog_button_layout.h"
#include "app/ui/parts/toast.h"
#include "app/ui/texts/sync_error_text.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

// The keep pair is the staying action, the go pair the going-on one. Object names travel with the
// texts, so one function can build the questions of both flows; the text label is named dialogKey
// plus "_text".
struct VaultKeyQuestion {
  QString dialogKey;
  QString title, text;
  QString keepLabel, keepKey;
  QString goLabel, goKey;
  bool keepSemibold = false;
};

// Plain text is forced because a QLabel otherwise guesses the format and would render text that
// looks like markup.
QLabel* wrapped(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A dialog's column: the bold title, the text (named `textKey`) and room for the actions below.
QVBoxLayout* titledColumn(QWidget* inner, const QString& title, const QString& text, const QString& textKey) {
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(20, 20, 20, 12);
  QLabel* heading = wrapped(title, inner);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPixelSize(17);
  heading->setFont(bold);
  AppTheme::setTextRole(heading, KvTextRole::primary);
  QLabel* body = wrapped(text, inner);
  body->setObjectName(textKey);
  AppTheme::setTextRole(body, KvTextRole::secondary);
  column->addWidget(heading);
  column->addSpacing(8);
  column->addWidget(body);
  column->addSpacing(12);
  return column;
}

// A scrollable question whose going-on action is drawn in the danger colour and whose other action has the
// focus first; true only for the going-on action.
QCoro::Task<bool> askVaultKeyQuestion(QWidget* context, VaultKeyQuestion q) {
  auto* content = new QScrollArea;
  content->setObjectName(q.dialogKey);
  content->setWidgetResizable(true);
  content->setFrameShape(QFrame::NoFrame);
  content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(content);
  QVBoxLayout* column = titledColumn(inner, q.title, q.text, q.dialogKey + QStringLiteral("_text"));
  auto* row = new DialogButtonLayout;
  auto* keep = new QPushButton(q.keepLabel, inner);
  keep->setObjectName(q.keepKey);
  AppTheme::setButtonKind(keep, KvButtonKind::text);
  if (q.keepSemibold) {
    QFont semi = keep->font();
    semi.setWeight(QFont::DemiBold);
    keep->setFont(semi);
  }
  auto* go = new QPushButton(q.goLabel, inner);
  go->setObjectName(q.goKey);
  AppTheme::setButtonKind(go, KvButtonKind::destructive);
  const QColor red = KvThemeBuildContext::kv(context ? context->window() : nullptr).danger();
  go->setStyleSheet(QStringLiteral("QPushButton:enabled { color: %1; }").arg(red.name(QColor::HexArgb)));
  row->addWidget(keep);
  row->addWidget(go);
  column->addLayout(row);
  content->setWidget(inner);
  // With `content` as the receiver, Qt drops both connections when it is destroyed, so neither
  // lambda can run on a dead pointer.
  QObject::connect(keep, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  QObject::connect(go, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  QPointer<QPushButton> first(keep);
  // The focus waits for the next turn of the event loop, because the content is handed to the
  // dialog host only further down. The button as context cancels the call if it is gone by then.
  QTimer::singleShot(0, keep, [first] {
    if (first) first->setFocus(Qt::OtherFocusReason);
  });
  ui::DialogOptions options;
  options.style.background = KvThemeBuildContext::kv(context).surface();
  const QVariant answer = co_await ui::DialogHost::showForResult(context, content, options);
  // An invalid answer, one that carries no button's value, counts as staying.
  co_return answer.isValid() && answer.toBool();
}

// A flow that the closing window's pages answer has no notice area left.
bool canNotify(const QWidget* context) { return context && !ui::Navigator::closingAround(context); }

void showSnack(QWidget* context, ui::SnackBarRequest request) {
  if (canNotify(context)) ui::SnackBarHost::of(context).show(std::move(request));
}

ui::SnackBarRequest plainSnack(const QString& text) {
  ui::SnackBarRequest request;
  request.message = text;
  return request;
}

// A progress dialog that neither a click outside nor Escape closes.
ui::DialogRoute* showProgress(QWidget* context) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("vault_key_progress"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  auto* bar = new QProgressBar(content);
  bar->setRange(0, 0);  // no measure of the work: a running bar
  bar->setTextVisible(false);
  column->addWidget(bar);
  ui::DialogOptions options;
  options.barrierDismissible = false;
  options.style.background = KvThemeBuildContext::kv(context).surface();
  return ui::DialogHost::showDialog(context, content, options);
}

}  // namespace

// Completes when the dialog is closed, so a caller can wait until it has been dealt with; it
// completes at once when there is nowhere to show it.
QCoro::Task<> showVaultKeyMessage(QWidget* context, QString text) {
  if (!canNotify(context)) co_return;
  const AppLocalizations& t = catalogueOrEnglish(context);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("vault_key_message"));
  QVBoxLayout* column = titledColumn(content, t.vaultKeyRenewTitle(), text, QStringLiteral("vault_key_message_text"));
  auto* row = new DialogButtonLayout;
  auto* ok = new QPushButton(t.ok(), content);
  ok->setObjectName(QStringLiteral("vault_key_message_ok"));
  AppTheme::setButtonKind(ok, KvButtonKind::text);
  row->addWidget(ok);
  column->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  ui::DialogOptions options;
  options.style.background = KvThemeBuildContext::kv(context).surface();
  co_await ui::DialogHost::showForResult(context, content, options);
}

// Binds the services and leaves the flow to the overload below. The sync service is captured as a
// bare pointer and must outlive the flow; the notice is shared, so the flow itself keeps it alive.
QCoro::Task<> runVaultKeyRenewalDrop(QWidget* context, ProviderScope& scope) {
  VaultKeyDropSteps steps;
  steps.changesPassword = [] { return CryptoService::pendingDekRotationChangesPassword(); };
  AutoSyncService* sync = &scope.read(autoSyncServiceProvider);
  steps.drop = [sync] { return sync->dropPendingRotation(); };
  steps.notices = scope.readShared(vaultKeyNoticeProvider);
  co_await runVaultKeyRenewalDrop(context, std::move(steps));
}

// Learns what kind of renewal is pending, asks, drops it and reports. The kind has to be read
// first, since both the question and the closing message depend on whether the password changes
// too.
QCoro::Task<> runVaultKeyRenewalDrop(QWidget* context, VaultKeyDropSteps steps) {
  QPointer<QWidget> place(context);
  bool changesPassword = false;
  try {
    auto asking = steps.changesPassword();
    changesPassword = co_await std::move(asking);
  } catch (...) {
    // A failed look-up does not stop the flow: changesPassword stays false and the general wording
    // is used.
    log::print(QStringLiteral("VaultKey: renewal kind unknown (") + currentErrorTypeName() + u')');
  }
  if (!place) co_return;
  const AppLocalizations& t = catalogueOrEnglish(place);
  VaultKeyQuestion q;
  q.dialogKey = QStringLiteral("vault_key_drop_dialog");
  q.title = t.vaultKeyRenewalDrop();
  q.text = changesPassword ? t.vaultKeyRenewalDropConfirmPassword() : t.vaultKeyRenewalDropConfirm();
  q.keepLabel = t.cancel();
  q.keepKey = QStringLiteral("vault_key_drop_cancel");
  q.goLabel = t.vaultKeyRenewalDrop();
  q.goKey = QStringLiteral("vault_key_drop_confirm");
  auto asking = askVaultKeyQuestion(place, q);
  const bool stop = co_await std::move(asking);
  if (!stop || !place) co_return;

  DekRotationResume outcome = DekRotationResume::none;
  try {
    auto dropping = steps.drop();
    outcome = co_await std::move(dropping);
  } catch (...) {
    log::print(QStringLiteral("VaultKey: stopping the renewal failed (") + currentErrorTypeName() + u')');
    if (place) showSnack(place, kvStatusSnackBar(catalogueOrEnglish(place).error(), KvStatus::danger));
    co_return;
  }
  std::shared_ptr<VaultKeyNoticeNotifier> notices = steps.notices;
  // The outcome may differ from what was asked: the renewal can turn out completed instead of
  // dropped. The notice is cleared for none, completed and abandoned, set for blocked and left
  // untouched for deferred. That happens even when the widget is gone; only the snack bars and the
  // dialog need it.
  switch (outcome) {
    case DekRotationResume::none:
      if (notices) notices->set(std::nullopt);
      break;
    case DekRotationResume::completed:
      if (notices) notices->set(std::nullopt);
      if (place) showSnack(place, kvStatusSnackBar(catalogueOrEnglish(place).vaultKeyRenewed(), KvStatus::success));
      break;
    case DekRotationResume::abandoned:
      if (notices) notices->set(std::nullopt);
      if (place) {
        const AppLocalizations& l = catalogueOrEnglish(place);
        // A named task: GCC 12 destroys a class-type temporary of a co_await expression twice.
        auto telling = showVaultKeyMessage(place, changesPassword ? l.vaultKeyRenewalDroppedPassword()
                                                                  : l.vaultKeyRenewalDropped());
        co_await std::move(telling);
      }
      break;
    case DekRotationResume::blocked:
      if (notices) notices->set(VaultKeyNotice::blocked);
      break;
    case DekRotationResume::deferred:
      if (place) showSnack(place, plainSnack(catalogueOrEnglish(place).vaultKeyRenewalPending()));
      break;
  }
}

// Rethrows the error to sort it by type. A wrong secret from either exception reads as a wrong
// password; another vault or a tampered one reads as a tampered backup. Other reasons and types go
// on to the general texts below, from the sync text through the network text to the plain error.
// Without the empty catch-all the rethrown error would escape to the caller.
QString vaultKeyUnverifiedErrorText(const std::exception_ptr& error, const AppLocalizations& t) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const DekAdoptionException& e) {
    if (e.reason() == DekAdoptionFailure::wrongSecret) return t.incorrectPasswordError();
    if (e.reason() == DekAdoptionFailure::otherVault || e.reason() == DekAdoptionFailure::tampered) {
      return t.syncBackupTampered();
    }
  } catch (const WrongBackupPasswordException&) {
    return t.incorrectPasswordError();
  } catch (...) {
  }
  if (std::optional<QString> text = syncErrorText(error, t)) return *text;
  return isNetworkError(error) ? t.settingsCloudErrorNetwork() : t.error();
}

// Asks twice, takes the master password, then lets the sync service archive the local vault and
// install the one from `store`. The vault is not touched before the password is entered, so
// leaving earlier changes nothing in it. `scope` is a reference used after the waits and must
// outlive the flow.
QCoro::Task<> runVaultKeyUnverified(QWidget* context, ProviderScope& scope,
                                    std::shared_ptr<CloudStorageProvider> store) {
  QPointer<QWidget> place(context);
  if (!place || !store) co_return;
  // Two questions, each with the safe answer first; only the danger action goes on.
  const AppLocalizations& t = catalogueOrEnglish(place);
  // Filled by position, and the first seven members are all strings: a swapped pair would still
  // compile, so the order must follow VaultKeyQuestion.
  const VaultKeyQuestion questions[] = {
      {QStringLiteral("vault_key_unverified_dialog"), t.vaultKeyRenewalUnverifiedTitle(),
       t.vaultKeyRenewalUnverifiedBody(), t.vaultKeyRenewalUnverifiedNotNow(),
       QStringLiteral("vault_key_unverified_not_now"), t.vaultKeyRenewalUnverifiedUseCloud(),
       QStringLiteral("vault_key_unverified_use_cloud"), true},
      {QStringLiteral("vault_key_unverified_confirm_dialog"), t.vaultKeyRenewalUnverifiedUseCloudConfirmTitle(),
       t.vaultKeyRenewalUnverifiedUseCloudConfirm(), t.cancel(), QStringLiteral("vault_key_unverified_cancel"),
       t.vaultKeyRenewalUnverifiedUseCloudConfirmButton(), QStringLiteral("vault_key_unverified_confirm"), false},
  };
  for (const VaultKeyQuestion& question : questions) {
    auto asking = askVaultKeyQuestion(place, question);
    const bool goOn = co_await std::move(asking);
    if (!goOn || !place) co_return;
  }
  // Lifecycle events do not lock the vault until the flow ends, whatever its outcome; the hold is counted, so
  // another flow's exemption is neither ended nor extended by this one.
  std::shared_ptr<AuthNotifier> auth = scope.readShared(authProvider);
  AuthNotifier::ReleaseHold release = auth ? auth->holdLifecycle() : AuthNotifier::ReleaseHold{};
  // A guard object, because the flow has several exits: its destructor gives the hold back on an
  // early return, an exception or the normal end. It refers to `release`, which is declared
  // earlier and so outlives it.
  struct Release {
    AuthNotifier::ReleaseHold& release;
    ~Release() {
      if (release) release();
    }
  } releaseAtEnd{release};

  ui::Navigator* navigator = ui::Navigator::of(place);
  if (!navigator) co_return;
  const AppLocalizations& pageTexts = catalogueOrEnglish(place);
  auto pushing = navigator->pushForResult(
      new PasswordInputPage(pageTexts.masterPassword(), pageTexts.vaultKeyRenewalUnverifiedPasswordMessage()));
  QVariant answer = co_await std::move(pushing);
  QString typed = answer.toString();
  // The variant shares its text with `typed`, so it is emptied before the wipe. The trimmed
  // password is taken before `typed` is wiped; input of blanks only leaves it empty and ends the
  // flow like a page closed without an answer.
  answer = QVariant();
  QString password = typed.trimmed();
  wipe(typed);
  if (password.isEmpty() || !place) {
    wipe(password);
    co_return;
  }

  QPointer<ui::DialogRoute> progress = showProgress(place);
  try {
    SyncService& sync = scope.read(syncServiceProvider);
    // The task holds the only copy and wipes it when done.
    auto installing = sync.archiveLocalVaultAndUseCloud(store, std::move(password));
    const int applied = co_await std::move(installing);
    if (progress) progress->close();
    // From here the local vault has been replaced, so the notice and the refresh signal are
    // updated whether or not the widget still exists.
    scope.read(vaultKeyNoticeProvider).set(std::nullopt);
    scope.read(vaultRefreshProvider).bump();
    const std::optional<CloudProvider> active = scope.read(activeCloudProviderProvider).state();
    // The follow-up sync runs only when `store` belongs to the active provider; using the vault of
    // another store ends without one.
    if (active && store->cloudProvider() == active) {
      auto following = scope.read(autoSyncServiceProvider).syncAfterRestore(store);
      co_await std::move(following);
    }
    if (!place) co_return;
    const AppLocalizations& t = catalogueOrEnglish(place);
    // The unverified key is tested first, so its message wins over the other two, and it gets a
    // dialog the flow waits for instead of a passing snack bar. The applied count appears only
    // when neither flag is set.
    if (sync.lastRestoreUsedUnverifiedKey) {
      auto telling = showVaultKeyMessage(place, t.vaultKeyRenewalUnverifiedUsedCloud());
      co_await std::move(telling);
    } else if (sync.lastRestoreFollowedKeyRenewal) {
      showSnack(place, plainSnack(t.vaultKeyFollowed()));
    } else {
      showSnack(place, plainSnack(t.restoreSuccess(applied)));
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Text is left here only if the failure came before the password was moved into the task.
    wipe(password);
    if (progress) progress->close();
    log::print(QStringLiteral("VaultKey: using the cloud vault failed (") + currentErrorTypeName() + u')');
    if (place) {
      KvStatusSnackBarOptions options;
      options.durationMs = 8000;
      showSnack(place, kvStatusSnackBar(vaultKeyUnverifiedErrorText(error, catalogueOrEnglish(place)),
                                        KvStatus::danger, options));
    }
  }
}

}  // namespace kv
