#pragma once

// Where a vault-key renewal that was pending at the unlock now stands, held for both layouts, and the banner
// that tells it: a card above the narrow list, a strip in the desktop shell.

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/services/key_lifecycle_types.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

class QLabel;

namespace kv {

class AppLocalizations;
class AuthNotifier;
class DeskButton;

enum class VaultKeyNotice { pending, blocked, abandoned };

QString vaultKeyNoticeName(VaultKeyNotice notice);
QString vaultKeyNoticeText(VaultKeyNotice notice, const AppLocalizations& t);

class VaultKeyNoticeNotifier : public StateNotifier<std::optional<VaultKeyNotice>> {
 public:
  VaultKeyNoticeNotifier() : StateNotifier<std::optional<VaultKeyNotice>>(std::nullopt) {}
  void set(std::optional<VaultKeyNotice> notice) { setState(notice); }
};

extern const Provider<VaultKeyNoticeNotifier> vaultKeyNoticeProvider;

struct VaultKeyUnlockCheck {
  // Sets the notice for the renewal that was pending at the last unlock; without one nothing changes.
  static QCoro::Task<> run(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<VaultKeyNoticeNotifier> notices);
  // The notice for a snapshot, or none when the renewal finished.
  static QCoro::Task<std::optional<VaultKeyNotice>> evaluate(PendingRotationSnapshot snapshot);
};

// The strip: full width, at least 44 high, tinted in its tone, the text in at most two lines and compact
// actions at its end. The card: a thin border in the tone, the actions below the text, wrapping. Either draws
// nothing while there is no notice; a pending renewal also offers "Stop renewal".
class VaultKeyBanner final : public QWidget {
  Q_OBJECT

 public:
  enum class Form { strip, card };

  VaultKeyBanner(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<VaultKeyNoticeNotifier> notices,
                 QWidget* parent = nullptr);
  VaultKeyBanner(std::shared_ptr<AuthNotifier> auth, std::shared_ptr<VaultKeyNoticeNotifier> notices, Form form,
                 std::function<void()> tap = {}, QWidget* parent = nullptr);

  bool busy() const { return busy_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _follow();
  void _stopRenewal();
  QCoro::Task<> _runStop();
  // Hidden while it has nothing to say, the banner runs the check once its place is first shown.
  void _scheduleCheck();
  std::shared_ptr<AuthNotifier> auth_;
  std::shared_ptr<VaultKeyNoticeNotifier> notices_;
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  DeskButton* dismiss_ = nullptr;
  DeskButton* drop_ = nullptr;
  Form form_ = Form::strip;
  std::function<void()> tap_;
  QString fullText_;
  bool checked_ = false;
  bool busy_ = false;
};

}  // namespace kv
