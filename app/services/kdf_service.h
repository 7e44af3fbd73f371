#pragma once

// PBKDF2-HMAC-SHA256 with 32 bytes of output for every key-encryption key. Uses the host's native derivation
// over "com.kestravin.app/kdf" once a one-time self-test shows it agrees with the built-in derivation;
// otherwise, and whenever the host fails, the built-in derivation in a background worker. Never derives on
// the UI thread.

#include <QByteArray>
#include <QCoroTask>

#include <functional>
#include <optional>

#include "platform/crypto/secure_bytes.h"

namespace kv {

class BinaryMessenger;

class KdfService {
 public:
  KdfService() = delete;

  static constexpr const char* kChannelName = "com.kestravin.app/kdf";
  static constexpr int kOutputBits = 256;

  // The application's end of the link to the host; nullptr means no host channel. The messenger must outlive
  // its use here (set nullptr before it goes away).
  static void setMessenger(BinaryMessenger* messenger);

  static QCoro::Task<SecureBytes> pbkdf2Sha256(SecureBytes password, QByteArray salt, int iterations);

  // Whether the native path may be used; the self-test runs at the first call of the process.
  static QCoro::Task<bool> _nativeAvailable();
  // The host's reply, or none when it gave no bytes; host failures are thrown.
  static QCoro::Task<std::optional<SecureBytes>> _nativePbkdf2(SecureBytes password, QByteArray salt,
                                                               int iterations);
  // The built-in derivation in a short-lived background worker.
  static QCoro::Task<SecureBytes> _builtInPbkdf2(SecureBytes password, QByteArray salt, int iterations);

  // Runs `work` on this thread once the next derivation asked for here is under way on its own thread, or has
  // ended without starting: work that can wait never holds up the derivation's start.
  static void onceNextDerivationRuns(std::function<void()> work);

  // Forgets the self-test result. For tests.
  static void resetForTesting();
  // Called as each native exchange ends, after its wipe, with the password copy and the host's reply (none when
  // the host sent no bytes). For tests.
  using ExchangeObserver = std::function<void(const QByteArray& password, const QByteArray* reply)>;
  static void _observeExchangesForTesting(ExchangeObserver observer);
  // Called as each derivation asked for here is handed to the host or the worker, with its count. For tests and
  // benchmarks.
  static void _observeStartsForTesting(std::function<void(int iterations)> observer);
};

}  // namespace kv
