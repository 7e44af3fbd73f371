#pragma once

#include "app/features/auth/auth_state.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kv {

class AppRootServices;
class AuthNotifier;
class Timer;
class TimerFactory;

// After the first unlock of the process: one check 5 seconds later, then every 6 hours whatever the lock
// state; a newer version is announced in a snack bar with a download action.
class UpdateNotice : public QObject {
 public:
  static constexpr qint64 kFirstCheckDelayMs = 5'000;
  static constexpr qint64 kPeriodMs = 21'600'000;
  static constexpr qint64 kSnackBarMs = 12'000;

  UpdateNotice(AppRootServices& services, TimerFactory& timers, std::function<QString()> languageCode,
               QObject* parent = nullptr);
  ~UpdateNotice() override;

  void attach(AuthNotifier& auth, std::function<bool()> isMounted);
  QCoro::Task<> maybeShow();
  bool inProgress() const { return _inProgress; }

 private:
  AppRootServices& _services;
  TimerFactory& _timers;
  std::function<QString()> _languageCode;
  std::function<bool()> _isMounted;
  bool _inProgress = false;
  std::unique_ptr<Timer> _periodic;
  std::unique_ptr<Timer> _first;
};

}  // namespace kv
