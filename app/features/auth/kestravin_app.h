#pragma once

// The root of the screen tree: shows the page the lock state asks for, records the user's last activity and
// is the one place that locks automatically (inactivity, minimise or hide to the tray, session events). All
// automatic locks run its single lock path.

#include "app/state/app_lifecycle.h"
#include "app/features/auth/auth_notifier.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace kv {

class AppRootServices;
class AppThemeChange;
class AutoLockNotifier;
class LocaleNotifier;
class LockOnMinimizeNotifier;
class ProviderScope;
class ScreenCaptureGateHolder;
class ThemeNotifier;
class Timer;
class TimerFactory;
class UpdateNotice;

class KestravinApp : public QWidget {
 public:
  static constexpr qint64 kIdleCheckMs = 15'000;
  static constexpr qint64 kSyncAfterUnlockMs = 2'000;
  static constexpr qint64 kReplacementOfferPauseMs = 400;

  // Builds the page shown for a lock state. The lock screens replace the default placeholders.
  using HomePageFactory = std::function<QWidget*(AuthState state, QWidget* parent)>;
  static void setHomePageFactory(HomePageFactory factory);
  static QWidget* placeholderPage(AuthState state, QWidget* parent);

  // `clock` gives the current local time in milliseconds since the epoch. Services come from `scope`.
  KestravinApp(std::function<qint64()> clock, ProviderScope& scope, QWidget* parent = nullptr);
  ~KestravinApp() override;

  void lockNow();
  void checkIdle();
  void markActivity();
  void onLifecycleChanged(AppLifecycleState state);
  void onHiddenToTray();
  void onShownFromTray();
  void onExemptionEnded();

  QWidget* homePage() const { return _page; }
  // The change between the light and the dark theme (animated).
  const AppThemeChange& themeChange() const { return *_themeChange; }
  bool desktopMinimized() const { return _desktopMinimized; }
  bool hiddenToTray() const { return _hiddenToTray; }
  std::optional<qint64> backgroundedAt() const { return _backgroundedAt; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool _vaultOpen() const;
  bool _checkMinimizeLock();
  void _setDesktopMinimized(bool value);
  QCoro::Task<> _confirmWindowsMinimized();
  QCoro::Task<> _confirmShownFromTray();
  void _showHome(AuthState state);
  void _awaitFirstFrame();
  void _startAfterFirstFrame();
  void _rebuildHome();
  void _applyTheme();
  void _applyLanguage();
  QString _languageCode() const;
  void _onAuthChanged(AuthState next);
  void _setUpDesktopTray();
  void _setUpAutoSync();
  QCoro::Task<> _replacementCheck();
  QCoro::Task<> _offerReplacementRecoveryKey();
  qint64 _now() const { return _clock(); }

  std::function<qint64()> _clock;
  std::shared_ptr<AuthNotifier> _auth;
  std::shared_ptr<VaultKeyAccess> _keys;
  std::shared_ptr<AutoLockNotifier> _autoLock;
  std::shared_ptr<LockOnMinimizeNotifier> _lockOnMinimize;
  std::shared_ptr<AppRootServices> _services;
  std::shared_ptr<TimerFactory> _timers;
  std::shared_ptr<AppLifecycle> _lifecycle;
  std::shared_ptr<ScreenCaptureGateHolder> _captureGate;
  std::shared_ptr<ThemeNotifier> _theme;
  std::shared_ptr<LocaleNotifier> _locale;
  VaultLockNow::LockFunction _lockFunction;
  std::unique_ptr<Timer> _idleTimer;
  std::unique_ptr<UpdateNotice> _updateNotice;
  std::unique_ptr<AppThemeChange> _themeChange;
  QStackedLayout* _stack = nullptr;
  QWidget* _page = nullptr;

  qint64 _lastActivity = 0;
  std::optional<qint64> _backgroundedAt;
  bool _desktopMinimized = false;
  std::optional<qint64> _minimizedSince;
  bool _hiddenToTray = false;
  AppLifecycleState _lifecycleState = AppLifecycleState::resumed;
  AuthState _previousAuth = AuthState::initial;

  AuthNotifier::ReleaseHold _autoSyncHold;
  AuthNotifier::ReleaseHold _recoveryKeyHold;
  bool _replacementOfferRunning = false;
  bool _homeRebuildQueued = false;
  int _authChanges = 0;
  // The first page past the start-up check, until its first frame is drawn.
  QPointer<QWidget> _firstFramePage;
  bool _firstFrameDrawn = false;
};

}  // namespace kv
