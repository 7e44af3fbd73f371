/*
 * Writes the vault to a file, either as an encrypted backup or as plain CSV. runVaultExport checks
 * that there is something to export, asks for the format and then either hands over to
 * runPlainCsvExport or goes on itself with the master password, a new backup password and the
 * save. Both flows collect what they need in a FlowPlace before their first wait, and after the
 * questions they check that the vault is still unlocked, because it may have been locked while a
 * dialog was open. The services answer with an optional: true and false are reported, and an empty
 * one ends the flow quietly.
 */
#include "app/features/settings/vault_export_flow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/features/auth/auth_notifier.h"
#include "app/features/settings/lifecycle_hold.h"
#include "app/features/settings/master_password_gate.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/templates/template_providers.h"
#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"
#include "app/models/category_presets.h"
#include "app/models/password_policy.h"
#include "app/models/password_template.h"
#include "app/services/backup_service.h"
#include "app/services/database_service.h"
#include "app/state/error_type_name.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/row_button.h"
#include "app/ui/parts/toast.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

QLabel* bodyText(const QString& text, const QColor& color, QWidget* parent) {
  QLabel* label = settingsPlainLabel(text, parent);
  // HexArgb carries the colour's alpha into the style sheet; the default name would leave it out.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
  return label;
}

ui::DialogOptions dialogOptions(QWidget* context, bool dismissible) {
  ui::DialogOptions options;
  options.style.background = KvThemeBuildContext::kv(context).surface();
  // Decides whether a press beside the dialog may close it; the plain export warning passes false
  // and so has to be answered with a button.
  options.barrierDismissible = dismissible;
  return options;
}

// A choice of the format dialog: icon, title and description on one pressable button.
QPushButton* formatChoice(const QString& key, QStringView glyph, const QColor& color, const QString& name,
                          const QString& description, QWidget* parent) {
  // Sized by its labels, so a long description wraps onto more lines instead of being cut.
  auto* button = new KvRowButton(64, parent);
  button->setObjectName(key);
  // The visible texts are child labels and the button's own text stays empty, so a screen reader
  // needs the name set here.
  button->setAccessibleName(name);
  AppTheme::setButtonKind(button, KvButtonKind::text);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  auto* icon = new QLabel(button);
  icon->setPixmap(MaterialIcons::icon(glyph, 26, color).pixmap(26, 26));
  // Lets presses on the icon fall through to the button; the two labels below get the same
  // attribute for the same reason.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* top = bodyText(name, kv.textPrimary(), button);
  auto* below = bodyText(description, kv.textSecondary(), button);
  for (QLabel* label : {top, below}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(top);
  texts->addWidget(below);
  row->addLayout(texts, 1);
  return button;
}

// Where a flow runs and whom it tells.
struct FlowPlace {
  // Built at the very start of a flow, from a widget that may disappear during it. A null widget
  // leaves the context and the messenger null, and the flows return on a null context before they
  // use the rest.
  explicit FlowPlace(QWidget* at)
      : context(at),
        l10n(catalogueOrEnglish(at)),
        navigator(ui::Navigator::of(at)),
        messenger(at ? &ui::SnackBarHost::of(at) : nullptr),
        auth(rootScope().readShared(authProvider)) {}
  // The QPointers turn null when their widget is destroyed, so they have to be tested again after
  // a wait.
  QPointer<QWidget> context;
  // A plain reference: the catalogue has to outlive the flow, as it is still read for the last
  // notice.
  const AppLocalizations& l10n;
  QPointer<ui::Navigator> navigator;
  QPointer<ui::SnackBarHost> messenger;
  // Shared ownership, so that the lock state can be asked for even when the screen is gone.
  std::shared_ptr<AuthNotifier> auth;
};

// Asked after waits on the user, which can last any length of time. Going on without it could
// export from a vault that was locked in between.
bool stillUnlocked(const std::shared_ptr<AuthNotifier>& auth) { return auth->state() == AuthState::unlocked; }

void notify(const QPointer<ui::SnackBarHost>& messenger, const QPointer<QWidget>& context, const QString& text,
            KvStatus status, const QString& key = QString()) {
  // A notice is dropped when its place has been destroyed or is hidden, so the result of a long
  // export does not appear over some other screen.
  if (!messenger || !context || !context->isVisible()) return;
  KvStatusSnackBarOptions options;
  options.key = key;
  ui::SnackBarRequest request = kvStatusSnackBar(text, status, options);
  if (!key.isEmpty()) request.objectName = key;
  messenger->show(std::move(request));
}

// Joins the titles from the catalogue, so that the way shown to the user follows the language of
// the screens it names.
QString archivesPlace(const AppLocalizations& l10n) {
  return l10n.settingsTitle() + QStringLiteral(" > ") + l10n.backupAndRestoreSection() + QStringLiteral(" > ") +
         l10n.vaultArchiveTitle();
}

// The note about rows that will not be in the file; true only on an explicit continue.
QCoro::Task<bool> confirmUnreadableRows(QWidget* context, int count) {
  // The context is used without a test, so the caller has to make sure that it still exists.
  const AppLocalizations& l10n = catalogueOrEnglish(context);
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("plainExportUnreadableDialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  column->setSpacing(8);
  column->addWidget(settingsDialogTitle(l10n.exportFormatPlainCsv(), content));
  column->addWidget(bodyText(l10n.plainExportUnreadableRows(count) + u' ' + l10n.restoreSetAsideWhere(archivesPlace(l10n)),
                             kv.textSecondary(), content));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(QStringLiteral("plainExportUnreadableCancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  auto* go = new QPushButton(l10n.plainExportContinue(), content);
  go->setObjectName(QStringLiteral("plainExportUnreadableContinue"));
  buttons->addWidget(cancel);
  buttons->addWidget(go);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  QObject::connect(go, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  auto asking = ui::DialogHost::showForResult(context, content, dialogOptions(context, true));
  const QVariant answer = co_await std::move(asking);
  // A dialog that was dismissed gives an invalid variant and counts as a no, like the cancel
  // button.
  co_return answer.isValid() && answer.toBool();
}

// The backup password page: the new password (trimmed), or none when it was closed.
QCoro::Task<std::optional<QString>> askBackupPassword(ui::Navigator* navigatorIn, const AppLocalizations& l10n) {
  const QPointer<ui::Navigator> navigator(navigatorIn);
  // With the navigator gone or hidden there is nowhere to show the page, and the caller gets the
  // same answer as for a closed one.
  if (!navigator || !navigator->isVisible()) co_return std::nullopt;
  // The page keeps the checker and calls it while the user types or confirms, so the lambda copies
  // this address and does not refer to a variable of the coroutine.
  const AppLocalizations* catalogue = &l10n;
  auto* page = new PasswordInputPage(
      l10n.exportVault(), l10n.createBackupPasswordDescription() + QStringLiteral("\n\n") + l10n.backupPasswordRequirement(),
      true, [catalogue](const QString& password) {
        return backupPasswordProblemText(BackupPasswordPolicy::check(password), *catalogue);
      });
  auto pushing = navigator->pushForResult(page);
  QVariant result = co_await std::move(pushing);
  QString typed = result.toString();
  // Releases the variant's hold on the typed password before the flow goes on.
  result = QVariant();
  std::optional<QString> password = typed.trimmed();
  wipe(typed);
  // An entry of only spaces is empty after trimming and is treated like a closed page, so the
  // caller receives either none or a password with content.
  if (password->isEmpty()) co_return std::nullopt;
  co_return password;
}

}  // namespace

QString vaultExportFormatName(VaultExportFormat format) {
  // Whatever is not encrypted gets the second name, so a further format would need a branch of its
  // own here.
  return QStringLiteral("VaultExportFormat.") +
         (format == VaultExportFormat::encrypted ? QStringLiteral("encrypted") : QStringLiteral("plainCsv"));
}

PlainExportWarningDialog::PlainExportWarningDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("plainExportWarningDialog"));
  // Catalogue and theme come from the parent, which has to be a widget on the screen;
  // showPlainExportWarning detaches the dialog only after it is built.
  const AppLocalizations& l10n = catalogueOrEnglish(parent);
  const KvSemanticColors kv = KvThemeBuildContext::kv(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 12);
  column->setSpacing(10);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(MaterialIcons::icon(u"warning", 24, kv.warning()).pixmap(24, 24));
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(settingsDialogTitle(l10n.plainExportWarningTitle(), this), 1);
  column->addLayout(top);
  column->addWidget(bodyText(l10n.plainExportWarningBody(), kv.textPrimary(), this));
  column->addWidget(bodyText(l10n.plainExportNotIncluded(), kv.textSecondary(), this));
  _box = new QCheckBox(l10n.plainExportUnderstood(), this);
  _box->setObjectName(QStringLiteral("plainExportUnderstood"));
  _box->setMinimumHeight(44);
  column->addWidget(_box);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(l10n.cancel(), this);
  cancel->setObjectName(QStringLiteral("plainExportCancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  _continue = new QPushButton(l10n.plainExportContinue(), this);
  _continue->setObjectName(QStringLiteral("plainExportContinue"));
  // Starts disabled to match the unticked box; the toggled signal does not fire for the initial
  // state.
  _continue->setEnabled(false);
  buttons->addWidget(cancel);
  buttons->addWidget(_continue);
  column->addLayout(buttons);
  // Follows the box both ways: taking the tick away disables the button again.
  connect(_box, &QCheckBox::toggled, this, [this](bool on) {
    _understood = on;
    _continue->setEnabled(on);
  });
  connect(cancel, &QPushButton::clicked, this, [this] { ui::ModalRoute::closeRouteOf(this, false); });
  connect(_continue, &QPushButton::clicked, this, [this] {
    // Tests the tick once more, so the dialog cannot close with true by this path unless the box
    // is ticked at that moment.
    if (_understood) ui::ModalRoute::closeRouteOf(this, true);
  });
}

// Asks which kind of file to write and returns none when the user cancels or dismisses the dialog.
// The choice travels through the route's result as the number of its enumerator.
QCoro::Task<std::optional<VaultExportFormat>> showVaultExportFormatDialog(QWidget* context) {
  if (context == nullptr) co_return std::nullopt;
  const AppLocalizations& l10n = catalogueOrEnglish(context);
  const KvSemanticColors kv = KvThemeBuildContext::kv(context);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("exportFormatDialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 20, 16, 12);
  column->setSpacing(6);
  column->addWidget(settingsDialogTitle(l10n.exportFormatTitle(), content));
  QPushButton* encrypted =
      formatChoice(QStringLiteral("exportFormatEncrypted"), u"gpp_good", kv.success(),
                   l10n.exportFormatEncrypted(), l10n.exportFormatEncryptedDescription(), content);
  QPushButton* plain = formatChoice(QStringLiteral("exportFormatPlainCsv"), u"warning", kv.warning(),
                                    l10n.exportFormatPlainCsv(), l10n.exportFormatPlainCsvDescription(), content);
  column->addWidget(encrypted);
  column->addWidget(plain);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(QStringLiteral("exportFormatCancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  QObject::connect(encrypted, &QPushButton::clicked, content,
                   [content] { ui::ModalRoute::closeRouteOf(content, int(VaultExportFormat::encrypted)); });
  QObject::connect(plain, &QPushButton::clicked, content,
                   [content] { ui::ModalRoute::closeRouteOf(content, int(VaultExportFormat::plainCsv)); });
  // Closes without a value, which leaves the answer invalid and keeps cancelling distinct from
  // both formats.
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content); });
  auto asking = ui::DialogHost::showForResult(context, content, dialogOptions(context, true));
  const QVariant answer = co_await std::move(asking);
  // Must come before the conversion: toInt gives 0 for an invalid variant, and the cast would make
  // a format of it that nobody chose.
  if (!answer.isValid()) co_return std::nullopt;
  co_return VaultExportFormat(answer.toInt());
}

QCoro::Task<bool> showPlainExportWarning(QWidget* context) {
  if (context == nullptr) co_return false;
  auto* dialog = new PlainExportWarningDialog(context);
  // The context served as parent only for reading theme and language; the dialog is detached
  // before the host shows it as the content of its own route.
  dialog->setParent(nullptr);
  auto asking = ui::DialogHost::showForResult(context, dialog, dialogOptions(context, false));
  const QVariant answer = co_await std::move(asking);
  co_return answer.isValid() && answer.toBool();
}

// Both formats go through this wrapper, which hands the export's own keys for the waiting notice
// and the wrong-password notice to the shared master password check.
QCoro::Task<bool> confirmMasterPasswordForExport(ui::Navigator* navigator, ui::SnackBarHost* messenger,
                                                 const AppLocalizations& l10n, QString message, QString title) {
  auto confirming = confirmMasterPassword(navigator, messenger, l10n, std::move(message), std::move(title),
                                          QString::fromLatin1(kPlainExportWaitNoticeKey),
                                          QString::fromLatin1(kPlainExportWrongPasswordKey));
  const bool confirmed = co_await std::move(confirming);
  co_return confirmed;
}

// The order is warning, master password, note about unreadable rows, then the file. Each question
// can end the flow, and nothing is written before the last one is answered with a yes.
QCoro::Task<> runPlainCsvExport(QWidget* contextIn) {
  // Taken before the first wait, so notices reach this place even when the calling row was rebuilt.
  const FlowPlace place(contextIn);
  if (!place.context) co_return;
  ProviderScope& scope = rootScope();
  // Both services are held by shared pointers from before the first question, so the flow does not
  // look them up again after a wait.
  const std::shared_ptr<PlainExportService> service = scope.readShared(plainExportServiceProvider);
  const std::shared_ptr<TemplateRepository> templates = scope.readShared(templateRepositoryProvider);

  auto warning = showPlainExportWarning(place.context);
  const bool accepted = co_await std::move(warning);
  // The navigator is needed next, for the password page, so it is tested together with the lock
  // state.
  if (!accepted || !place.navigator || !stillUnlocked(place.auth)) co_return;
  auto confirming = confirmMasterPasswordForExport(place.navigator, place.messenger, place.l10n, place.l10n.plainExportPasswordMessage(),
                                                   place.l10n.exportFormatPlainCsv());
  const bool confirmed = co_await std::move(confirming);
  if (!confirmed || !stillUnlocked(place.auth)) co_return;
  int unreadable = 0;
  try {
    auto counting = service->unreadableRowCount();
    unreadable = co_await std::move(counting);
  } catch (...) {
    log::print(QStringLiteral("Plain export: rows not counted (%1)").arg(currentErrorTypeName()));
    unreadable = 0;
  }
  // The extra question appears only when rows would be missing from the file; with 0 the flow goes
  // straight on. The context is tested first, since counting was a wait too.
  if (unreadable > 0) {
    if (!place.navigator || !place.context) co_return;
    auto noting = confirmUnreadableRows(place.context, unreadable);
    const bool goOn = co_await std::move(noting);
    if (!goOn || !stillUnlocked(place.auth)) co_return;
  }
  try {
    // A failure here is logged and does not stop the export.
    templates->ensureLoaded();
  } catch (...) {
    log::print(QStringLiteral("Plain export: templates not loaded (%1)").arg(currentErrorTypeName()));
  }
  // Stays empty when the service reports neither success nor failure, and the flow then ends
  // without a notice. An exception is turned into false and reported as a failed export.
  std::optional<bool> written;
  try {
    // The callbacks get a weak reference, so a service that keeps them does not keep the notifier
    // alive. When the notifier is gone, the first callback answers that the vault is not unlocked.
    const std::weak_ptr<AuthNotifier> owner = place.auth;
    auto exporting = service->exportCsv(
        unreadable,
        [owner] {
          const std::shared_ptr<AuthNotifier> a = owner.lock();
          return a && a->state() == AuthState::unlocked;
        },
        place.l10n.exportFormatPlainCsv(), [owner]() -> std::function<void()> {
          // Lets the service take the lifecycle hold itself at the time it needs it. Without a
          // notifier there is nothing to hold, and an empty function is returned.
          const std::shared_ptr<AuthNotifier> a = owner.lock();
          return a ? a->holdLifecycle() : std::function<void()>();
        },
        plainExportLabels(place.l10n), place.context ? place.context->window() : nullptr);
    written = co_await std::move(exporting);
  } catch (...) {
    log::print(QStringLiteral("Plain export error (%1)").arg(currentErrorTypeName()));
    written = false;
  }
  if (!written) co_return;
  if (*written) {
    // Shows the name alone: for a path ending in folder/vault.csv the notice says vault.csv.
    notify(place.messenger, place.context, place.l10n.plainExportSavedAs(QFileInfo(service->lastExportPath).fileName()),
           KvStatus::success, QStringLiteral("plainExportSaved"));
  } else {
    notify(place.messenger, place.context, place.l10n.exportFailed(), KvStatus::danger, QStringLiteral("plainExportFailed"));
  }
}

// Runs the whole export from the first check to the notice. The caller's beforeSaving is optional
// and runs at most once: before the CSV flow starts, or on the encrypted path after the backup
// password is given.
QCoro::Task<> runVaultExport(QWidget* contextIn, std::function<void()> beforeSaving) {
  // Taken before the first wait, so notices reach this place even when the calling row was rebuilt.
  const FlowPlace place(contextIn);
  if (!place.context) co_return;
  ProviderScope& scope = rootScope();
  const std::shared_ptr<DatabaseService> database = scope.readShared(databaseServiceProvider);
  const std::shared_ptr<BackupService> backup = scope.readShared(backupServiceProvider);
  // Still empty here. It is taken only for the encrypted path, shortly before the backup password
  // page, so the earlier questions run without a hold.
  ScopedLifecycleHold hold;
  try {
    // Items in the trash are not exported: a vault of only those has nothing to export.
    auto checking = database->hasLiveVaultItem();
    const bool any = co_await std::move(checking);
    if (!any) {
      // An empty vault is reported before any question, so nobody chooses a format or types a
      // password for nothing.
      notify(place.messenger, place.context, place.l10n.emptyVaultExportWarning(), KvStatus::danger);
      co_return;
    }
    if (!place.context || !stillUnlocked(place.auth)) co_return;
    auto choosing = showVaultExportFormatDialog(place.context);
    const std::optional<VaultExportFormat> format = co_await std::move(choosing);
    // A dismissed dialog, a closed screen and a vault locked meanwhile all end here without a
    // notice, as nothing has been started.
    if (!format || !place.context || !stillUnlocked(place.auth)) co_return;
    if (*format == VaultExportFormat::plainCsv) {
      if (beforeSaving) beforeSaving();
      // The CSV flow asks for the master password itself and passes its own hold callback to the
      // service, so neither is done here.
      auto plain = runPlainCsvExport(place.context);
      co_await std::move(plain);
      // That flow has shown its own notice; going on would start the encrypted export as well.
      co_return;
    }
    auto confirming = confirmMasterPasswordForExport(place.navigator, place.messenger, place.l10n, place.l10n.encryptedExportPasswordMessage(),
                                                     place.l10n.exportVault());
    const bool confirmed = co_await std::move(confirming);
    // The master password confirms who is asking; the password asked for next is a different one,
    // which will protect the backup file.
    if (!confirmed || !place.context || !stillUnlocked(place.auth)) co_return;
    // From the backup password page to the end of the save dialog, the window may lose the focus.
    hold.take(*place.auth);
    auto asking = askBackupPassword(place.navigator, place.l10n);
    std::optional<QString> password = co_await std::move(asking);
    if (!password || !stillUnlocked(place.auth)) {
      // The vault was locked while the page was open: the password already typed is wiped before
      // the flow is left.
      if (password) wipe(*password);
      co_return;
    }
    // Reached only with a password at hand and the vault unlocked, so leaving one of the earlier
    // questions on this path does not trigger it.
    if (beforeSaving) beforeSaving();
    const std::weak_ptr<AuthNotifier> owner = place.auth;
    auto exporting = backup->exportVault(*password, place.l10n.exportVault(), place.context ? place.context->window() : nullptr,
                                         [owner] {
                                           const std::shared_ptr<AuthNotifier> a = owner.lock();
                                           // Lets the service ask for the lock state at its own
                                           // moments during the export; a notifier that no longer
                                           // exists counts as locked.
                                           return a && a->state() == AuthState::unlocked;
                                         });
    wipe(*password);
    const std::optional<bool> written = co_await std::move(exporting);
    // Released as soon as the export has ended, before the notice, so that the usual handling of a
    // window losing focus applies again.
    hold.release();
    // An empty answer is neither a success nor a failure, so no notice is shown.
    if (!written) co_return;
    notify(place.messenger, place.context, *written ? place.l10n.exportSuccess() : place.l10n.exportFailed(),
           *written ? KvStatus::success : KvStatus::danger);
  } catch (...) {
    // The type only: messages of a failed write can carry the file's path.
    log::print(QStringLiteral("Export error (%1)").arg(currentErrorTypeName()));
    // Covers an exception from any step above, including the first check of the vault; the notice
    // is skipped if the screen has gone.
    notify(place.messenger, place.context, place.l10n.exportFailed(), KvStatus::danger);
  }
}

}  // namespace kv
