#pragma once

// The full page on which a password is typed: the master password for the gate, or a backup, import or
// archive password, optionally with a second field that must repeat it and a validator of the caller's own.
// While the page exists the window is kept out of screen captures.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kv {

class SensitiveRevealHold;

// Continuing closes it with the trimmed text (a QString result); closing or going back closes it without one.
class PasswordInputPage final : public QWidget {
  Q_OBJECT

 public:
  // Checks a non-empty password; an error text keeps the page open.
  using Validator = std::function<std::optional<QString>(const QString& password)>;

  PasswordInputPage(const QString& title, const QString& message, bool confirm = false, Validator validator = {},
                    QWidget* parent = nullptr);
  ~PasswordInputPage() override;

  QLineEdit* passwordField() const { return _password; }
  QLineEdit* confirmField() const { return _confirm; }
  QPushButton* continueButton() const { return _continue; }
  QToolButton* eyeButton() const { return _eye; }
  QLabel* passwordError() const { return _passwordError; }
  QLabel* confirmError() const { return _confirmError; }

  void submit();
  void leave();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void clearFields();
  void setObscured(bool obscured);
  void showError(QLabel* label, const std::optional<QString>& text);

  Validator _validator;
  QLineEdit* _password = nullptr;
  QLineEdit* _confirm = nullptr;
  QLabel* _passwordError = nullptr;
  QLabel* _confirmError = nullptr;
  QToolButton* _eye = nullptr;
  QPushButton* _continue = nullptr;
  bool _obscured = true;
  bool _focused = false;
  std::unique_ptr<SensitiveRevealHold> _hold;
};

}  // namespace kv
