#pragma once

// Deleting the vault on this device when both the master password and the recovery key are lost: the
// confirmation dialog, its word rule, and the run that closes everything that could write into the vault
// before the wipe and hands the cleared installation back to the lock state.

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <QCoroTask>

class QLineEdit;
class QPushButton;

namespace kv {

class ProviderScope;

// Both sides trimmed, every "İ", "I" and "ı" made "i", then lower-cased; an empty typed text never matches.
// The English "delete" matches in every language.
bool vaultResetWordMatches(const QString& typed, const QString& word);

// The confirmation: closes with true only from its confirm button, which is enabled while the typed word
// matches. It takes the height its content needs and scrolls when the window is smaller.
class VaultResetDialog final : public QScrollArea {
  Q_OBJECT

 public:
  explicit VaultResetDialog(QWidget* parent = nullptr);

  QLineEdit* field() const { return _field; }
  QPushButton* confirmButton() const { return _confirm; }
  QSize sizeHint() const override;
  int heightForWidth(int width) const override;

 private:
  void _update();

  QWidget* _inner = nullptr;
  QLineEdit* _field = nullptr;
  QPushButton* _confirm = nullptr;
  QString _word;
};

// Shows the dialog over `context`; true only when the user confirmed.
QCoro::Task<bool> confirmVaultReset(QWidget* context);

// Clipboard, bridge, lock and database closed, then the wipe; false when a step of the wipe failed (the
// marker stays and the next start tries again).
QCoro::Task<bool> runVaultReset(ProviderScope& scope);

}  // namespace kv
