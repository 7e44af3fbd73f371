#pragma once

// The full-window page of the lock states `firstLaunch` (set-up of the master password) and `locked` (unlock
// with the master password, the throttle's countdown and the quick unlock).

#include "app/state/app_lifecycle.h"
#include "app/state/sensitive_reveal_hold.h"
#include "app/features/auth/auth_state.h"
#include "app/features/auth/vault_key_access.h"

#include <QSize>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace kv {

class AuthNotifier;
class AppLocalizations;
class Timer;
class TimerFactory;
class UnlockThrottle;
class QuickUnlockOffer;

// The logo height for a window size: width / 10 or height / 18, whichever is smaller, clamped to 24 … 28
// while the on-screen keyboard takes space and to 28 … 44 otherwise.
double authLogoHeight(QSize windowSize, bool keyboardShown);

// The strength bar under the new master password.
class PasswordStrengthMeter final : public QWidget {
 public:
  explicit PasswordStrengthMeter(QWidget* parent = nullptr);
  void setPassword(const QString& password);
  // 0 … 3 for weak … strong.
  int rating() const { return _rating; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override { return {200, 18}; }

 private:
  int _rating = 0;
};

class AuthScreen final : public QWidget {
 public:
  explicit AuthScreen(QWidget* parent = nullptr);
  ~AuthScreen() override;

  bool setupMode() const { return _setup; }
  int cooldownSeconds() const { return _cooldownSeconds; }
  const QString& error() const { return _error; }
  bool busy() const { return _busy; }
  bool biometricAvailable() const { return _biometricAvailable; }
  std::optional<BiometricUnlockResult> biometricNotice() const { return _biometricNotice; }

  // The one automatic quick-unlock prompt of a run; tests start each run anew.
  static void resetAutoPromptForTesting();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> _submit();
  QCoro::Task<> _submitPassword(AuthState state, QString password);
  QCoro::Task<> _submitSetup(QString password);
  QCoro::Task<bool> _confirmWeakPassword();
  void _startCooldown(int seconds);
  void _stopCooldown();
  QCoro::Task<> _restoreThrottle();
  QCoro::Task<> _afterFirstFrame();
  QCoro::Task<> _triggerBiometrics();
  void _showBiometricOutcome(BiometricUnlockResult result);
  void _onPasswordFieldChanged();
  void _onLifecycle(AppLifecycleState state);
  bool _foreground() const;
  void _refresh();
  QLineEdit* _buildPasswordField(QWidget* parent, bool confirmation);
  const AppLocalizations& _l10n() const;

  std::shared_ptr<AuthNotifier> _auth;
  std::shared_ptr<UnlockThrottle> _throttle;
  std::shared_ptr<TimerFactory> _timers;
  std::shared_ptr<AppLifecycle> _lifecycle;
  std::shared_ptr<QuickUnlockOffer> _offer;
  bool _setup = false;

  bool _obscure = true;
  SensitiveRevealHold _revealHold;
  bool _busy = false;
  bool _working = false;
  QString _error;
  bool _biometricAvailable = false;
  bool _biometricInProgress = false;
  std::optional<BiometricUnlockResult> _biometricNotice;
  int _cooldownSeconds = 0;
  std::unique_ptr<Timer> _cooldownTimer;
  int _ticks = 0;

  QLineEdit* _password = nullptr;
  bool _shownOnce = false;
  QLineEdit* _confirm = nullptr;
  QLabel* _fieldLabel = nullptr;
  QLabel* _confirmLabel = nullptr;
  QLabel* _confirmIcon = nullptr;
  PasswordStrengthMeter* _meter = nullptr;
  QLabel* _meterLabel = nullptr;
  QWidget* _meterRow = nullptr;
  QLabel* _errorLine = nullptr;
  QLabel* _notice = nullptr;
  QPushButton* _main = nullptr;
  QPushButton* _biometricButton = nullptr;
  QPushButton* _forgotButton = nullptr;
  QPushButton* _restoreEntry = nullptr;
  QLabel* _restoreEntryLabel = nullptr;
  QLabel* _warning = nullptr;
  QToolButton* _languageButton = nullptr;
  QToolButton* _themeButton = nullptr;
  QList<QToolButton*> _visibilityButtons;
};

}  // namespace kv
