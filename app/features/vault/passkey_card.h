#pragma once

// The public facts of an item's passkey, with one action that copies its public key. Nothing secret of the
// passkey is shown or copied.

#include <QString>
#include <QWidget>

#include "app/models/passkey_credential.h"

class QLabel;
class QToolButton;

namespace kv {

class PasskeyCardWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit PasskeyCardWidget(PasskeyCredential credential, QWidget* parent = nullptr);

  // The credential id as shown: whole up to 20 characters, else its first 10, "…" and its last 8.
  static QString shortCredentialId(const QString& credentialId);

  const PasskeyCredential& credential() const { return _credential; }
  QToolButton* copyButton() const { return _copy; }  // "passkey_copy_public_key"

 signals:
  // The public key reached the clipboard service (tests wait for it).
  void publicKeyCopied();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _copyPublicKey();

  PasskeyCredential _credential;
  QToolButton* _copy = nullptr;
};

}  // namespace kv
