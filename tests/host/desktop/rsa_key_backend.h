#pragma once

// A key backend for tests: one RSA key pair in memory stands in for every key the security hardware would
// hold, and a script says how the next prompt ends.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>

#include "host/platform/hardware_key_backend.h"

namespace kv::host::testing {

class RsaKeyBackend final : public HardwareKeyBackend {
 public:
  struct Script {
    HardwareKeyStatus prompt = HardwareKeyStatus::Ok;  // how the user ends the prompt
    QByteArray attestation = QByteArrayLiteral("success");  // what a new key's attestation reports
    bool breakSignature = false;  // a new key's proof signature does not verify
    bool hold = false;            // the prompt stays open until release() (or a cancel, with wakeOnCancel)
    bool wakeOnCancel = true;
    bool fault = false;           // the operation throws
  };

  RsaKeyBackend();

  void setScript(const Script& script);
  // A held prompt is open.
  bool prompting() const;
  void release();

  bool hasKey(const QString& name) const;
  bool cancelSeen() const;
  QByteArray marker() const;
  // The key pair's public half as an X.509 SubjectPublicKeyInfo (DER).
  QByteArray publicKey() const;

  HardwareKeyCapabilities capabilities() override;
  HardwareKeyResult create(const QString& name, const QByteArray& challenge, HardwareKeyCancel& cancel) override;
  HardwareKeyResult sign(const QString& name, const QByteArray& challenge, HardwareKeyCancel& cancel) override;
  bool remove(const QString& name) override;
  void clearKeyCheck() override;

 private:
  // Runs the prompt; Ok when the user confirmed.
  HardwareKeyStatus prompt(HardwareKeyCancel& cancel, const Script& script);
  Script takeScript();

  mutable std::mutex _lock;
  std::condition_variable _changed;
  Script _script;
  QSet<QString> _keys;
  QByteArray _marker;
  bool _prompting = false;
  bool _released = false;
  bool _cancelSeen = false;
};

// True when `signature` is an RSA PKCS#1 v1.5 SHA-256 signature of `data` by the key in `publicKey` (DER).
bool verifyRsaSignature(const QByteArray& publicKey, const QByteArray& data, const QByteArray& signature);

}  // namespace kv::host::testing
