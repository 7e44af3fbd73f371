/*
 * Shows one card for each cloud store and runs the flows behind its buttons: signing in and out,
 * moving sync to the other store and confirming a changed account. Account labels copied from the
 * services decide what a card offers; a set label means signed in, even when it is empty. The
 * flows are coroutines started detached from button clicks. They set a busy flag, wait for a
 * service, check that the section still exists, then report through _notify() and clear the flag.
 * Both stores must have finished start-up before a signed-in one may be adopted as the active
 * store, so the result does not depend on which is faster.
 */
#include "app/features/settings/settings_cloud.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/features/auth/auth_notifier.h"
#include "app/features/help/help_widgets.h"
#include "app/features/settings/cloud_sync_issue_banner.h"
#include "app/l10n/app_localizations.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_store_choice.h"
#include "app/services/cloud/cloud_store_providers.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/google_drive_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/cloud/windows_cloud_auth_service.h"
#include "app/services/cloud/windows_google_loopback_oauth.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

// The stores that get a card, in the order the cards appear.
constexpr CloudProvider kStores[] = {CloudProvider::googleDrive, CloudProvider::oneDrive};

// Ends the object names and notice keys of a store, which keeps those of the two cards apart.
QString suffixOf(CloudProvider provider) { return cloudProviderName(provider); }

// Released when the flow ends, whatever way it ends.
struct LifecycleHold {
  // Without an auth notifier the release function is empty, and the destructor then has nothing to
  // call. As a local of a coroutine the hold lasts across its waits.
  explicit LifecycleHold(AuthNotifier* auth) : release(auth ? auth->holdLifecycle() : AuthNotifier::ReleaseHold()) {}
  ~LifecycleHold() {
    if (release) release();
  }
  // A copy would call the same release function a second time.
  LifecycleHold(const LifecycleHold&) = delete;
  LifecycleHold& operator=(const LifecycleHold&) = delete;
  AuthNotifier::ReleaseHold release;
};

// Takes milliseconds since the epoch and shows local time. A sync at five past nine reads "09:05"
// on the same day; from the next day on, the locale's short date stands before it.
QString formatSyncTime(std::int64_t ms) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  const QLocale locale;
  if (at.date() == QDate::currentDate()) return locale.toString(at.time(), QStringLiteral("HH:mm"));
  return locale.toString(at.date(), QLocale::ShortFormat) + u' ' + locale.toString(at.time(), QStringLiteral("HH:mm"));
}

// Outlined in `color`, or filled with it and white text.
QPushButton* cardButton(const QString& key, QStringView icon, const QString& label, const QColor& color, int height,
                        QWidget* parent, bool filled = false) {
  // The height given is the outer one. The style sheet's min-height leaves out the border, so the
  // outlined form subtracts its two 1 pixel edges: 44 becomes 42 plus 2. The filled form has no
  // border and uses the number as it is.
  auto* button = new QPushButton(label, parent);
  button->setObjectName(key);
  button->setMinimumHeight(height);
  const QColor ink = filled ? QColor(Qt::white) : color;
  if (!icon.isEmpty()) button->setIcon(MaterialIcons::icon(icon, 18, ink));
  const QString c = color.name(QColor::HexRgb);
  // The style sheet's box decides the height, so the height goes into it too.
  button->setStyleSheet(
      filled ? QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; padding: 0 14px;"
                              " min-height: %2px; } QPushButton:disabled { background: rgba(128,128,128,0.35); }")
                   .arg(c)
                   .arg(height)
             : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; border-radius: 10px;"
                              " padding: 0 14px; min-height: %2px; } QPushButton:disabled { color: gray; border-color: gray; }")
                   .arg(c)
                   .arg(height - 2));
  return button;
}

QLabel* textLabel(const QString& key, const QString& text, const KvTextStyle& style, const QColor& color,
                  QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(key);
  // Account names and error texts pass through here; as plain text, markup characters in them are
  // shown and not interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  styleLabel(label, style, color);
  return label;
}

}  // namespace

// Collects what the section needs from one scope. Apart from the two store services these are
// borrowed pointers, so the scope's objects must outlive the section.
CloudSectionServices CloudSectionServices::fromScope(ProviderScope& scope) {
  CloudSectionServices services;
  services.scope = &scope;
  // The stores are shared because a flow keeps its own reference while it waits and may still use
  // the service after the section is gone.
  services.google = scope.readShared(googleDriveServiceProvider);
  services.oneDrive = scope.readShared(oneDriveServiceProvider);
  // Null when the auth service is of another type. The section then neither watches for a leftover
  // sign-out nor shows the band for it.
  services.googleAuth = dynamic_cast<WindowsCloudAuthService*>(&scope.read(cloudAuthServiceProvider));
  services.active = &scope.read(activeCloudProviderProvider);
  services.autoSync = &scope.read(autoSyncEnabledProvider);
  services.status = &scope.read(cloudSyncStatusProvider);
  services.sync = &scope.read(autoSyncServiceProvider);
  services.syncService = &scope.read(syncServiceProvider);
  services.auth = &scope.read(authProvider);
  return services;
}

CloudSyncSection::CloudSyncSection(CloudSectionServices services, bool header, QWidget* parent)
    : SettingsSectionWidget(QStringLiteral("settings_cloud_section"), parent),
      _services(std::move(services)),
      _header(header) {
  // Reads from _services, since the parameter has already been moved from. The watches cover the
  // outside state that build() reads; the section's own fields call for a rebuild through
  // scheduleRebuild().
  watch(_services.active);
  watch(_services.autoSync);
  watch(_services.status);
  watch(&_services.sync->moving);
  if (_services.googleAuth) watch(&_services.googleAuth->signOutLeftover());
  rebuildNow();
  // Both start at once, Google Drive first; neither is waited for.
  startDetached(_initializeGoogleDrive());
  startDetached(_initializeOneDrive());
}

// Goes by the labels and not by the services, so it matches what the cards show. A signed-in
// account without a name has an empty label and still counts.
QList<CloudProvider> CloudSyncSection::connectedProviders() const {
  QList<CloudProvider> out;
  if (_googleAccountLabel) out << CloudProvider::googleDrive;
  if (_oneDriveAccountLabel) out << CloudProvider::oneDrive;
  return out;
}

// True while any flow of either store runs, which keeps the signed-in actions of both cards to one
// at a time. The last two fields are optionals, and what counts is that they hold a store, not
// which one.
bool CloudSyncSection::cloudBusy() const {
  return _googleBusy || _oneDriveBusy || _backingUp || _restoring || _signingInAgain || _confirmingAccount;
}

// Gives null for a provider other than these two. Callers dereference the result directly, so they
// must pass one of the two.
std::shared_ptr<CloudStorageProvider> CloudSyncSection::_serviceFor(CloudProvider provider) const {
  if (provider == CloudProvider::googleDrive) return _services.google;
  if (provider == CloudProvider::oneDrive) return _services.oneDrive;
  return nullptr;
}

// Works from the active choice and the labels at the time of the call; build and click handlers
// both ask anew and do not keep the answer.
std::optional<CloudProvider> CloudSyncSection::_providerBlocking(CloudProvider provider) const {
  return cloudProviderBlocking(provider, _services.active->state(), connectedProviders());
}

// Takes the flag by reference so that a changed flag cannot be left without the rebuild that
// updates the buttons.
void CloudSyncSection::_setBusy(bool& flag, bool value) {
  flag = value;
  scheduleRebuild();
}

// Shows a notice at the bottom of the window. A negative status gives a plain notice; other values
// are a KvStatus cast to int and give a coloured one.
void CloudSyncSection::_notify(const QString& text, int status, const QString& key, qint64 durationMs) {
  // A flow that ends while the window goes has no notice area left.
  if (ui::Navigator::closingAround(this)) return;
  ui::SnackBarHost& host = ui::SnackBarHost::of(this);
  if (status < 0) {
    ui::SnackBarRequest request;
    request.key = key;
    request.objectName = key;
    request.message = text;
    request.durationMs = durationMs;
    host.show(request);
    return;
  }
  KvStatusSnackBarOptions options;
  options.durationMs = durationMs;
  options.key = key;
  host.show(kvStatusSnackBar(text, static_cast<KvStatus>(status), options));
}

// --- Start-up and the account listeners ---

QCoro::Task<> CloudSyncSection::_initializeGoogleDrive() {
  // Every wait below can outlast the section, so the service is held in a local and `this` is used
  // again only after checking self.
  QPointer<CloudSyncSection> self(this);
  std::shared_ptr<GoogleDriveService> google = _services.google;
  // Read before the first wait: the silent sign-in is tried only if Google Drive was the active
  // store when the section opened.
  const bool active = _services.active->state() == CloudProvider::googleDrive;
  try {
    auto starting = google->initialize();
    co_await std::move(starting);
    if (self && active && !google->isSignedIn()) {
      auto silent = google->silentConnect();
      co_await std::move(silent);
    }
  } catch (...) {
    // A failed start is only logged. Start-up still completes below, because otherwise the other
    // store could never be adopted.
    log::print(QStringLiteral("Silent Drive connect error on startup: %1").arg(currentErrorTypeName()));
  }
  if (!self) co_return;
  // Listening starts after the restore, so changes during it were not reported here. That is why
  // _onDriveUserChanged() is called by hand just below.
  google->currentUserNotifier().listen(this, [this] { _onDriveUserChanged(); });
  // Set before the label is read, so that if the other store is already up, this account can be
  // adopted right away.
  _googleStarted = true;
  _onDriveUserChanged();
  _onStarted();
}

// Same course as for Google Drive, except that the session is restored whether or not OneDrive is
// the active store.
QCoro::Task<> CloudSyncSection::_initializeOneDrive() {
  QPointer<CloudSyncSection> self(this);
  std::shared_ptr<OneDriveService> oneDrive = _services.oneDrive;
  try {
    if (!oneDrive->isSignedIn()) {
      auto restoring = oneDrive->restoreSession();
      co_await std::move(restoring);
    }
  } catch (...) {
    log::print(QStringLiteral("OneDrive session not restored (%1)").arg(currentErrorTypeName()));
  }
  if (!self) co_return;
  oneDrive->accountLabelNotifier().listen(this, [this] { _onOneDriveUserChanged(); });
  // The label alone is not enough: a session can change while the label stays the same, for
  // example when the account has no name.
  oneDrive->sessionRevision().listen(this, [this] { _onOneDriveUserChanged(); });
  _oneDriveStarted = true;
  _onOneDriveUserChanged();
  _onStarted();
}

// Both start-ups end here, and the one that finishes last gets past the check. Google Drive is
// offered first, so it has precedence when both are signed in and none is active yet.
void CloudSyncSection::_onStarted() {
  if (!started()) return;
  // Only now are both stores known: a store that started first is not adopted over one still restoring.
  if (_googleAccountLabel) _adoptSignedInProvider(CloudProvider::googleDrive);
  if (_oneDriveAccountLabel) _adoptSignedInProvider(CloudProvider::oneDrive);
}

// The notifier's state is the label itself; an empty optional means signed out. The label must be
// stored before adopting, which looks at connectedProviders().
void CloudSyncSection::_onDriveUserChanged() {
  _googleAccountLabel = _services.google->currentUserNotifier().state();
  scheduleRebuild();
  if (_googleAccountLabel) _adoptSignedInProvider(CloudProvider::googleDrive);
}

// Brings two sources down to one label. Signed out clears it even if the service still knows a
// name, and signed in without a name becomes an empty string, so has_value() alone tells whether
// the account is connected.
void CloudSyncSection::_onOneDriveUserChanged() {
  const OneDriveService& oneDrive = *_services.oneDrive;
  std::optional<QString> label = oneDrive.connectedAccountLabel();
  if (!oneDrive.isSignedIn()) {
    label.reset();
  } else if (!label) {
    label = QString();
  }
  _oneDriveAccountLabel = label;
  scheduleRebuild();
  if (_oneDriveAccountLabel) _adoptSignedInProvider(CloudProvider::oneDrive);
}

// Makes a signed-in store the active one where the rules allow it. It may be called repeatedly, as
// account changes and start-up both lead here; until both stores have started it does nothing.
void CloudSyncSection::_adoptSignedInProvider(CloudProvider provider) {
  if (!started()) return;
  if (!shouldAdoptSignedInProvider(provider, _services.active->state(), connectedProviders())) return;
  QPointer<CloudSyncSection> self(this);
  // A coroutine lambda must not rely on captures, because the closure is destroyed when this
  // method returns while the coroutine still waits. Parameters are copied into the coroutine's
  // frame and stay valid.
  auto changing = [](QPointer<CloudSyncSection> self, ActiveCloudProviderNotifier* active,
                     CloudProvider provider) -> QCoro::Task<> {
    auto asking = active->change(provider);
    const CloudProviderChange change = co_await std::move(asking);
    // A successful change needs no notice: the section watches the active store and rebuilds.
    if (!self || !change.refusal) co_return;
    // Indexed by the enum's value, so the order must follow the declaration of
    // CloudProviderChangeRefusal, and a new refusal needs an entry here.
    static const char* const names[] = {"keyRenewalPending", "keyRenewedElsewhere"};
    // Joins the store that stays, the store asked for and the reason. Automatic adoption can be
    // refused over and over, and this key limits the warning to once per combination while the
    // section lives.
    const QString key = (change.provider ? suffixOf(*change.provider) : QStringLiteral("null")) + u'>' +
                        suffixOf(provider) + u':' + QLatin1String(names[int(*change.refusal)]);
    if (self->_shownChangeRefusals.contains(key)) co_return;
    self->_shownChangeRefusals.insert(key);
    self->_showProviderChangeRefused(*change.refusal, change.provider.value_or(provider));
  };
  startDetached(changing(self, _services.active, provider));
}

// The provider is the store named in the text. Callers pass the one that stays active, or the one
// asked for when none is.
void CloudSyncSection::_showProviderChangeRefused(CloudProviderChangeRefusal refusal, CloudProvider provider) {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const QString name = cloudStoreDisplayName(provider);
  // One flag picks both the text and the key, so the two kinds of refusal have separate notices.
  const bool pending = refusal == CloudProviderChangeRefusal::keyRenewalPending;
  _notify(pending ? l10n.cloudProviderChangeKeyRenewalPending(name) : l10n.cloudProviderChangeKeyRenewedElsewhere(name),
          int(KvStatus::warning),
          QStringLiteral("cloudProviderChangeRefused-") +
              (pending ? QStringLiteral("keyRenewalPending") : QStringLiteral("keyRenewedElsewhere")),
          10'000);
}

void CloudSyncSection::_showAccountUnknown(CloudProvider provider) {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  _notify(l10n.cloudAccountUnknownSignInAgain(cloudStoreDisplayName(provider)), int(KvStatus::warning),
          QStringLiteral("cloudAccountUnknown-") + suffixOf(provider), 10'000);
}

// Asked again at the click, since the state may have changed after the card was drawn. When it
// returns true the user has already been told, and the caller just stops.
bool CloudSyncSection::_blockedByOtherProvider(CloudProvider provider) {
  const std::optional<CloudProvider> blocking = _providerBlocking(provider);
  if (!blocking) return false;
  _notify(catalogueOrEnglish(this).cloudProviderAlreadyConnected(cloudStoreDisplayName(*blocking)), -1,
          QStringLiteral("cloudProviderAlreadyConnectedNotice"));
  return true;
}

// --- Sign-in and sign-out ---

QCoro::Task<bool> CloudSyncSection::_ensureConnected(CloudProvider provider) {
  // Returns at once if already signed in, otherwise signs in and reports whether that worked. The
  // two stores differ on errors: OneDrive logs them and returns false, while Google Drive passes
  // on those of the visible sign-in, so callers need both a check and a catch.
  if (provider == CloudProvider::oneDrive) {
    std::shared_ptr<OneDriveService> oneDrive = _services.oneDrive;
    if (oneDrive->isSignedIn()) co_return true;
    // Taken only when a sign-in is really needed.
    LifecycleHold hold(_services.auth);
    try {
      auto connecting = oneDrive->connect();
      co_await std::move(connecting);
    } catch (...) {
      log::print(QStringLiteral("OneDrive connect error: %1").arg(currentErrorTypeName()));
    }
    co_return oneDrive->isSignedIn();
  }
  if (provider == CloudProvider::googleDrive) {
    std::shared_ptr<GoogleDriveService> google = _services.google;
    if (google->isSignedIn()) co_return true;
    LifecycleHold hold(_services.auth);
    try {
      // Tried first because it may succeed without showing the user anything. Its failure is not
      // final and leads on to the visible sign-in.
      auto silent = google->silentConnect();
      co_await std::move(silent);
    } catch (...) {
      log::print(QStringLiteral("Silent connect failed, will try visible connect: %1").arg(currentErrorTypeName()));
    }
    if (google->isSignedIn()) co_return true;
    try {
      auto connecting = google->connect();
      co_await std::move(connecting);
    } catch (...) {
      log::print(QStringLiteral("Visible connect unexpected error: %1").arg(currentErrorTypeName()));
      // Passed on so that the caller can put the cause into its message.
      throw;
    }
    co_return google->isSignedIn();
  }
  // Thrown inside a coroutine, so it reaches the caller at its co_await and not at the call.
  throw std::runtime_error("iCloud Drive is only supported on iOS and macOS devices");
}

// Signs in and then asks for the access sync needs; either step can fail. The outcome is kept in
// `failure` and shown at the end, once it is known that the section still exists.
QCoro::Task<> CloudSyncSection::connectGoogleDrive() {
  if (_blockedByOtherProvider(CloudProvider::googleDrive)) co_return;
  QPointer<CloudSyncSection> self(this);
  // The texts are fetched before the first wait, while the widget needed to find the catalogue is
  // sure to exist.
  const QString failed = catalogueOrEnglish(this).syncFailed();
  const AppLocalizations* l10n = &catalogueOrEnglish(this);
  _setBusy(_googleBusy, true);
  // Covers ensureAuthorized() as well, which runs after the hold inside _ensureConnected() has
  // ended.
  LifecycleHold hold(_services.auth);
  std::shared_ptr<GoogleDriveService> google = _services.google;
  std::optional<QString> failure;
  try {
    auto ensuring = _ensureConnected(CloudProvider::googleDrive);
    const bool connected = co_await std::move(ensuring);
    if (!connected) {
      // A sign-in that ended without an exception but also without an account gives no cause to
      // show, hence the general text.
      failure = failed;
    } else {
      auto authorizing = google->ensureAuthorized();
      co_await std::move(authorizing);
    }
  } catch (...) {
    log::print(QStringLiteral("Connect Drive error: %1").arg(currentErrorTypeName()));
    failure = formatCloudException(std::current_exception(), *l10n, failed);
  }
  if (!self) co_return;
  if (failure) _notify(*failure, int(KvStatus::danger));
  _setBusy(_googleBusy, false);
}

// Has only a general failure text, because _ensureConnected() logs OneDrive's errors and returns
// false. It also takes the lifecycle hold, so none is needed here.
QCoro::Task<> CloudSyncSection::connectOneDrive() {
  if (_blockedByOtherProvider(CloudProvider::oneDrive)) co_return;
  QPointer<CloudSyncSection> self(this);
  const QString failed = catalogueOrEnglish(this).oneDriveSyncFailed();
  _setBusy(_oneDriveBusy, true);
  bool connected = false;
  try {
    auto ensuring = _ensureConnected(CloudProvider::oneDrive);
    connected = co_await std::move(ensuring);
  } catch (...) {
    log::print(QStringLiteral("Connect OneDrive error: %1").arg(currentErrorTypeName()));
  }
  if (!self) co_return;
  if (!connected) _notify(failed, int(KvStatus::danger));
  _setBusy(_oneDriveBusy, false);
}

// Picks the active store after a sign-out and tells whether the change was accepted. On a refusal
// it shows the warning itself, so the caller must not add a success notice.
QCoro::Task<bool> CloudSyncSection::_settleActiveAfterDisconnect(CloudProvider provider, QList<CloudProvider> before) {
  QPointer<CloudSyncSection> self(this);
  // Uses the list from before the sign-out, as the label of the store being disconnected may be
  // cleared by now.
  const std::optional<CloudProvider> next =
      activeCloudProviderAfterDisconnect(provider, _services.active->state(), before);
  auto changing = _services.active->change(next);
  const CloudProviderChange change = co_await std::move(changing);
  if (!change.refusal) co_return true;
  if (self) _showProviderChangeRefused(*change.refusal, change.provider.value_or(provider));
  co_return false;
}

// This name hides QObject::disconnect() inside the class, so code here that means the Qt function
// has to qualify it.
QCoro::Task<> CloudSyncSection::disconnect(CloudProvider provider) {
  QPointer<CloudSyncSection> self(this);
  const bool google = provider == CloudProvider::googleDrive;
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const QString failed = google ? l10n.syncFailed() : l10n.oneDriveSyncFailed();
  const QString done = l10n.ui2CloudDisconnected(cloudStoreDisplayName(provider));
  // Refers to a member, so it must not be touched after a wait until self has been checked.
  bool& busy = google ? _googleBusy : _oneDriveBusy;
  _setBusy(busy, true);
  // Taken before signing out, because the account listeners clear the label during it.
  const QList<CloudProvider> before = connectedProviders();
  std::optional<QString> notice;
  bool failure = false;
  try {
    if (google) {
      auto signingOut = _services.google->disconnect();
      co_await std::move(signingOut);
    } else {
      std::shared_ptr<OneDriveService> oneDrive = _services.oneDrive;
      auto signingOut = oneDrive->disconnect();
      co_await std::move(signingOut);
    }
    // Clears the OneDrive label before the active store is settled, so the section no longer
    // counts it as connected. Google Drive's label follows from its listener.
    if (self && !google) _onOneDriveUserChanged();
    if (self) {
      auto settling = _settleActiveAfterDisconnect(provider, before);
      const bool settled = co_await std::move(settling);
      // If the change was refused, both notice and failure stay unset: the warning is already on
      // screen and nothing more is shown.
      if (settled) notice = done;
    }
  } catch (...) {
    log::print(QStringLiteral("Disconnect %1 error: %2")
                   .arg(google ? QStringLiteral("Drive") : QStringLiteral("OneDrive"), currentErrorTypeName()));
    failure = true;
  }
  if (!self) co_return;
  // A sign-out that left stored entries behind still ended the session in memory.
  if (!google) _onOneDriveUserChanged();
  if (failure) {
    _notify(failed, int(KvStatus::danger));
  } else if (notice) {
    _notify(*notice, -1, QStringLiteral("cloudDisconnectedNotice"));
  }
  _setBusy(busy, false);
}

// --- Moving sync, account problems ---

QCoro::Task<bool> CloudSyncSection::_confirmDialog(QString key, QString title, QString body, QString confirmKey,
                                                   QString confirm) {
  // Asks a yes-or-no question. The object names of the dialog, its texts and its cancel button are
  // derived from key; the confirm button has its own.
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* content = new QWidget;
  content->setObjectName(key);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 12);
  column->setSpacing(10);
  column->addWidget(textLabel(key + QStringLiteral("Title"), title, KvTypography::headline(kv.textPrimary()),
                              kv.textPrimary(), content));
  column->addWidget(textLabel(key + QStringLiteral("Body"), body, KvTypography::body(kv.textPrimary()),
                              kv.textPrimary(), content));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(l10n.cancel(), content);
  cancel->setObjectName(key + QStringLiteral("Cancel"));
  auto* yes = new QPushButton(confirm, content);
  yes->setObjectName(confirmKey);
  for (QPushButton* b : {cancel, yes}) {
    b->setFlat(true);
    b->setMinimumHeight(44);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, false); });
  QObject::connect(yes, &QPushButton::clicked, content, [content] { ui::ModalRoute::closeRouteOf(content, true); });
  ui::DialogOptions options;
  options.style.background = kv.surface();
  auto asking = ui::DialogHost::showForResult(this, content, options);
  const QVariant answer = co_await std::move(asking);
  // A dialog closed without a value gives an invalid QVariant, which reads as false, so only the
  // confirm button counts as yes.
  co_return answer.toBool();
}

// Moves sync from the active store to another: confirm, reserve the move, sign in, authorize,
// move. The reservation has to be given back on every path that does not get as far as the move.
QCoro::Task<> CloudSyncSection::useForSync(CloudProvider target) {
  const std::optional<CloudProvider> current = _services.active->state();
  // With no active store there is nothing to move away from, and the target may already be the
  // active one.
  if (!current || *current == target) co_return;
  QPointer<CloudSyncSection> self(this);
  const AppLocalizations* l10n = &catalogueOrEnglish(this);
  const QString name = cloudStoreDisplayName(target);
  const QString failed = cloudStoreFailureTitle(*l10n, target);
  auto asking = _confirmDialog(QStringLiteral("cloudProviderUseForSyncDialog"), l10n->cloudProviderUseForSyncTitle(name),
                               l10n->cloudProviderUseForSyncBody(name, cloudStoreDisplayName(*current)),
                               QStringLiteral("cloudProviderUseForSyncConfirm"), l10n->cloudProviderUseForSync());
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  AutoSyncService* sync = _services.sync;
  // Every use-for-sync button waits from the confirmation on, not only once the move itself starts.
  bool reserved = sync->reserveMove();
  if (!reserved) {
    _notify(l10n->cloudProviderUseForSyncBusy(), -1, QStringLiteral("cloudProviderUseForSyncNotice-busy"), 5000);
    co_return;
  }
  LifecycleHold hold(_services.auth);
  std::optional<QString> danger;
  std::optional<QString> notice;
  bool warning = false;
  QString key;
  try {
    auto ensuring = _ensureConnected(target);
    const bool connected = co_await std::move(ensuring);
    if (!self) {
      // Given back even though the section is gone, or the move would stay reserved for later
      // sections. The local sync pointer is used, as members are out of reach here.
      if (reserved) sync->releaseMove();
      co_return;
    }
    if (!connected) {
      danger = failed;
    } else {
      auto authorizing = _serviceFor(target)->ensureAuthorized();
      co_await std::move(authorizing);
      if (!self) {
        if (reserved) sync->releaseMove();
        co_return;
      }
      // Cleared before the call, so that the release below is skipped even if the move throws.
      reserved = false;
      auto moving = sync->moveSyncTo(target, connectedProviders(), true);
      const SyncProviderMove move = co_await std::move(moving);
      if (!self) co_return;
      // The key state is read after the move, so the notice reflects what the move left behind.
      const UseForSyncNotice kind = useForSyncNotice(move, _services.scope->read(remoteKeyStateProvider).state());
      std::optional<QString> firstError;
      // The stored error counts only for a failed first sync; for other outcomes it is left out of
      // the text.
      if (kind == UseForSyncNotice::failed && sync->firstSyncError) {
        firstError = formatCloudException(sync->firstSyncError, *l10n, failed);
      }
      notice = useForSyncNoticeText(*l10n, kind, target, current, firstError);
      warning = useForSyncNoticeIsWarning(kind);
      // Indexed by the enum's value, so it must keep the order of UseForSyncNotice: value 1 gives
      // a key ending in "firstSyncPending".
      static const char* const names[] = {"done",   "firstSyncPending", "notMerged",         "keyRenewedElsewhere",
                                          "failed", "busy",             "keyRenewalPending", "notConnected"};
      key = QStringLiteral("cloudProviderUseForSyncNotice-") + QLatin1String(names[int(kind)]);
    }
  } catch (...) {
    log::print(QStringLiteral("Use for sync error: %1").arg(currentErrorTypeName()));
    danger = formatCloudException(std::current_exception(), *l10n, failed);
  }
  // Reached with the flag still set when signing in failed or something threw before the move
  // began.
  if (reserved) sync->releaseMove();
  if (!self) co_return;
  if (danger) {
    _notify(*danger, int(KvStatus::danger));
  } else if (notice) {
    // Warnings stay for 10 seconds and plain results for 5.
    if (warning) {
      _notify(*notice, int(KvStatus::warning), key, 10'000);
    } else {
      _notify(*notice, -1, key, 5000);
    }
  }
}

// Renews the sign-in of a connected store and, if another account came back, goes straight on to
// confirming it.
QCoro::Task<> CloudSyncSection::signInAgain(CloudProvider provider) {
  QPointer<CloudSyncSection> self(this);
  const AppLocalizations* l10n = &catalogueOrEnglish(this);
  const QString failed = cloudStoreFailureTitle(*l10n, provider);
  // Holds the store and not just a flag, so that its own card can show progress while the buttons
  // of both are disabled.
  _signingInAgain = provider;
  scheduleRebuild();
  std::optional<CloudSignInAgainResult> result;
  std::optional<QString> danger;
  {
    // The enclosing block ends the hold before the notices and before the account question, which
    // waits for the user. A cancelled Google sign-in sets neither result nor danger and so ends
    // without a message.
    LifecycleHold hold(_services.auth);
    try {
      auto signingIn = signInToCloudAgainChecked(*_services.scope, provider);
      result = co_await std::move(signingIn);
    } catch (const GoogleOAuthCancelledException&) {
    } catch (...) {
      log::print(QStringLiteral("Sign in again failed: %1").arg(currentErrorTypeName()));
      danger = formatCloudException(std::current_exception(), *l10n, failed);
    }
  }
  if (result == CloudSignInAgainResult::signedIn) _services.sync->schedule(1000);
  if (!self) co_return;
  if (danger) _notify(*danger, int(KvStatus::danger));
  // Reset before confirmAccount(), which marks its own progress; otherwise the card would look as
  // if it were still signing in while the question is open.
  _signingInAgain.reset();
  scheduleRebuild();
  // Read by hand, so the label is current whether or not a listener has fired.
  if (provider == CloudProvider::oneDrive) _onOneDriveUserChanged();
  if (result == CloudSignInAgainResult::accountChanged) {
    auto confirming = confirmAccount(provider);
    co_await std::move(confirming);
  }
}

// Has the user accept the account now signed in. Runs from the card's button and at the end of
// signInAgain().
QCoro::Task<> CloudSyncSection::confirmAccount(CloudProvider provider) {
  QPointer<CloudSyncSection> self(this);
  const AppLocalizations* l10n = &catalogueOrEnglish(this);
  const QString name = cloudStoreDisplayName(provider);
  const QString failed = cloudStoreFailureTitle(*l10n, provider);
  const std::optional<QString> label = _serviceFor(provider)->connectedAccountLabel();
  // The question names the account, so without a label it cannot be asked and the user is told to
  // sign in again. An empty label passes this check.
  if (!label) {
    _showAccountUnknown(provider);
    co_return;
  }
  auto asking = _confirmDialog(QStringLiteral("cloudAccountChangedDialog"), l10n->cloudAccountChangedTitle(),
                               l10n->cloudAccountChangedBody(name, *label),
                               QStringLiteral("cloudAccountChangedConfirm"), l10n->cloudAccountChangedConfirm());
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  // Set only after the user agrees, so the open question does not count as a running flow.
  _confirmingAccount = provider;
  scheduleRebuild();
  std::optional<CloudAccountConfirmation> outcome;
  std::optional<QString> danger;
  try {
    auto confirming = _services.sync->confirmCloudAccount(provider);
    outcome = co_await std::move(confirming);
  } catch (...) {
    log::print(QStringLiteral("Confirm cloud account failed: %1").arg(currentErrorTypeName()));
    danger = formatCloudException(std::current_exception(), *l10n, failed);
  }
  if (!self) co_return;
  if (danger) {
    _notify(*danger, int(KvStatus::danger));
  } else if (outcome == CloudAccountConfirmation::confirmed) {
    _notify(l10n->cloudAccountConfirmedDone(name), -1, QStringLiteral("cloudAccountConfirmedNotice"));
  } else if (outcome == CloudAccountConfirmation::notConnected) {
    _showAccountUnknown(provider);
  } else if (outcome) {
    // Takes in every outcome not handled above: one that is not keyRenewalPending is told as
    // keyRenewedElsewhere. A new enumerator would end up here with that text.
    _showProviderChangeRefused(outcome == CloudAccountConfirmation::keyRenewalPending
                                   ? CloudProviderChangeRefusal::keyRenewalPending
                                   : CloudProviderChangeRefusal::keyRenewedElsewhere,
                               provider);
  }
  _confirmingAccount.reset();
  scheduleRebuild();
}

// --- The section ---

void CloudSyncSection::build(QWidget* content, QVBoxLayout* column) {
  // Builds the auto-sync switch and the cards from the current state. Since rebuilds replace the
  // widgets, progress is kept in the section's fields and not in the buttons.
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  if (_header) column->addWidget(new HelpSectionHeader(l10n.cloudSyncSection(), HelpTopic::cloudSync, content));
  QVBoxLayout* rows = nullptr;
  column->addWidget(settingsCard(QStringLiteral("settings_auto_sync_card"), content, &rows));
  auto* autoRow = new SettingsRow(QStringLiteral("autoSyncTile"), buildSettingsLeadingIcon(u"sync", kv.success(), content),
                                  l10n.autoSyncTitle(), l10n.autoSyncSubtitle(), SettingsRowEnd::none, content);
  // The value is set before toggled is connected, so a rebuild does not write the setting back.
  auto* toggle = new SettingsSwitch(QStringLiteral("autoSyncSwitch"), _services.autoSync->state(), content);
  connect(toggle, &QCheckBox::toggled, this, [notifier = _services.autoSync](bool on) { notifier->setEnabled(on); });
  autoRow->addTrailing(toggle);
  rows->addWidget(autoRow);
  for (CloudProvider provider : kStores) {
    column->addSpacing(14);
    column->addWidget(_card(provider, content));
  }
  column->addSpacing(18);
}

// Builds one store's card, whose lower part takes one of three forms: account rows when signed in,
// a note when another store is in the way, or the sign-in button. A leftover sign-out or the
// not-active note can stand above them.
QWidget* CloudSyncSection::_card(CloudProvider provider, QWidget* content) {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const bool google = provider == CloudProvider::googleDrive;
  const QString suffix = suffixOf(provider);
  const std::optional<QString> label = google ? _googleAccountLabel : _oneDriveAccountLabel;
  const std::optional<CloudProvider> active = _services.active->state();
  const std::optional<CloudProvider> blocking = _providerBlocking(provider);
  const bool signedIn = label.has_value();
  // A store that is already signed in is not shown as blocked; it gets its full rows even while
  // the other store is active.
  const bool blocked = !signedIn && blocking.has_value();
  // With Google Drive active and OneDrive signed in too, this holds for OneDrive's card, which
  // then offers to take over sync. It is false while no store is active, so *active can be read
  // below.
  const bool notActive = signedIn && active && *active != provider;

  QVBoxLayout* rows = nullptr;
  QWidget* card = settingsCard(QStringLiteral("cloudProviderCard-") + suffix, content, &rows);
  rows->setContentsMargins(14, 14, 14, 14);
  rows->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  const QColor accent = blocked ? kv.textSecondary() : google ? QColor(0xFF007AFF) : QColor(0xFF5856D6);
  auto* icon = new QLabel(card);
  icon->setFixedSize(38, 38);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(MaterialIcons::icon(google ? u"cloud" : u"cloud_outlined", 22, Qt::white).pixmap(22, 22));
  icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px;").arg(accent.name(QColor::HexRgb)));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(textLabel({}, google ? l10n.googleDriveSyncTitle() : l10n.oneDriveSyncTitle(),
                              KvTypography::bodyStrong(kv.textPrimary()), kv.textPrimary(), card));
  titles->addWidget(textLabel({}, google ? l10n.googleDriveSyncDescription() : l10n.oneDriveSyncDescription(),
                              KvTypography::bodySmall(kv.textSecondary()), kv.textSecondary(), card));
  head->addLayout(titles, 1);
  rows->addLayout(head);

  QPointer<CloudSyncSection> self(this);
  // Shown only while signed out; a new sign-in makes the band disappear. The first checks matter
  // for the order too, as googleAuth may be null.
  if (!signedIn && google && _services.googleAuth && _services.googleAuth->signOutLeftover().state()) {
    QPushButton* retry = cardButton(QStringLiteral("cloudProviderSignOutRetry-") + suffix, u"refresh", l10n.tryAgain(),
                                    kv.accentText(), 44, card);
    WindowsCloudAuthService* auth = _services.googleAuth;
    // The service pointer goes in as a parameter, which is copied into the coroutine's frame, so
    // the retry does not depend on the closure or the section.
    connect(retry, &QPushButton::clicked, this, [auth] { startDetached([](WindowsCloudAuthService* a) -> QCoro::Task<> {
      auto retrying = a->retrySignOutCleanup();
      co_await std::move(retrying);
    }(auth)); });
    rows->addWidget(new CloudSyncBand(QStringLiteral("cloudProviderSignOutIncomplete-") + suffix, u"warning",
                                      l10n.cloudSignOutIncompleteTitle(),
                                      l10n.cloudSignOutIncompleteBody(cloudStoreDisplayName(provider)),
                                      *_services.googleAuth->signOutLeftover().state(), {retry}, card));
  }
  if (notActive) {
    rows->addWidget(settingsDivider(0, card));
    auto* note = new QWidget(card);
    note->setObjectName(QStringLiteral("cloudProviderNotActive-") + suffix);
    auto* noteColumn = new QVBoxLayout(note);
    noteColumn->setContentsMargins(0, 0, 0, 0);
    noteColumn->addWidget(textLabel({}, l10n.cloudProviderNotActiveTitle(), KvTypography::bodyStrong(kv.warningText()),
                                    kv.warningText(), note));
    noteColumn->addWidget(textLabel({}, l10n.cloudProviderNotActiveBody(cloudStoreDisplayName(*active)),
                                    KvTypography::bodySmall(kv.textPrimary()), kv.textPrimary(), note));
    note->setAccessibleName(l10n.cloudProviderNotActiveTitle());
    rows->addWidget(note);
    const bool moving = _services.sync->moving.state();
    QPushButton* use = cardButton(QStringLiteral("cloudProviderUseForSync-") + suffix, moving ? u"schedule" : u"autorenew",
                                  l10n.cloudProviderUseForSync(), kv.accentText(), 44, card);
    // Reflects the state at build time. A click that still gets through is stopped by
    // reserveMove() if a move has begun.
    use->setEnabled(!moving && !cloudBusy());
    connect(use, &QPushButton::clicked, this, [this, provider] { startDetached(useForSync(provider)); });
    rows->addWidget(use);
  }
  if (signedIn) {
    rows->addWidget(settingsDivider(0, card));
    _addSignedInRows(provider, card, rows, notActive);
  } else if (blocked) {
    rows->addWidget(settingsDivider(0, card));
    rows->addWidget(textLabel(QStringLiteral("cloudProviderAlreadyConnected-") + suffix,
                              l10n.cloudProviderAlreadyConnected(cloudStoreDisplayName(*blocking)),
                              KvTypography::bodySmall(kv.textSecondary()), kv.textSecondary(), card));
  } else {
    // Only this store's own flag counts, so a flow of the other store does not show as progress
    // here.
    const bool busy = google ? _googleBusy : _oneDriveBusy;
    QPushButton* connectButton =
        cardButton(QStringLiteral("cloudProviderConnect-") + suffix, busy ? u"schedule" : u"arrow_forward",
                   busy ? l10n.syncInProgress() : google ? l10n.signInWithGoogle() : l10n.signInWithOneDrive(),
                   kv.accent(), 46, card, true);
    connectButton->setEnabled(!busy);
    // Only the chosen branch is evaluated, so one flow starts per click.
    connect(connectButton, &QPushButton::clicked, this,
            [this, google] { startDetached(google ? connectGoogleDrive() : connectOneDrive()); });
    rows->addWidget(connectButton);
  }
  return card;
}

// Fills the card of a signed-in store from top to bottom: bands that ask for action, the account,
// the last sync result and the action buttons. Called only when the store's label is set.
void CloudSyncSection::_addSignedInRows(CloudProvider provider, QWidget* card, QVBoxLayout* rows, bool notActive) {
  const AppLocalizations& l10n = catalogueOrEnglish(this);
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const QString suffix = suffixOf(provider);
  const bool google = provider == CloudProvider::googleDrive;
  const QString label = (google ? _googleAccountLabel : _oneDriveAccountLabel).value_or(QString());
  const CloudSyncStatus status = _services.status->of(provider);
  const bool hasStatus = _services.status->state().contains(provider);
  // The sign-in and account bands do not depend on which store is active, as a store that is not
  // in use may also need them before sync can move to it.
  const bool signInNeeded = hasStatus && status.needsSignIn();
  const bool unconfirmed = hasStatus && status.needsAccountConfirmation();
  // The last result and its issue banner are shown only when no other store is active, since this
  // store is not the one being synced otherwise.
  const bool statusShown = !notActive && hasStatus;
  const std::optional<CloudSyncIssue> issue = statusShown ? cloudSyncIssueOf(status.failureCode) : std::nullopt;
  const bool busy = cloudBusy();

  if (signInNeeded) {
    QPushButton* again = cardButton(QStringLiteral("cloudProviderSignInAgain-") + suffix, u"refresh",
                                    _signingInAgain == provider ? l10n.syncInProgress() : l10n.cloudSignInAgain(),
                                    kv.accent(), 44, card, true);
    again->setEnabled(!busy);
    connect(again, &QPushButton::clicked, this, [this, provider] { startDetached(signInAgain(provider)); });
    rows->addWidget(new CloudSyncBand(QStringLiteral("cloudProviderSignInNeeded-") + suffix, u"warning",
                                      l10n.cloudSignInNeededTitle(), l10n.syncErrorSignInAgain(),
                                      status.failureCode.value_or(QString()), {again}, card));
  }
  if (unconfirmed) {
    QPushButton* confirm = cardButton(QStringLiteral("cloudProviderConfirmAccount-") + suffix, u"check",
                                      _confirmingAccount == provider ? l10n.syncInProgress()
                                                                     : l10n.cloudAccountChangedConfirm(),
                                      kv.accentText(), 44, card);
    QPushButton* again = cardButton(QStringLiteral("cloudProviderAccountSignInAgain-") + suffix, u"refresh",
                                    _signingInAgain == provider ? l10n.syncInProgress() : l10n.cloudSignInAgain(),
                                    kv.accentText(), 44, card);
    // Both actions change the same account, so neither may start while any flow runs.
    for (QPushButton* b : {confirm, again}) b->setEnabled(!busy);
    connect(confirm, &QPushButton::clicked, this, [this, provider] { startDetached(confirmAccount(provider)); });
    connect(again, &QPushButton::clicked, this, [this, provider] { startDetached(signInAgain(provider)); });
    rows->addWidget(new CloudSyncBand(QStringLiteral("cloudProviderAccountUnconfirmed-") + suffix, u"person",
                                      l10n.cloudAccountChangedTitle(), l10n.cloudAccountUnconfirmedBody(),
                                      QStringLiteral("account-unconfirmed"), {confirm, again}, card));
  }
  if (issue) {
    rows->addWidget(new CloudSyncIssueBanner(QStringLiteral("cloudProviderSyncIssue-") + suffix, *issue,
                                             status.failureCode.value_or(QString()), card));
  }
  rows->addWidget(textLabel(QStringLiteral("cloudProviderAccount-") + suffix,
                            label.isEmpty() ? l10n.cloudAccountSignedInUnnamed() : l10n.connectedAs(label),
                            KvTypography::body(kv.textPrimary()), kv.textPrimary(), card));
  if (statusShown) {
    const std::optional<QString>& code = status.failureCode;
    // Failure codes for which no failure line is written.
    static const QStringList silent{QStringLiteral("remote-foreign"), QStringLiteral("remote-tampered"),
                                    QStringLiteral("tampered"), QStringLiteral("remote-tooLarge"),
                                    QStringLiteral("account-unconfirmed")};
    // Three outcomes. No code shows the time of the last success, if there is one. A code that
    // calls for signing in again shows that time too. Another code shows the failure line with the
    // code in it, unless it is in the list above, where neither line appears.
    if (code && !silent.contains(*code) && !needsSignInAgain(*code)) {
      QLabel* line = textLabel(QStringLiteral("cloudProviderLastSyncFailed-") + suffix, l10n.cloudLastSyncFailed(*code),
                               KvTypography::bodySmall(kv.warningText()), kv.warningText(), card);
      // Lets the user select and copy the code.
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      rows->addWidget(line);
    } else if ((!code || needsSignInAgain(*code)) && status.lastSuccessAt) {
      rows->addWidget(textLabel(QStringLiteral("cloudProviderLastSynced-") + suffix,
                                l10n.cloudLastSyncedAt(formatSyncTime(*status.lastSuccessAt)),
                                KvTypography::bodySmall(kv.textSecondary()), kv.textSecondary(), card));
    }
  }
  QPushButton* signOut = cardButton(QStringLiteral("cloudProviderSignOut-") + suffix, u"logout", l10n.signOut(),
                                    kv.danger(), 44, card, true);
  signOut->setEnabled(!busy);
  // Calls this class's coroutine, not QObject::disconnect().
  connect(signOut, &QPushButton::clicked, this, [this, provider] { startDetached(disconnect(provider)); });
  rows->addWidget(signOut);
  // The card's primary action, unless a note or band asks for the user's attention first.
  const bool primary = !notActive && !signInNeeded && !unconfirmed && !issue;
  QPushButton* backup = cardButton(QStringLiteral("cloudProviderBackup-") + suffix, _backingUp ? u"schedule" : u"cloud_upload",
                                   _backingUp ? l10n.backupInProgress() : l10n.backupToCloud(),
                                   primary ? kv.accent() : kv.accentText(), 44, card, primary);
  backup->setEnabled(!busy);
  connect(backup, &QPushButton::clicked, this, [this, provider] { startDetached(backUp(provider)); });
  QPushButton* restoreButton = cardButton(QStringLiteral("cloudProviderRestore-") + suffix,
                                          _restoring ? u"schedule" : u"cloud_download",
                                          _restoring ? l10n.restoreInProgress() : l10n.restoreFromCloud(),
                                          kv.accentText(), 44, card);
  restoreButton->setEnabled(!busy);
  connect(restoreButton, &QPushButton::clicked, this, [this, provider] { startDetached(restore(provider)); });
  auto* pair = new QHBoxLayout;
  pair->setSpacing(10);
  pair->addWidget(restoreButton, 1);
  pair->addWidget(backup, 1);
  rows->addLayout(pair);
}

}  // namespace kv
