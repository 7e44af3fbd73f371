#include "app/services/kdf_service.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/services/crypto_errors.h"
#include "platform/async/run_in_worker.h"
#include "platform/channel/method_channel.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/kdf.h"
#include "platform/log/log.h"

#include <openssl/crypto.h>

namespace kv {

namespace {

constexpr size_t kOutputBytes = KdfService::kOutputBits / 8;
constexpr int kSelfTestIterations = 1000;

struct KdfState {
  std::unique_ptr<MethodChannel> channel;
  std::optional<bool> nativeAvailable;
  KdfService::ExchangeObserver exchangeObserver;
  std::function<void(int)> startObserver;
  std::vector<std::function<void()>> onceRunning;
};

KdfState& kdfState() {
  static KdfState* s = new KdfState;
  return *s;
}

// One-, two-, three- and four-byte UTF-8 sequences, three hyphens: 16 code points.
SecureBytes selfTestPassword() {
  const QByteArray utf8 = QStringLiteral("K\u00e4se-\u00d6l\u00e9-\u00df-\u20acx\U0001F600ab").toUtf8();
  return SecureBytes(utf8);
}

QByteArray selfTestSalt() {
  QByteArray salt(32, '\0');
  for (int i = 0; i < salt.size(); ++i) salt[i] = static_cast<char>(0x5A ^ (i * 7));
  return salt;
}

}  // namespace

void KdfService::setMessenger(BinaryMessenger* messenger) {
  auto& s = kdfState();
  s.channel.reset();
  if (messenger) s.channel = std::make_unique<MethodChannel>(QString::fromLatin1(kChannelName), *messenger);
}

void KdfService::resetForTesting() {
  kdfState().nativeAvailable.reset();
  kdfState().onceRunning.clear();
}

void KdfService::onceNextDerivationRuns(std::function<void()> work) {
  if (work) kdfState().onceRunning.push_back(std::move(work));
}

void KdfService::_observeStartsForTesting(std::function<void(int iterations)> observer) {
  kdfState().startObserver = std::move(observer);
}

void KdfService::_observeExchangesForTesting(ExchangeObserver observer) {
  kdfState().exchangeObserver = std::move(observer);
}

QCoro::Task<SecureBytes> KdfService::_builtInPbkdf2(SecureBytes password, QByteArray salt, int iterations) {
  auto input = std::make_shared<SecureBytes>(std::move(password));
  auto deriving = runInWorker([input, salt, iterations]() -> SecureBytes {
    SecureBytes out = crypto::pbkdf2HmacSha256(*input, byteView(salt), static_cast<uint32_t>(iterations),
                                               kOutputBytes);
    input->clear();
    return out;
  });
  input.reset();
  SecureBytes derived = co_await deriving;
  co_return derived;
}

QCoro::Task<std::optional<SecureBytes>> KdfService::_nativePbkdf2(SecureBytes password, QByteArray salt,
                                                                  int iterations) {
  MethodChannel* channel = kdfState().channel.get();
  if (!channel) throw MissingPluginException(QString::fromLatin1(kChannelName));
  // The password copy and the host's reply (the derived key) are wiped on every way out, failures included.
  // In place: every copy of the value shares the one buffer, and each is dropped right after.
  struct Wiped {
    ChannelMap args;
    QByteArray password;
    MethodResponse response;
    ~Wiped() {
      wipeShared(password);
      const QByteArray* reply = response.value().as<QByteArray>();
      if (reply) wipeShared(*reply);
      if (const ExchangeObserver& observe = kdfState().exchangeObserver) observe(password, reply);
    }
    static void wipeShared(const QByteArray& bytes) {
      if (!bytes.isEmpty()) OPENSSL_cleanse(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    }
  } held;
  held.password = password.toByteArray();
  password.clear();
  held.args.insert("password", ChannelValue(held.password));
  held.args.insert("salt", ChannelValue(salt));
  held.args.insert("iterations", ChannelValue(static_cast<long long>(iterations)));
  held.args.insert("bits", ChannelValue(static_cast<long long>(kOutputBits)));
  // Named tasks: GCC 12 may destroy class-type temporaries of a co_await expression twice when it throws.
  auto invoking = channel->invokeMethod(QStringLiteral("pbkdf2Sha256"), ChannelValue(held.args));
  held.response = co_await invoking;
  const MethodResponse& response = held.response;
  if (response.isNotImplemented()) throw MissingPluginException(QString::fromLatin1(kChannelName));
  if (response.isError()) throw PlatformException(response.error().code, response.error().message);
  const QByteArray* bytes = response.value().as<QByteArray>();
  if (!bytes) co_return std::nullopt;
  std::optional<SecureBytes> out{SecureBytes(*bytes)};
  co_return out;
}

QCoro::Task<bool> KdfService::_nativeAvailable() {
  auto& s = kdfState();
  if (s.nativeAvailable) co_return bool(*s.nativeAvailable);
  bool available = false;
  try {
    // Both at once: the first derivation of the process waits for the slower of the two only.
    auto nativeTask = _nativePbkdf2(selfTestPassword(), selfTestSalt(), kSelfTestIterations);
    auto builtInTask = _builtInPbkdf2(selfTestPassword(), selfTestSalt(), kSelfTestIterations);
    std::optional<SecureBytes> native;
    std::exception_ptr nativeFailure;
    try {
      native = co_await nativeTask;
    } catch (...) {
      nativeFailure = std::current_exception();
    }
    SecureBytes builtIn = co_await builtInTask;
    if (nativeFailure) std::rethrow_exception(nativeFailure);
    available = native && crypto::constantTimeEquals(*native, builtIn);
    if (!available) log::print(QStringLiteral("KdfService: native PBKDF2 self-test mismatch"));
  } catch (...) {
    log::print(QStringLiteral("KdfService: native PBKDF2 unavailable (%1)").arg(errorKind(std::current_exception())));
  }
  s.nativeAvailable = available;
  co_return available;
}

namespace {

void runWaitingWork() {
  std::vector<std::function<void()>> waiting = std::exchange(kdfState().onceRunning, {});
  for (const std::function<void()>& work : waiting) work();
}

// The work waiting for this derivation runs once it is under way, and at the latest as it ends, whichever way.
struct AfterDerivation {
  ~AfterDerivation() { runWaitingWork(); }
};

void derivationStarts(int iterations) {
  if (const std::function<void(int)>& observe = kdfState().startObserver) observe(iterations);
}

}  // namespace

QCoro::Task<SecureBytes> KdfService::pbkdf2Sha256(SecureBytes password, QByteArray salt, int iterations) {
  AfterDerivation after;
  if (kdfState().nativeAvailable.value_or(true)) {
    auto nativeTask = _nativePbkdf2(password.clone(), salt, iterations);
    // Not yet decided: the self-test runs beside the derivation rather than before it, and decides whether its
    // answer counts. An answer that does not count is let go here; its exchange wipes it as it ends.
    auto checking = _nativeAvailable();
    // Under way on the host, unless there was no host to hand it to.
    if (!nativeTask.isReady()) {
      derivationStarts(iterations);
      runWaitingWork();
    }
    if (co_await checking) {
      try {
        std::optional<SecureBytes> native = co_await nativeTask;
        if (native && native->size() == kOutputBytes) co_return std::move(*native);
      } catch (...) {
        log::print(QStringLiteral("KdfService: native PBKDF2 failed (%1)").arg(errorKind(std::current_exception())));
      }
    }
  }
  derivationStarts(iterations);
  auto deriving = _builtInPbkdf2(std::move(password), std::move(salt), iterations);
  runWaitingWork();
  SecureBytes derived = co_await deriving;
  co_return derived;
}

}  // namespace kv
