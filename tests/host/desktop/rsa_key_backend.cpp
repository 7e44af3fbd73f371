/*
 * Imitates a hardware key store with a set of names and one RSA pair that signs for all of them.
 * create and sign copy the current script, run the prompt and then sign; create also checks its
 * own signature before it reports success. One mutex guards the script, the names, the marker and
 * the prompt flags, and a condition variable wakes a held prompt. The mutex is not recursive, so a
 * method must let go of it before it calls another one that locks.
 */
#include "tests/host/desktop/rsa_key_backend.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace kv::host::testing {

namespace {

// OpenSSL objects must go back through OpenSSL's own free functions, so the smart pointers carry
// these deleters.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// One pair for the whole run: generating RSA keys is slow.
EVP_PKEY* sharedKey() {
  // The static is initialised once, even with several threads. The size is written as size_t
  // because the function is variadic and reads that type for RSA. A failed generation leaves a
  // null that stays for the whole run.
  static const Pkey key{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})};
  return key.get();
}

// Signs in two calls: the first, without a buffer, asks for the largest possible size, the second
// writes the signature.
QByteArray rsaSign(const QByteArray& data) {
  MdCtx ctx{EVP_MD_CTX_new()};
  size_t size = 0;
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, sharedKey(), nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.constData()),
                     size_t(data.size())) != 1) {
    throw std::runtime_error("sign");
  }
  QByteArray signature(qsizetype(size), '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1) {
    throw std::runtime_error("sign");
  }
  // The second call stores the length really written, which may be below the size asked for.
  signature.resize(qsizetype(size));
  return signature;
}

}  // namespace

bool verifyRsaSignature(const QByteArray& publicKey, const QByteArray& data, const QByteArray& signature) {
  // d2i_PUBKEY moves the pointer it is given, so it gets a local one.
  const auto* der = reinterpret_cast<const unsigned char*>(publicKey.constData());
  const Pkey key{d2i_PUBKEY(nullptr, &der, long(publicKey.size()))};
  MdCtx ctx{EVP_MD_CTX_new()};
  if (!key || !ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1) {
    return false;
  }
  // Only 1 means a match. A mismatch gives 0 and an error may give a negative value; both must end
  // as false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                          size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                          size_t(data.size())) == 1;
}

// Creates the shared pair early, so a failure appears here; the later uses of the key do not check
// for null.
RsaKeyBackend::RsaKeyBackend() {
  if (!sharedKey()) throw std::runtime_error("no RSA key");
}

void RsaKeyBackend::setScript(const Script& script) {
  std::lock_guard guard(_lock);
  _script = script;
}

bool RsaKeyBackend::prompting() const {
  std::lock_guard guard(_lock);
  return _prompting;
}

// Works only on a prompt that is already held: a new prompt resets the flag, so a release made
// before prompting() is true is lost.
void RsaKeyBackend::release() {
  std::lock_guard guard(_lock);
  _released = true;
  _changed.notify_all();
}

bool RsaKeyBackend::hasKey(const QString& name) const {
  std::lock_guard guard(_lock);
  return _keys.contains(name);
}

bool RsaKeyBackend::cancelSeen() const {
  std::lock_guard guard(_lock);
  return _cancelSeen;
}

QByteArray RsaKeyBackend::marker() const {
  std::lock_guard guard(_lock);
  return _marker;
}

QByteArray RsaKeyBackend::publicKey() const {
  unsigned char* der = nullptr;
  // With a null pointer OpenSSL allocates the buffer, which is copied and then freed here. A
  // negative size, meaning an error, gives an empty array.
  const int size = i2d_PUBKEY(sharedKey(), &der);
  QByteArray out(reinterpret_cast<const char*>(der), size > 0 ? size : 0);
  OPENSSL_free(der);
  return out;
}

// Returns a copy and leaves the script in place, so it applies to later operations too. A script
// set during a prompt does not change the operation already running.
RsaKeyBackend::Script RsaKeyBackend::takeScript() {
  std::lock_guard guard(_lock);
  return _script;
}

HardwareKeyStatus RsaKeyBackend::prompt(HardwareKeyCancel& cancel, const Script& script) {
  if (script.hold) {
    std::unique_lock guard(_lock);
    _prompting = true;
    // Reset before the lock is dropped and the abort is installed, so a cancel that comes at once
    // is not wiped out.
    _released = false;
    _changed.notify_all();
    guard.unlock();
    // The abort runs under the cancel state's own lock, never under ours.
    cancel.setAbort([this, wake = script.wakeOnCancel] {
      std::lock_guard inner(_lock);
      _cancelSeen = true;
      // Without wakeOnCancel the cancel is only noted, and the prompt stays open until release().
      if (wake) _released = true;
      _changed.notify_all();
    });
    guard.lock();
    // The condition is tested before sleeping, so a wake-up that came while the lock was free is
    // not missed.
    _changed.wait(guard, [this] { return _released; });
    _prompting = false;
    guard.unlock();
    // The callback holds this, so it is taken back once the prompt is over, again without our
    // lock.
    cancel.clearAbort();
  }
  // A requested cancel wins over the scripted answer, also when the prompt was not held.
  if (cancel.requested()) return HardwareKeyStatus::Cancelled;
  return script.prompt;
}

HardwareKeyCapabilities RsaKeyBackend::capabilities() {
  std::lock_guard guard(_lock);
  // A marker left by a failed attestation makes the whole backend unavailable, with the marker as
  // the reason, until clearKeyCheck() or a create with a good attestation removes it.
  if (!_marker.isEmpty()) return {false, _marker};
  return {true, QByteArrayLiteral("ok")};
}

HardwareKeyResult RsaKeyBackend::create(const QString& name, const QByteArray& challenge, HardwareKeyCancel& cancel) {
  const Script script = takeScript();
  if (script.fault) throw std::runtime_error("device fault");
  const HardwareKeyStatus answer = prompt(cancel, script);
  if (answer != HardwareKeyStatus::Ok) return {answer, {}, {}, {}};
  {
    std::lock_guard guard(_lock);
    // The name is stored before the attestation and the signature are checked, so each failure
    // after this point has to remove it again.
    _keys.insert(name);
  }
  HardwareKeyResult result;
  result.attestation = script.attestation;
  if (script.attestation == "not_supported" || script.attestation == "unknown") {
    const bool software = script.attestation == "not_supported";
    {
      std::lock_guard guard(_lock);
      _marker = software ? QByteArrayLiteral("hello_software_key") : QByteArrayLiteral("attestation_failed");
    }
    remove(name);
    result.code = HardwareKeyStatus::NotAvailable;
    result.message = software ? QByteArrayLiteral("no_tpm") : QByteArrayLiteral("attestation_failed");
    return result;
  }
  // A good attestation clears the old marker, even if the signature check below then fails.
  clearKeyCheck();
  QByteArray signature = rsaSign(challenge);
  // One flipped bit is enough to make the verification fail and take the signature_mismatch path.
  if (script.breakSignature) signature[0] = char(signature[0] ^ 0x01);
  if (!verifyRsaSignature(publicKey(), challenge, signature)) {
    remove(name);
    result.code = HardwareKeyStatus::Failed;
    result.message = QByteArrayLiteral("signature_mismatch");
    return result;
  }
  result.code = HardwareKeyStatus::Ok;
  result.signature = signature;
  return result;
}

HardwareKeyResult RsaKeyBackend::sign(const QString& name, const QByteArray& challenge, HardwareKeyCancel& cancel) {
  const Script script = takeScript();
  if (script.fault) throw std::runtime_error("device fault");
  // Checked before the prompt, so an unknown name never opens one. breakSignature has no effect in
  // this method.
  if (!hasKey(name)) return {HardwareKeyStatus::NoKey, {}, {}, {}};
  const HardwareKeyStatus answer = prompt(cancel, script);
  if (answer != HardwareKeyStatus::Ok) return {answer, {}, {}, {}};
  return {HardwareKeyStatus::Ok, rsaSign(challenge), {}, {}};
}

bool RsaKeyBackend::remove(const QString& name) {
  std::lock_guard guard(_lock);
  _keys.remove(name);
  return true;
}

void RsaKeyBackend::clearKeyCheck() {
  std::lock_guard guard(_lock);
  _marker.clear();
}

}  // namespace kv::host::testing
