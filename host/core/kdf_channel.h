#pragma once

// The host's key-derivation channel "com.kestravin.app/kdf": PBKDF2-HMAC-SHA256 on a thread of its own per
// call, answered on the UI thread. Calls still pending when the channel goes away (it is owned by the main
// window, so when the window is destroyed) end with "KDF_CANCELLED" / "Window closed".

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/channel/method_channel.h"
#include "platform/crypto/secure_bytes.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

// One key derivation. Shared by the job table and the worker; the worker only reads the inputs and writes
// `output` / `errorText`, the UI thread reads those only after the worker's completion was posted.
struct KdfJob {
  SecureBytes password;
  QByteArray salt;
  int64_t iterations = 0;
  int64_t outputLength = 0;
  SecureBytes output;
  const char* errorText = nullptr;
  std::optional<MethodResult> pendingResult;

  // The secret bytes are wiped by SecureBytes; the result, if still held, goes without an answer.
  ~KdfJob() {
    password.clear();
    output.clear();
    pendingResult.reset();
  }
};

class KdfChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/kdf";

  // The derivation a worker runs: fills job.output or sets job.errorText. Runs on the worker thread.
  using Derivation = std::function<void(KdfJob& job)>;

  // The derivation through OpenSSL. `properties` is the algorithm fetch's property query (tests name one that
  // no provider offers).
  static void derivePbkdf2(KdfJob& job, const char* properties = nullptr);

  KdfChannel(BinaryMessenger& messenger, QObject* parent,
             Derivation derivation = [](KdfJob& job) { derivePbkdf2(job); });
  ~KdfChannel() override;

  // Answers every pending call with "KDF_CANCELLED" / "Window closed" and empties the table. Workers go on;
  // their completions then find no entry and are dropped.
  void cancelKdfJobs();

  int pendingJobCount() const;

 private:
  struct Table;

  void handle(const MethodCall& call, MethodResult result);
  void startJob(std::shared_ptr<KdfJob> job);

  std::shared_ptr<Table> _table;
  Derivation _derivation;
  MethodChannel _channel;
};

// Creates the channel on the host's messenger, owned by `window` (its parent): destroying the window cancels
// every pending derivation. Call on the UI thread after the engine started.
KdfChannel* registerKdfChannel(BinaryMessenger& messenger, QObject* window);

}  // namespace kv::host
