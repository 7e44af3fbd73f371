/*
 * Runs one encryption, one HMAC and one random draw on a worker thread, drops the results, and
 * joins that thread on destruction at the latest.
 */
#include "platform/crypto/algorithm_warm_up.h"

#include <array>
#include <cstdint>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace kv::crypto {

void useAlgorithmsOnce() {
  // An exception that left a thread's function would end the process, so none may get past here.
  try {
    const std::array<std::uint8_t, kAesGcmKeySize> key{};
    const std::array<std::uint8_t, kAesGcmNonceSize> nonce{};
    const std::array<std::uint8_t, 16> message{};
    (void)aesGcmEncrypt(key, nonce, message);
    (void)hmacSha256(key, message);
    (void)randomBytes(16);
  } catch (...) {
    // The real use reports its own failure.
  }
}

AlgorithmWarmUp::AlgorithmWarmUp() : _worker(QThread::create(&useAlgorithmsOnce)) { _worker->start(); }

AlgorithmWarmUp::~AlgorithmWarmUp() { wait(); }

void AlgorithmWarmUp::wait() {
  // A null worker means an earlier call has joined it, so the destructor may follow an explicit
  // wait().
  if (!_worker) return;
  _worker->wait();
  _worker.reset();
}

}  // namespace kv::crypto
