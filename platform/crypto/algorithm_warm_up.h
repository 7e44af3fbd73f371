#pragma once

#include <QThread>

#include <memory>

namespace kv::crypto {

// OpenSSL builds its tables of algorithms (providers, method stores) at the first use of each, some
// milliseconds in all. This does that first use for what a start opens first (AES-256-GCM, HMAC-SHA-256, the
// random source) on a thread of its own, so the key file's first opening on the interface thread finds them
// ready. It handles no secret: the key and message are fixed zeros.
class AlgorithmWarmUp {
 public:
  AlgorithmWarmUp();
  // Waits for the thread.
  ~AlgorithmWarmUp();
  AlgorithmWarmUp(const AlgorithmWarmUp&) = delete;
  AlgorithmWarmUp& operator=(const AlgorithmWarmUp&) = delete;

  void wait();

 private:
  std::unique_ptr<QThread> _worker;
};

// The first use itself, on the calling thread.
void useAlgorithmsOnce();

}  // namespace kv::crypto
