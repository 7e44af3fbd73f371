#pragma once

// Asking for the master password again before a sensitive action: a full password page, checked against the
// key service under the unlock back-off, so a second prompt cannot be used to guess faster than the lock
// screen allows.

#include <QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kv {

class AppLocalizations;

namespace ui {
class Navigator;
class SnackBarHost;
}  // namespace ui

// A full page with a title, a message, one password field and a continue button. Continuing closes it with
// the trimmed text (a QString result); closing or going back closes it without one.
class PasswordInputPage final : public QWidget {
  Q_OBJECT

 public:
  PasswordInputPage(const QString& title, const QString& message, QWidget* parent = nullptr);
  ~PasswordInputPage() override;

  QLineEdit* passwordField() const { return _password; }
  QPushButton* continueButton() const { return _continue; }

  void submit();
  void leave();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void clearField();

  QLineEdit* _password = nullptr;
  QPushButton* _continue = nullptr;
  bool _focused = false;
};

inline constexpr char kMasterPasswordWaitNoticeKey[] = "masterPasswordWaitNotice";
inline constexpr char kMasterPasswordWrongPasswordKey[] = "masterPasswordWrongPassword";

// True only when the user entered the master password on a page pushed on navigator and it verified. While
// the unlock back-off runs no page opens and messenger shows the wait; a wrong password counts as a failed
// unlock and messenger says so. l10n must outlive the call (the application's catalogues do).
QCoro::Task<bool> confirmMasterPassword(ui::Navigator* navigator, ui::SnackBarHost* messenger,
                                        const AppLocalizations& l10n, QString message, QString title,
                                        QString waitNoticeKey = QString::fromLatin1(kMasterPasswordWaitNoticeKey),
                                        QString wrongPasswordKey =
                                            QString::fromLatin1(kMasterPasswordWrongPasswordKey));

}  // namespace kv
