/*
 * Asks for a typed confirmation word and wipes the vault on this device. The dialog enables its
 * destructive button through vaultResetWordMatches() and answers through its modal route, which
 * confirmVaultReset() turns into a bool. runVaultReset() asks nothing itself, so its caller has to
 * get the confirmation first. It shuts down the services around the vault as far as they let it,
 * then locks, closes the database, wipes, reloads the settings held in memory and tells the lock
 * owner last.
 */
#include "app/features/auth/vault_reset_flow.h"

#include "app/state/lock_settings.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/auth/auth_notifier.h"
#include "app/l10n/app_localizations.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/i_cloud_auth_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/state/error_type_name.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/vault_reset_service.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace kv {

namespace {

QString normalisedWord(const QString& text) {
  QString out = text.trimmed();
  // Has to come before toLower(), which would make "İ" an "i" followed by a combining dot, while
  // "ı" would stay as it is. With the three replacements "SİL", "SIL" and "sıl" all end as "sil".
  out.replace(QChar(0x0130), u'i');
  out.replace(u'I', u'i');
  out.replace(QChar(0x0131), u'i');
  return out.toLower();
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // By default a label guesses the format, and a text that looks like markup would be rendered as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A preparation whose failure must not stop the reset.
QCoro::Task<> prepareQuietly(QString name, std::function<QCoro::Task<>()> step) {
  try {
    // The call itself is inside the try as well, so a step that throws before it returns a task is
    // logged like one that fails while awaited.
    auto running = step();
    co_await running;
  } catch (...) {
    log::print(QStringLiteral("Vault reset: ") + name + QStringLiteral(" failed (") + currentErrorTypeName() + u')');
  }
}

}  // namespace

bool vaultResetWordMatches(const QString& typed, const QString& word) {
  const QString given = normalisedWord(typed);
  // Without this test an empty catalogue word would match an empty field and enable the button.
  if (given.isEmpty()) return false;
  return given == normalisedWord(word) || given == QLatin1String("delete");
}

VaultResetDialog::VaultResetDialog(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("vaultResetDialog"));
  const AppLocalizations& l10n = catalogueOrEnglish(parent);
  // One copy of the word feeds the instruction, the placeholder and the comparison, so the word
  // shown stays the word accepted if the language changes while the dialog is open.
  _word = l10n.resetVaultConfirmWord();

  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(this);

  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(20, 20, 20, 12);
  QLabel* title = wrappedLabel(l10n.resetVaultTitle(), inner);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(17);
  title->setFont(bold);
  AppTheme::setTextRole(title, KvTextRole::primary);
  QLabel* body = wrappedLabel(l10n.resetVaultBody(), inner);
  body->setObjectName(QStringLiteral("vaultResetBody"));
  AppTheme::setTextRole(body, KvTextRole::secondary);
  QLabel* instruction = wrappedLabel(l10n.resetVaultTypeToConfirm(_word), inner);
  QFont semiBold = instruction->font();
  semiBold.setWeight(QFont::DemiBold);
  instruction->setFont(semiBold);
  AppTheme::setTextRole(instruction, KvTextRole::primary);
  _field = new QLineEdit(inner);
  _field->setObjectName(QStringLiteral("vaultResetConfirmField"));
  _field->setPlaceholderText(_word);
  // No completion or prediction for the confirmation word.
  _field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  column->addWidget(title);
  column->addSpacing(8);
  column->addWidget(body);
  column->addSpacing(12);
  column->addWidget(instruction);
  column->addSpacing(8);
  column->addWidget(_field);
  column->addSpacing(12);

  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = new QPushButton(l10n.cancel(), inner);
  cancel->setObjectName(QStringLiteral("vaultResetCancel"));
  AppTheme::setButtonKind(cancel, KvButtonKind::text);
  _confirm = new QPushButton(l10n.resetVaultConfirmButton(), inner);
  _confirm->setObjectName(QStringLiteral("vaultResetConfirm"));
  AppTheme::setButtonKind(_confirm, KvButtonKind::destructive);
  // The dialog lives in the window's overlay and takes the window's theme, not the calling page's.
  const QColor red = KvThemeBuildContext::kv(parent ? parent->window() : nullptr).danger();
  // HexArgb keeps the colour's alpha in the style sheet. The :enabled selector leaves the disabled
  // look to the theme.
  _confirm->setStyleSheet(QStringLiteral("QPushButton:enabled { color: %1; }").arg(red.name(QColor::HexArgb)));
  row->addWidget(cancel);
  row->addWidget(_confirm);
  column->addLayout(row);

  connect(_field, &QLineEdit::textChanged, this, [this] { _update(); });
  connect(cancel, &QPushButton::clicked, this, [this] { ui::ModalRoute::closeRouteOf(this, false); });
  connect(_confirm, &QPushButton::clicked, this, [this] {
    // The word is tested again at the click, so a true answer does not rest on the button's
    // enabled state alone.
    if (vaultResetWordMatches(_field->text(), _word)) ui::ModalRoute::closeRouteOf(this, true);
  });
  // textChanged has not fired yet, so this call sets the starting state: an empty field and a
  // disabled button.
  _update();

  // setWidget() switches the widget's autoFillBackground on, so switching it off has to come after
  // this call.
  setWidget(inner);
  // The panel's own colour shows through.
  inner->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  QSizePolicy policy = sizePolicy();
  // A parent layout asks for heightForWidth() only when the size policy carries this flag.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _inner = inner;
}

void VaultResetDialog::_update() { _confirm->setEnabled(vaultResetWordMatches(_field->text(), _word)); }

// A scroll area limits its own size hint, so the content's full hint is passed on instead.
QSize VaultResetDialog::sizeHint() const { return _inner ? _inner->sizeHint() : QScrollArea::sizeHint(); }

// The wrapped labels grow taller as the width shrinks, so the content's layout is asked for its
// height at this very width.
int VaultResetDialog::heightForWidth(int width) const {
  if (!_inner || !_inner->layout()) return QScrollArea::heightForWidth(width);
  QLayout* layout = _inner->layout();
  return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

QCoro::Task<bool> confirmVaultReset(QWidget* context) {
  auto* dialog = new VaultResetDialog(context);
  ui::DialogOptions options;
  options.style.background = KvThemeBuildContext::kv(context ? context->window() : nullptr).surface();
  auto showing = ui::DialogHost::showForResult(context, dialog, options);
  const QVariant answer = co_await showing;
  // An answer without a value counts as a refusal, just like the false from the cancel button.
  co_return answer.isValid() && answer.toBool();
}

QCoro::Task<bool> runVaultReset(ProviderScope& scope) {
  // The shared pointer, copied into the step as well, keeps the service alive across the await;
  // the services below are held the same way.
  std::shared_ptr<ClipboardService> clipboard = scope.readShared(clipboardServiceProvider);
  auto clearing = prepareQuietly(QStringLiteral("clipboard"), [clipboard] { return clipboard->clear(); });
  co_await clearing;
  std::shared_ptr<LocalBridgeService> bridge = scope.readShared(localBridgeServiceProvider);
  // The bridge stops listening first, whatever the PIN step does after.
  auto disabling = prepareQuietly(QStringLiteral("bridge"), [bridge] { return bridge->setEnabled(false); });
  co_await disabling;
  // This lambda is a coroutine and reads its capture from the lambda object, which must outlive
  // the await. prepareQuietly() keeps it in its own frame, as a by-value parameter, until the step
  // is done.
  auto unpairing = prepareQuietly(QStringLiteral("bridge PIN"), [bridge]() -> QCoro::Task<> {
    auto regenerating = bridge->regeneratePin();
    co_await regenerating;
  });
  co_await unpairing;
  std::shared_ptr<ICloudAuthService> google = scope.readShared(cloudAuthServiceProvider);
  auto googleOut = prepareQuietly(QStringLiteral("google"), [google] { return google->disconnect(); });
  co_await googleOut;
  std::shared_ptr<OneDriveService> oneDrive = scope.readShared(oneDriveServiceProvider);
  auto oneDriveOut = prepareQuietly(QStringLiteral("onedrive"), [oneDrive] { return oneDrive->disconnect(); });
  co_await oneDriveOut;

  // From here on failures are no longer swallowed: an exception while closing the database ends
  // the run before the wipe begins.
  CryptoService::lock();
  std::shared_ptr<DatabaseService> database = scope.readShared(databaseServiceProvider);
  auto closing = database->closeForReset();
  co_await closing;

  try {
    VaultResetService service;
    auto resetting = service.reset();
    co_await resetting;
  } catch (const VaultResetException&) {
    // The vault is left locked and the database closed, with the settings not reloaded and the
    // lock owner not told. Exceptions of other types reach the caller.
    co_return false;
  }

  // The settings held in memory are read again from the cleared preferences.
  scope.read(autoSyncEnabledProvider).reload();
  scope.read(activeCloudProviderProvider).reload();
  scope.read(cloudProviderSelectionProvider).forget();
  scope.read(autoLockMinutesProvider).reload();
  scope.read(lockOnMinimizeProvider).reload();
  scope.read(screenCaptureAllowedProvider).reload();

  // Comes after the reloads, so whatever reacts to the lock owner's change already finds the
  // settings read afresh.
  std::shared_ptr<AuthNotifier> auth = scope.readShared(authProvider);
  auto checking = auth->vaultWasReset();
  co_await checking;
  co_return true;
}

}  // namespace kv
