#include "app/features/auth/kestravin_app.h"

#include "app/state/appearance_settings.h"
#include "app/state/lock_settings.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/app_theme_change.h"
#include "app/features/auth/app_main.h"
#include "app/features/auth/app_root_services.h"
#include "app/features/auth/desktop_app_root_services.h"
#include "app/features/auth/lock_rules.h"
#include "app/features/auth/screen_capture_gate_holder.h"
#include "app/features/auth/update_notice.h"
#include "app/l10n/localization_scope.h"
#include "app/ui/parts/language_switch.h"
#include "app/state/error_type_name.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/keyboard_activation.h"
#include "platform/ui/plain_text_labels.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kv {

namespace {

KestravinApp::HomePageFactory& homePageFactory() {
  static KestravinApp::HomePageFactory factory;
  return factory;
}

// The platform's own light or dark preference, read before the first theme replaces the application palette.
bool platformPrefersDark() {
  static const bool dark = [] {
    const QPalette platform = QGuiApplication::palette();
    return platform.color(QPalette::Window).lightness() < platform.color(QPalette::WindowText).lightness();
  }();
  return dark;
}

}  // namespace

const Provider<AppRootServices> appRootServicesProvider("appRootServices", [](ProviderScope& scope) {
  return makeDesktopAppRootServices(scope);
});

void KestravinApp::setHomePageFactory(HomePageFactory factory) { homePageFactory() = std::move(factory); }

QWidget* KestravinApp::placeholderPage(AuthState state, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("authPage_") + authStateName(state));
  auto* layout = new QVBoxLayout(page);
  if (state == AuthState::initial) {
    auto* progress = new QProgressBar(page);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    layout->addStretch();
    layout->addWidget(progress, 0, Qt::AlignCenter);
    layout->addStretch();
  }
  return page;
}

KestravinApp::KestravinApp(std::function<qint64()> clock, ProviderScope& scope, QWidget* parent)
    : QWidget(parent), _clock(std::move(clock)) {
  setObjectName(QStringLiteral("kestravinAppRoot"));
  setWindowTitle(QStringLiteral("Kestravin"));
  // Messages carry names and file contents; no screen renders them as markup.
  ui::showLabelsAsPlainText(QCoreApplication::instance());
  // Icon buttons speak their tooltips; icon glyphs are not read out.
  ui::applyAccessibilityConventions(QCoreApplication::instance());
  // A focused button takes Enter as it takes Space.
  ui::activateButtonsWithEnter(QCoreApplication::instance());
  _auth = scope.readShared(authProvider);
  _keys = scope.readShared(vaultKeyAccessProvider);
  _autoLock = scope.readShared(autoLockMinutesProvider);
  _lockOnMinimize = scope.readShared(lockOnMinimizeProvider);
  _services = scope.readShared(appRootServicesProvider);
  _timers = scope.readShared(timerFactoryProvider);
  _lifecycle = scope.readShared(appLifecycleProvider);
  _theme = scope.readShared(themeProvider);
  _locale = scope.readShared(localeProvider);
  _stack = new QStackedLayout(this);
  _themeChange = std::make_unique<AppThemeChange>(scope.readShared(clockProvider), _timers);
  _applyTheme();
  _applyLanguage();

  // 1-4: activity, the lock hook, the lifecycle and the keyboard.
  _lastActivity = _now();
  const QPointer<KestravinApp> self(this);
  _lockFunction = std::make_shared<const std::function<void()>>([self] {
    if (self) self->lockNow();
  });
  VaultLockNow::register_(_lockFunction);
  connect(_lifecycle.get(), &AppLifecycle::stateChanged, this,
          [this](AppLifecycleState state) { onLifecycleChanged(state); });
  qApp->installEventFilter(this);
  // 5: the capture gate follows the lock state from here on.
  _captureGate = scope.readShared(screenCaptureGateProvider);
  // 6-7.
  _idleTimer = _timers->startRepeating(kIdleCheckMs, [this] { checkIdle(); });
  _services->loadTemplates();
  _services->startQuickAccess();
  // 8: after the first frame, once the page the check settles on has been drawn (_awaitFirstFrame).
  // 9-11.
  _services->startRenderWatchdog();
  _services->startSessionEvents([self](QString reason) {
    if (!self || !self->_vaultOpen()) return;
    log::print(QStringLiteral("Vault lock: session event ") + reason);
    self->lockNow();
  });
  _services->startWindowState();
  // 12: hook-ups.
  _setUpDesktopTray();
  _setUpAutoSync();
  _previousAuth = _auth->state();
  _auth->listen(this, [this](AuthState next) { _onAuthChanged(next); });
  _services->listenRecoveryKeyReplacementPending([self](bool pending) {
    if (pending && self) self->_offerReplacementRecoveryKey();
  });
  if (_auth->state() == AuthState::unlocked) _replacementCheck();
  _updateNotice = std::make_unique<UpdateNotice>(*_services, *_timers, [self] { return self ? self->_languageCode() : QStringLiteral("en"); });
  _updateNotice->attach(*_auth, [self] { return !self.isNull(); });
  // 13.
  _auth->setOnExemptionEnded([self] {
    if (self) self->onExemptionEnded();
  });
  // The theme and the language change in place: the open pages restyle and re-translate where they stand, so
  // the user stays where they were and nothing of the vault is read again.
  _theme->listen(this, [this] { _applyTheme(); });
  _locale->listen(this, [this] { _applyLanguage(); });
  _showHome(_auth->state());
}

void KestravinApp::_applyTheme() {
  const ThemeMode mode = _theme->state();
  const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformPrefersDark());
  _themeChange->apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
}

void KestravinApp::_applyLanguage() { switchAppLanguage(_locale->state()); }

QString KestravinApp::_languageCode() const { return _locale->state().canonicalLanguageCode(); }

KestravinApp::~KestravinApp() {
  // First, while every page still stands: a change still running ends on its theme.
  _themeChange.reset();
  _services->forgetRecoveryKeyReplacementPending();
  // Then the page, while the root is still whole: a flow waiting on one of its routes resumes into this object.
  delete _page;
  _page = nullptr;
  _auth->setOnExemptionEnded({});
  VaultLockNow::unregister(_lockFunction);
  _idleTimer.reset();
  _services->stopWindowState();
  if (qApp) qApp->removeEventFilter(this);
  if (_recoveryKeyHold) _recoveryKeyHold();
  if (_autoSyncHold) _autoSyncHold();
}

bool KestravinApp::eventFilter(QObject* watched, QEvent* event) {
  // Any widget of the page: opaque children may leave the page itself nothing to paint.
  if (event->type() == QEvent::Paint && _firstFramePage && watched->isWidgetType() &&
      (watched == _firstFramePage.data() || _firstFramePage->isAncestorOf(static_cast<QWidget*>(watched)))) {
    _firstFramePage = nullptr;
    // Queued: the rest of the frame is painted and shown first.
    QMetaObject::invokeMethod(this, [this] { _startAfterFirstFrame(); }, Qt::QueuedConnection);
  }
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Wheel:
      markActivity();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void KestravinApp::markActivity() { _lastActivity = _now(); }

bool KestravinApp::_vaultOpen() const { return isVaultOpen(_auth->state()); }

void KestravinApp::_showHome(AuthState state) {
  QWidget* previous = _page;
  const HomePageFactory& factory = homePageFactory();
  _page = nullptr;
  try {
    if (factory) _page = factory(state, this);
  } catch (...) {
    // A page that fails to build is logged by type; the placeholder keeps the window alive.
    reportFrameworkError(std::current_exception());
  }
  if (_page == nullptr) _page = placeholderPage(state, this);
  _stack->addWidget(_page);
  _stack->setCurrentWidget(_page);
  if (previous != nullptr) {
    _stack->removeWidget(previous);
    previous->deleteLater();
  }
  if (state != AuthState::initial) _awaitFirstFrame();
}

// The checking page comes and goes within the start; the first frame that counts is the one of the page after
// it. A window that is not shown draws nothing, and the step runs at once.
void KestravinApp::_awaitFirstFrame() {
  if (_firstFrameDrawn) return;
  if (window()->isVisible()) {
    _firstFramePage = _page;
    return;
  }
  _firstFramePage = nullptr;
  QMetaObject::invokeMethod(this, [this] { _startAfterFirstFrame(); }, Qt::QueuedConnection);
}

void KestravinApp::_startAfterFirstFrame() {
  if (_firstFrameDrawn) return;
  _firstFrameDrawn = true;
  _services->invalidateTray();
  _services->startBrowserBridge();
}

// While the window is away the new page waits for the event loop: a window that is being destroyed reports
// hidden first and locks, and a page built inside it then would outlive its window's teardown. Nothing is on
// screen meanwhile, and a root that is gone by then builds nothing.
void KestravinApp::_rebuildHome() {
  if (_lifecycleState != AppLifecycleState::hidden && _lifecycleState != AppLifecycleState::detached) {
    _showHome(_auth->state());
    return;
  }
  if (_homeRebuildQueued) return;
  _homeRebuildQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        _homeRebuildQueued = false;
        _showHome(_auth->state());
      },
      Qt::QueuedConnection);
}

// --- Inactivity and minimise ---

void KestravinApp::checkIdle() {
  if (!_vaultOpen()) return;
  if (_checkMinimizeLock()) return;
  const qint64 last = _backgroundedAt.value_or(_lastActivity);
  if (shouldAutoLock(_autoLock->state(), _auth->ignoreLifecycleSince(), last, _now())) {
    log::print(QStringLiteral("Vault lock: inactivity"));
    lockNow();
  }
}

bool KestravinApp::_checkMinimizeLock() {
  if (!_desktopMinimized) return false;
  if (!shouldLockOnMinimize(_minimizedSince, _auth->ignoreLifecycle(), _lockOnMinimize->state(),
                            _desktopMinimized, _now(), _vaultOpen())) {
    return false;
  }
  _minimizedSince.reset();
  log::print(QStringLiteral("Vault lock: minimized (K17)"));
  lockNow();
  return true;
}

void KestravinApp::_setDesktopMinimized(bool value) {
  if (value == _desktopMinimized) return;
  if (!value) {
    // An exemption that ran out while minimised locks now, while the window still counts as minimised.
    _checkMinimizeLock();
    _desktopMinimized = false;
    _minimizedSince.reset();
    return;
  }
  _desktopMinimized = true;
  if (_auth->ignoreLifecycle() && !_minimizedSince) _minimizedSince = _now();
  _checkMinimizeLock();
}

void KestravinApp::onExemptionEnded() { _checkMinimizeLock(); }

void KestravinApp::onHiddenToTray() {
  _hiddenToTray = true;
  log::print(QStringLiteral("Window hidden to the notification area"));
  _setDesktopMinimized(true);
}

void KestravinApp::onShownFromTray() {
  if (!_hiddenToTray) return;
  _hiddenToTray = false;
  _setDesktopMinimized(false);
}

void KestravinApp::onLifecycleChanged(AppLifecycleState state) {
  _lifecycleState = state;
  _services->autoSyncSetForeground(true);
  log::print(QStringLiteral("Lifecycle (Windows): ") + appLifecycleStateName(state));
  if (state == AppLifecycleState::hidden) {
    _confirmWindowsMinimized();
  } else if (!_hiddenToTray) {
    _setDesktopMinimized(false);
  } else if (state == AppLifecycleState::resumed) {
    _confirmShownFromTray();
  }
  const bool exempt = _auth->ignoreLifecycle();
  if (state == AppLifecycleState::resumed) {
    const ResumeLockDecision decision =
        _vaultOpen() && exempt ? ResumeLockDecision::checkIdle : ResumeLockDecision::none;
    if (decision == ResumeLockDecision::checkIdle) checkIdle();
    _backgroundedAt.reset();
    markActivity();
    if (_auth->ignoreLifecycle()) {
      _auth->onAppResumed();
    } else if (_auth->state() == AuthState::unlocked) {
      _services->autoSyncSchedule(kSyncAfterUnlockMs);
    }
  } else if ((state == AppLifecycleState::paused || state == AppLifecycleState::hidden) && !exempt) {
    if (!_backgroundedAt) _backgroundedAt = _now();
  }
}

QCoro::Task<> KestravinApp::_confirmWindowsMinimized() {
  const QPointer<KestravinApp> self(this);
  std::shared_ptr<AppRootServices> services = _services;
  bool minimized = true;
  try {
    auto asking = services->isWindowMinimized();
    minimized = co_await asking;
  } catch (...) {
    minimized = true;  // a host that cannot answer counts as minimised
  }
  if (!self || self->_lifecycleState != AppLifecycleState::hidden) co_return;
  if (minimized) {
    self->_setDesktopMinimized(true);
  } else {
    log::print(QStringLiteral("K17: lifecycle hidden but the window is not minimized; not locking"));
  }
}

QCoro::Task<> KestravinApp::_confirmShownFromTray() {
  const QPointer<KestravinApp> self(this);
  std::shared_ptr<AppRootServices> services = _services;
  bool minimized = true;
  try {
    auto asking = services->isWindowMinimized();
    minimized = co_await asking;
  } catch (...) {
    minimized = true;
  }
  if (self && self->_hiddenToTray && !minimized) self->onShownFromTray();
}

// --- The single lock path ---

void KestravinApp::lockNow() {
  _services->captureActiveDraft();
  _services->dismissToast();
  _services->popRootNavigator();
  _services->clearCopiedSecret();
  _auth->lock();
}

// --- Hook-ups ---

void KestravinApp::_setUpDesktopTray() {
  const QPointer<KestravinApp> self(this);
  AppRootServices::TrayHost host;
  host.isUnlocked = [self] { return self && self->_auth->state() == AuthState::unlocked; };
  host.locale = [self] { return self ? self->_languageCode() : QStringLiteral("en"); };
  host.lock = [self] {
    if (self && self->_auth->state() == AuthState::unlocked) self->lockNow();
  };
  std::shared_ptr<AppRootServices> services = _services;
  [](QPointer<KestravinApp> self, std::shared_ptr<AppRootServices> services,
     AppRootServices::TrayHost host) -> QCoro::Task<> {
    // Named tasks: GCC 12 may destroy class-type temporaries of a co_await expression twice.
    auto tray = services->startTray(host);
    co_await tray;
    if (!self) co_return;
    auto background = services->startBackground(
        host,
        [self] {
          if (self) self->onHiddenToTray();
        },
        [self] {
          if (self) self->onShownFromTray();
        });
    co_await background;
  }(self, services, host);
}

void KestravinApp::_setUpAutoSync() {
  const QPointer<KestravinApp> self(this);
  _services->autoSyncSetLifecycleHold([self](bool hold) {
    if (!self) return;
    if (self->_autoSyncHold) {
      AuthNotifier::ReleaseHold release = std::move(self->_autoSyncHold);
      self->_autoSyncHold = nullptr;
      release();
    }
    if (hold) self->_autoSyncHold = self->_auth->holdLifecycle();
  });
  _services->autoSyncSetUnlocked(_auth->state() == AuthState::unlocked);
  _services->autoSyncSetForeground(true);
}

void KestravinApp::_onAuthChanged(AuthState next) {
  const AuthState previous = _previousAuth;
  _previousAuth = next;
  if (previous == next) return;
  // Automatic sync.
  if (next == AuthState::unlocked) {
    _services->autoSyncSchedule(kSyncAfterUnlockMs);
  } else {
    _services->autoSyncCancel();
  }
  _services->autoSyncSetUnlocked(next == AuthState::unlocked);
  // The recovery-key hold and the replacement offer.
  ++_authChanges;
  if (next == AuthState::showingRecoveryKey) {
    if (_recoveryKeyHold) _recoveryKeyHold();
    _recoveryKeyHold = _auth->holdLifecycle();
  } else if (_recoveryKeyHold) {
    AuthNotifier::ReleaseHold release = std::move(_recoveryKeyHold);
    _recoveryKeyHold = nullptr;
    release();
  }
  if (next == AuthState::unlocked) _replacementCheck();
  _rebuildHome();
}

QCoro::Task<> KestravinApp::_replacementCheck() {
  const QPointer<KestravinApp> self(this);
  std::shared_ptr<AppRootServices> services = _services;
  bool needed = false;
  try {
    auto refreshing = services->recoveryKeyReplacementNeeded();
    needed = co_await refreshing;
  } catch (...) {
    log::print(QStringLiteral("Recovery key replacement not shown (%1)").arg(currentErrorTypeName()));
  }
  if (needed && self) {
    auto offering = self->_offerReplacementRecoveryKey();
    co_await offering;
  }
}

QCoro::Task<> KestravinApp::_offerReplacementRecoveryKey() {
  if (_replacementOfferRunning) co_return;
  _replacementOfferRunning = true;
  const QPointer<KestravinApp> self(this);
  std::shared_ptr<AppRootServices> services = _services;
  std::shared_ptr<AuthNotifier> auth = _auth;
  std::shared_ptr<TimerFactory> timers = _timers;
  AuthNotifier::ReleaseHold hold;
  try {
    auto pause = delay(*timers, kReplacementOfferPauseMs);
    co_await pause;
    if (self && auth->state() == AuthState::unlocked) {
      hold = auth->holdLifecycle();
      std::shared_ptr<VaultKeyAccess> keys = _keys;
      auto asking = keys->recoveryKeyUnconfirmedAtSetup();
      const bool unconfirmed = co_await asking;
      if (self && self->_page != nullptr) {
        auto flow = services->runRecoveryKeyReplacementFlow(
            unconfirmed, [self, auth] { return self && auth->state() == AuthState::unlocked; }, auth.get(),
            self->_page);
        const bool saved = co_await flow;
        if (saved && self) services->autoSyncSchedule(kSyncAfterUnlockMs);
      }
    }
  } catch (...) {
    log::print(QStringLiteral("Recovery key replacement not shown (%1)").arg(currentErrorTypeName()));
  }
  if (hold) hold();
  if (self) self->_replacementOfferRunning = false;
}

}  // namespace kv
