#pragma once

// The new recovery key owed after a restore replaced an unverifiable recovery wrap, or after a set-up locked
// before its key was confirmed: the explanation, the new key on a page of its own and the record that it was
// saved. Everything closes when the vault locks.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace kv {

class NotifierBase;

namespace ui {
class Navigator;
}

// The full-screen page of the new key. It has no back control; it closes itself with false (and every route
// above it) when the lock changes to anything but unlocked, and with true once the user confirmed the key.
class ReplacementRecoveryKeyPage final : public QWidget {
 public:
  ReplacementRecoveryKeyPage(QString recoveryKey, std::function<bool()> stillUnlocked, NotifierBase* lockChanges,
                             QWidget* parent = nullptr);

  bool dismissedByLock() const { return _dismissed; }

 private:
  void _lockCheck();

  std::function<bool()> _stillUnlocked;
  bool _dismissed = false;
};

// The flow: explains why (`unconfirmedAtSetup` picks the text), makes the new key, shows it on `navigator` and
// records it as saved. True only when a new key was made, shown and confirmed while the vault stayed unlocked.
// Errors of the key service pass to the caller.
QCoro::Task<bool> runRecoveryKeyReplacementFlow(bool unconfirmedAtSetup, std::function<bool()> stillUnlocked,
                                                QPointer<NotifierBase> lockChanges, QPointer<ui::Navigator> navigator);

}  // namespace kv
