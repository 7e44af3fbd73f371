/*
 * Shows the state of the local bridge service and passes the user's actions on to it. The service
 * holds all of the state: its changed signal schedules a rebuild, and build() decides from the
 * service's current values which rows exist. Copying the PIN, renewing it and forgetting the
 * Firefox pairing run as coroutines that may outlast the section, so they hold guarded pointers
 * and check them after each wait before they touch a widget.
 */
#include "app/features/settings/bridge_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/help/help_widgets.h"
#include "app/l10n/app_localizations.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

// The number the toast counts down from. The clipboard call does not receive it, so a change here
// alters the display alone.
constexpr int kPinCopySeconds = 60;

// The tip serves twice, as the tool tip and as the accessible name, because the button has an icon
// and no text.
QToolButton* iconButton(const QString& key, QStringView glyph, const QString& tip, const QColor& color,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(key);
  button->setAutoRaise(true);
  button->setFixedSize(44, 44);
  button->setIcon(MaterialIcons::icon(glyph, 18, color));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  return button;
}

}  // namespace

BrowserBridgeSection::BrowserBridgeSection(QWidget* parent)
    : SettingsSectionWidget(QStringLiteral("settings_bridge_section"), parent) {
  LocalBridgeService& bridge = rootScope().read(localBridgeServiceProvider);
  // No field of the section stores a service value, so this signal is what keeps the rows up to
  // date after a change.
  connect(&bridge, &LocalBridgeService::changed, this, &SettingsSectionWidget::scheduleRebuild);
  rebuildNow();
}

void BrowserBridgeSection::build(QWidget* content, QVBoxLayout* column) {
  LocalBridgeService& bridge = rootScope().read(localBridgeServiceProvider);
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  // Turns null when the section is deleted; the click handlers below test it before they start a
  // coroutine on the section.
  QPointer<BrowserBridgeSection> self(this);
  column->addWidget(new HelpSectionHeader(l10n.helpTopicBrowserBridgeTitle(), HelpTopic::browserBridge, content));
  QVBoxLayout* rows = nullptr;
  column->addWidget(settingsCard(QStringLiteral("settings_bridge_card"), content, &rows));

  auto* main = new SettingsRow(QStringLiteral("localBridgeSwitchTile"),
                               buildSettingsLeadingIcon(u"link", kv.success(), content), l10n.localBridgeTitle(),
                               l10n.localBridgeSubtitle(), SettingsRowEnd::none, content);
  auto* toggle = new SettingsSwitch(QStringLiteral("localBridgeSwitch"), bridge.enabled(), content);
  // Connected after the switch took its value from the service, so a rebuild does not call
  // setEnabled() again.
  connect(toggle, &QCheckBox::toggled, this, [](bool on) {
    auto setting = rootScope().read(localBridgeServiceProvider).setEnabled(on);
    Q_UNUSED(setting);
  });
  main->addTrailing(toggle);
  rows->addWidget(main);

  // The toolkit's own text of a bind failure is English and technical: the catalogue's words stand for it.
  const QString problem = bridge.serverError()
                              ? l10n.localBridgeServerError(QString::number(bridge.port()))
                              : bridge.legacyClientMessage().value_or(QString());
  // One problem shows at a time: a server error hides the legacy client message. With neither, the
  // text is empty and both the line and its divider are left out.
  if (!problem.isEmpty()) {
    rows->addWidget(settingsDivider(0, content));
    auto* line = new QWidget(content);
    auto* box = new QHBoxLayout(line);
    box->setContentsMargins(16, 10, 16, 12);
    auto* glyph = new QLabel(line);
    glyph->setPixmap(MaterialIcons::icon(u"warning", 16, kv.dangerText()).pixmap(16, 16));
    // Keeps the icon beside the first line when the text wraps to several.
    box->addWidget(glyph, 0, Qt::AlignTop);
    auto* text = new QLabel(problem, line);
    text->setObjectName(QStringLiteral("localBridgeProblem"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    styleLabel(text, KvTypography::caption(std::nullopt), kv.dangerText());
    box->addWidget(text, 1);
    rows->addWidget(line);
  }

  // The PIN row needs the bridge switched on and a PIN that is not empty, but not a listening
  // server: after a bind error the PIN can still be copied or renewed.
  if (bridge.enabled() && !bridge.pin().isEmpty()) {
    rows->addWidget(settingsDivider(60, content));
    auto* pin = new SettingsRow(QStringLiteral("localBridgePin"), buildSettingsLeadingIcon(u"tag", kv.accent(), content),
                                l10n.localBridgePinTitle(), bridge.pin(), SettingsRowEnd::none, content);
    // The label's style sheet sets its font, so the PIN's monospace look goes there too.
    pin->subtitleLabel()->setStyleSheet(
        QStringLiteral("QLabel { font-family: '%1'; font-size: 17px; font-weight: 600; letter-spacing: 3px;"
                       " color: %2; }")
            .arg(QString::fromLatin1(KvTypography::kMonoFamily), kv.textPrimary().name(QColor::HexRgb)));
    pin->subtitleLabel()->setObjectName(QStringLiteral("localBridgePinText"));
    // Keeps the PIN running from left to right when the interface language runs the other way.
    pin->subtitleLabel()->setLayoutDirection(Qt::LeftToRight);
    QToolButton* copy = iconButton(QStringLiteral("localBridgePinCopy"), u"content_copy", l10n.copy(),
                                   kv.accent(), content);
    connect(copy, &QToolButton::clicked, this, [self] {
      if (self) self->_copyPin();
    });
    pin->addTrailing(copy);
    QToolButton* renew = iconButton(QStringLiteral("localBridgePinRegenerate"), u"refresh",
                                    l10n.localBridgeRegeneratePin(), kv.accent(), content);
    connect(renew, &QToolButton::clicked, this, [self] {
      if (self) self->_regeneratePin();
    });
    pin->addTrailing(renew);
    rows->addWidget(pin);
  }

  // Pairing needs the server: no Start while it is not listening (a bind error).
  if (bridge.enabled() && !bridge.pin().isEmpty() && bridge.isListening()) {
    rows->addWidget(settingsDivider(60, content));
    // Taken once per build and captured by the click handler, so a click does what the button's
    // label says: a button built as Stop closes the window, one built as Start opens it. A rebuild
    // is needed to swap the two.
    const bool open = bridge.isPairingWindowOpen();
    auto* window = new SettingsRow(QStringLiteral("localBridgePairWindow"),
                                   buildSettingsLeadingIcon(u"link", kv.accent(), content),
                                   l10n.localBridgePairWindowTitle(),
                                   open ? l10n.localBridgePairWindowOpen() : l10n.localBridgePairWindowHint(),
                                   SettingsRowEnd::none, content);
    auto* action = new QPushButton(open ? l10n.localBridgePairWindowStop() : l10n.localBridgePairWindowStart(),
                                   content);
    action->setObjectName(QStringLiteral("localBridgePairWindowAction"));
    action->setFlat(true);
    action->setMinimumHeight(44);
    connect(action, &QPushButton::clicked, this, [open] {
      // The service is read again at the click, so the handler does not hold a reference from the
      // time of the build.
      LocalBridgeService& service = rootScope().read(localBridgeServiceProvider);
      if (open) {
        service.closePairingWindow();
      } else {
        auto opening = service.openPairingWindow();
        Q_UNUSED(opening);
      }
    });
    window->addTrailing(action);
    rows->addWidget(window);
  }

  // Depends on a stored origin alone, so the pairing can be forgotten while the bridge is switched
  // off.
  if (bridge.firefoxOrigin()) {
    rows->addWidget(settingsDivider(60, content));
    auto* forget = new SettingsRow(QStringLiteral("localBridgeForgetFirefox"),
                                   buildSettingsLeadingIcon(u"block", kv.danger(), content),
                                   l10n.localBridgeForgetFirefoxTitle(), l10n.localBridgeForgetFirefoxSubtitle(),
                                   SettingsRowEnd::none, content);
    // The row has no end mark such as a chevron, so it is made clickable explicitly.
    forget->setActivatable(true);
    connect(forget, &SettingsRow::activated, this, [self] {
      if (self) self->_confirmForgetFirefox();
    });
    rows->addWidget(forget);
  }
  column->addSpacing(18);
}

// Copies the PIN that the service holds at the click, then confirms it with a toast. The toast
// waits for the copy to finish, so it does not announce one that is still under way.
QCoro::Task<> BrowserBridgeSection::_copyPin() {
  QPointer<BrowserBridgeSection> self(this);
  const QString pin = rootScope().read(localBridgeServiceProvider).pin();
  // The shared pointer keeps the clipboard service alive across the wait, even if its provider
  // lets go of it.
  std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
  auto copying = clipboard->copy(pin);
  co_await std::move(copying);
  // The section may have been deleted during the wait, and the toast and its text both need it.
  if (!self) co_return;
  TovikToastOptions options;
  options.countdownSeconds = kPinCopySeconds;
  options.icon = KvGlyph::copy;
  TovikToast::show(this, catalogueOrEnglish(this).localBridgePinCopied(), options);
}

// Asks the service for a new PIN and speaks up only on a storage failure; success brings no
// message.
QCoro::Task<> BrowserBridgeSection::_regeneratePin() {
  // The message host and the text are fetched before the wait, while the section surely exists.
  // After it, nothing here uses the section, so a failure can still be reported when the user has
  // left the settings.
  QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  const QString failed = catalogueOrEnglish(this).localBridgePinNotSaved();
  try {
    auto renewing = rootScope().read(localBridgeServiceProvider).regeneratePin();
    co_await std::move(renewing);
  } catch (const BridgeStorageException&) {
    // The service has written the diagnostics line and kept the stored PIN when the new one was not written.
    if (messenger) messenger->show(kvStatusSnackBar(failed, KvStatus::danger));
  }
}

// Asks first, then either renews the PIN or forgets the pairing, and reports the outcome on the
// message host found at the start. Nothing changes in the service until the dialog has been
// confirmed.
QCoro::Task<> BrowserBridgeSection::_confirmForgetFirefox() {
  QPointer<BrowserBridgeSection> self(this);
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(this));
  // Created without a parent, because the dialog route takes it over and deletes it when it
  // closes.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("localBridgeForgetFirefoxDialog"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 18, 20, 12);
  column->setSpacing(8);
  auto* title = new QLabel(l10n.localBridgeForgetFirefoxTitle(), content);
  title->setTextFormat(Qt::PlainText);
  styleLabel(title, KvTypography::headline(kv.textPrimary()), kv.textPrimary());
  column->addWidget(title);
  auto* body = new QLabel(l10n.localBridgeForgetFirefoxBody(), content);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  column->addWidget(body);
  column->addSpacing(4);
  auto* renew = new QCheckBox(l10n.localBridgeForgetFirefoxRenewPin(), content);
  renew->setObjectName(QStringLiteral("localBridgeForgetFirefoxRenewPin"));
  column->addWidget(renew);
  auto* hint = new QLabel(l10n.localBridgeForgetFirefoxRenewPinHint(), content);
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  styleLabel(hint, KvTypography::caption(std::nullopt), kv.textSecondary());
  column->addWidget(hint);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(QStringLiteral("localBridgeForgetFirefoxCancel"));
  auto* confirm = new QPushButton(l10n.localBridgeForgetFirefoxConfirm(), content);
  confirm->setObjectName(QStringLiteral("localBridgeForgetFirefoxConfirm"));
  confirm->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(kv.dangerText().name(QColor::HexRgb)));
  // Both buttons share their look and height; the order of this list is their order on screen,
  // with Cancel first.
  for (QPushButton* b : {cancel, confirm}) {
    b->setFlat(true);
    b->setMinimumHeight(44);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);
  // The box's state is read when the dialog closes, before the route deletes it.
  auto renewPin = std::make_shared<bool>(false);
  // The value passed here becomes the answer that the coroutine waits for: false from Cancel, true
  // from Confirm.
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  // The tick is copied into the shared flag before the route closes. The coroutine and this
  // handler each hold the flag, so it outlives the checkbox.
  QObject::connect(confirm, &QPushButton::clicked, content, [content, renew, renewPin] {
    *renewPin = renew->isChecked();
    ui::ModalRoute::closeRouteOf(content, true);
  });
  ui::DialogOptions options;
  options.style.background = kv.surface();
  QCoro::Task<QVariant> asking = ui::DialogHost::showForResult(this, content, options);
  const QVariant answer = co_await std::move(asking);
  // A dialog that closes without a value gives an empty QVariant, which converts to false and so
  // counts as Cancel.
  if (!answer.toBool()) co_return;
  // Fetched after the answer, since the dialog can stay open for any length of time.
  LocalBridgeService& bridge = rootScope().read(localBridgeServiceProvider);
  QString done;
  try {
    // The two calls are alternatives: with the box ticked regeneratePin() runs and
    // forgetFirefoxPairing() does not. The success text is set after the wait, so an exception
    // leaves it empty.
    if (*renewPin) {
      auto renewing = bridge.regeneratePin();
      co_await std::move(renewing);
      done = l10n.localBridgeForgetFirefoxDoneNewPin();
    } else {
      auto forgetting = bridge.forgetFirefoxPairing();
      co_await std::move(forgetting);
      done = l10n.localBridgeForgetFirefoxDone();
    }
  } catch (const BridgeStorageException&) {
    // Forgotten for this run; the next start could bring the pairing back, so no success is claimed.
    done.clear();
    if (*renewPin && messenger) messenger->show(kvStatusSnackBar(l10n.localBridgePinNotSaved(), KvStatus::danger));
  }
  // An empty text means that storing failed. Traced through: box ticked and PIN stored gives the
  // new-PIN text, box clear and pairing forgotten gives the plain text, and a storage exception
  // skips this line. The host is tested because it may have gone during the waits.
  if (!done.isEmpty() && messenger) messenger->show(kvStatusSnackBar(done, KvStatus::success));
  Q_UNUSED(self);
}

}  // namespace kv
