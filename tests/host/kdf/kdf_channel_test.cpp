/*
 * Tests password-based key derivation that runs on worker threads while the answers must arrive on
 * the UI thread. Requests go through the messenger pair to the channel, which checks the
 * arguments, starts a job and answers when the job completes or the window goes away. Two tests
 * register the channel with its normal derivation; the others pass in a function, so they can
 * force errors, hold a worker at a gate or choose the finishing order. The number of pending jobs
 * tells whether a request started work and when it is safe to open a gate.
 */
#include "host/core/kdf_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/core/host_window.h"
#include "platform/channel/binary_messenger.h"
#include "platform/channel/method_channel.h"

namespace kv::host {
namespace {

const QString kMethod = QStringLiteral("pbkdf2Sha256");

// Takes untyped values, not byte arrays and integers, so tests can also put wrong types into each
// field.
ChannelValue args(ChannelValue password, ChannelValue salt, ChannelValue iterations, ChannelValue bits) {
  ChannelMap map;
  map.insert("password", std::move(password));
  map.insert("salt", std::move(salt));
  map.insert("iterations", std::move(iterations));
  map.insert("bits", std::move(bits));
  return ChannelValue(map);
}

// A derivation that waits until the test releases it, so completion order and cancellation are the test's.
class Gate {
 public:
  // The permits are counted: release(2) lets two waits through, and a release that comes before
  // the wait is kept, not lost.
  void release(int n = 1) {
    std::lock_guard lock(mutex_);
    released_ += n;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return released_ > 0; });
    // Uses up one permit while the lock is held, so two workers cannot pass on the same one.
    --released_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int released_ = 0;
};

class KdfChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let gated workers finish before the gate goes away.
    gate->release(100);
  }

  // Every answer, also one that a worker produced, must be given on the UI thread.
  MethodResponse call(const ChannelValue& arguments, const QString& method = kMethod) {
    // Both results live on the heap and are shared with the callback, because an answer that comes
    // after the timeout must not write into a finished stack frame.
    auto response = std::make_shared<std::optional<MethodResponse>>();
    auto onUiThread = std::make_shared<bool>(false);
    app.invokeMethod(method, arguments, [response, onUiThread](const MethodResponse& r) {
      *onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      *response = r;
    });
    // Waiting this way keeps the event loop running, which the answers need in order to be
    // delivered on this thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return response->has_value(); }, 20000));
    EXPECT_TRUE(*onUiThread);
    // A missing answer becomes an error with its own code, so the caller can read the response
    // without testing for emptiness.
    return response->value_or(MethodResponse::failure("TEST_TIMEOUT", {}));
  }

  // Sends the request and returns at once. The optional stays empty until the answer arrives,
  // which lets a test see which calls are still open.
  std::shared_ptr<std::optional<MethodResponse>> start(const ChannelValue& arguments) {
    auto response = std::make_shared<std::optional<MethodResponse>>();
    app.invokeMethod(kMethod, arguments, [response](const MethodResponse& r) { *response = r; });
    return response;
  }

  MessengerPair pair;
  MethodChannel app{QString::fromLatin1(KdfChannel::kChannelName), pair.application()};
  // Held by pointer so that a test can destroy the window while jobs are running.
  std::unique_ptr<HostWindow> window = std::make_unique<HostWindow>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// RFC 7914 section 11, PBKDF2-HMAC-SHA256, cut to the requested length.
TEST_F(KdfChannelTest, DerivesThePublishedVectorsAtTheRequestedLength) {
  registerKdfChannel(pair.host(), window.get());
  // The bits decide the length of the answer: 512 bits are 64 bytes, and 8 bits keep only the
  // first byte, 0x55, of the first vector.
  const struct {
    QByteArray password, salt;
    int iterations, bits;
    const char* hex;
  } cases[] = {
      {"passwd", "salt", 1, 512,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 256, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
      {"passwd", "salt", 1, 8, "55"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const MethodResponse r = call(args(c.password, c.salt, c.iterations, c.bits));
    ASSERT_TRUE(r.isSuccess()) << r.error().code.toStdString();
    EXPECT_EQ(r.value().toBytes().toHex(), QByteArray(c.hex));
  }
  // An empty password and an empty salt are valid input, unlike a missing one.
  const MethodResponse empty = call(args(QByteArray(), QByteArray(), 1, 256));
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_EQ(empty.value().toBytes().size(), 32);
}

TEST_F(KdfChannelTest, RefusesBadArgumentsAtOnceWithoutAJob) {
  auto* channel = registerKdfChannel(pair.host(), window.get());
  // Starts from a complete, valid request and takes out one entry, so the refusal can only come
  // from that entry.
  const auto without = [](const char* key) {
    ChannelMap map = args(QByteArray("p"), QByteArray("s"), 1, 256).toMap();
    map.remove(key);
    return ChannelValue(map);
  };
  const QString kMissing = QStringLiteral("Missing PBKDF2 parameters");
  const QString kTypes = QStringLiteral("Invalid PBKDF2 parameter types");
  // Three messages for three kinds of mistake: no map, a missing entry, and a wrong type or range.
  // The last covers bit counts that are not a positive multiple of 8, such as 12, as well as zero
  // iterations and 2 to the power of 33, which needs more than 32 bits.
  const struct {
    const char* name;
    ChannelValue arguments;
    QString message;
  } cases[] = {
      {"a list", ChannelValue(ChannelList{QByteArray("p")}), QStringLiteral("Expected map arguments")},
      {"null", ChannelValue(), QStringLiteral("Expected map arguments")},
      {"no password", without("password"), kMissing},
      {"no salt", without("salt"), kMissing},
      {"no iterations", without("iterations"), kMissing},
      {"no bits", without("bits"), kMissing},
      {"salt as text", args(QByteArray("p"), "salt", 1, 256), kTypes},
      {"password as a list", args(ChannelList{}, QByteArray("s"), 1, 256), kTypes},
      {"iterations as double", args(QByteArray("p"), QByteArray("s"), 1.0, 256), kTypes},
      {"iterations 0", args(QByteArray("p"), QByteArray("s"), 0, 256), kTypes},
      {"bits 0", args(QByteArray("p"), QByteArray("s"), 1, 0), kTypes},
      {"bits 12", args(QByteArray("p"), QByteArray("s"), 1, 12), kTypes},
      {"bits negative", args(QByteArray("p"), QByteArray("s"), 1, -256), kTypes},
      {"iterations past 32 bits", args(QByteArray("p"), QByteArray("s"), 1LL << 33, 256), kTypes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MethodResponse r = call(c.arguments);
    ASSERT_TRUE(r.isError());
    EXPECT_EQ(r.error().code, QStringLiteral("INVALID_ARGS"));
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(r.error().details.isNull());
    // Refused before any work began, so nothing is left pending.
    EXPECT_EQ(channel->pendingJobCount(), 0);
  }
  EXPECT_TRUE(call(args(QByteArray("p"), QByteArray("s"), 1, 256), QStringLiteral("pbkdf2")).isNotImplemented());
}

TEST_F(KdfChannelTest, AcceptsSixtyFourBitCountsAndReportsDerivationFailures) {
  // Shared with the function that runs in the worker. call() waits for each answer before the next
  // request, so the jobs do not write here at the same time.
  auto seen = std::make_shared<std::vector<int64_t>>();
  enum class Outcome { derived, failed, threw };
  auto outcome = std::make_shared<Outcome>(Outcome::derived);
  new KdfChannel(pair.host(), window.get(), [seen, outcome](KdfJob& job) {
    seen->push_back(job.iterations);
    if (*outcome == Outcome::threw) throw std::bad_alloc();
    if (*outcome == Outcome::failed) {
      job.errorText = "BCryptDeriveKeyPBKDF2 failed";
      return;
    }
    // Only the length of the output is compared in this test; its content does not matter.
    job.output = SecureBytes(size_t(job.outputLength));
  });
  // 2147483653 iterations is beyond a signed 32-bit integer but still accepted. The replaced
  // derivation does not really count that far.
  const MethodResponse big = call(args(QByteArray("p"), QByteArray("s"), (1LL << 31) + 5, 256));
  ASSERT_TRUE(big.isSuccess());
  EXPECT_EQ(big.value().toBytes().size(), 32);
  const MethodResponse int32 = call(args(QByteArray("p"), QByteArray("s"), int32_t(7), int32_t(16)));
  ASSERT_TRUE(int32.isSuccess());
  EXPECT_EQ(int32.value().toBytes().size(), 2);
  // Both counts reached the job unchanged, whether they were sent as 64-bit or 32-bit integers.
  EXPECT_EQ(*seen, (std::vector<int64_t>{(1LL << 31) + 5, 7}));

  // A derivation that fails, and one that throws in its worker, are both answered as failed derivations.
  for (const Outcome o : {Outcome::failed, Outcome::threw}) {
    *outcome = o;
    const MethodResponse failed = call(args(QByteArray("p"), QByteArray("s"), 1, 256));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().code, QStringLiteral("KDF_ERROR"));
    // The exception sets no error text of its own, yet the answer carries the same message as the
    // failure that does.
    EXPECT_EQ(failed.error().message, QStringLiteral("BCryptDeriveKeyPBKDF2 failed"));
  }
}

TEST_F(KdfChannelTest, AnAlgorithmThatCannotBeOpenedIsReported) {
  // Runs the real derivation but asks for a provider that does not exist, so the algorithm cannot
  // be opened. Its message differs from that of a failed derivation, which keeps the two stages
  // apart.
  new KdfChannel(pair.host(), window.get(), [](KdfJob& job) { KdfChannel::derivePbkdf2(job, "provider=absent"); });
  const MethodResponse r = call(args(QByteArray("p"), QByteArray("s"), 1, 256));
  ASSERT_TRUE(r.isError());
  EXPECT_EQ(r.error().code, QStringLiteral("KDF_ERROR"));
  EXPECT_EQ(r.error().message, QStringLiteral("BCryptOpenAlgorithmProvider failed"));
}

TEST_F(KdfChannelTest, JobsAreAnsweredInTheOrderTheirWorkersFinish) {
  auto order = std::make_shared<std::vector<QByteArray>>();
  auto gateA = std::make_shared<Gate>();
  auto gateB = std::make_shared<Gate>();
  // The password selects the gate and is also returned as the output, so each answer shows which
  // job it belongs to. Eight bits are one byte, exactly the one-letter password.
  auto* channel = new KdfChannel(pair.host(), window.get(), [gateA, gateB](KdfJob& job) {
    (job.password.toByteArray() == "a" ? gateA : gateB)->wait();
    job.output = SecureBytes(job.password.span());
    job.output.resize(size_t(job.outputLength));
  });
  auto first = start(args(QByteArray("a"), QByteArray("s"), 1, 8));
  auto second = start(args(QByteArray("b"), QByteArray("s"), 1, 8));
  // Both jobs must be pending before a gate opens, or the order would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel->pendingJobCount() == 2; }, 5000));
  gateB->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->has_value(); }, 5000));
  // The job that started first is still open, so a slow one does not hold back the answer of a
  // later one.
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ((*second)->value().toBytes(), QByteArray("b"));
  gateA->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value(); }, 5000));
  EXPECT_EQ((*first)->value().toBytes(), QByteArray("a"));
  EXPECT_EQ(channel->pendingJobCount(), 0);
}

TEST_F(KdfChannelTest, ClosingTheWindowCancelsEveryPendingCall) {
  // The worker function keeps its own reference, so the gate outlives the fixture if a worker is
  // late.
  std::shared_ptr<Gate> g = gate;
  auto finished = std::make_shared<std::atomic<int>>(0);
  auto* channel = new KdfChannel(pair.host(), window.get(), [g, finished](KdfJob& job) {
    g->wait();
    job.output = SecureBytes(size_t(job.outputLength));
    ++*finished;
  });
  auto first = start(args(QByteArray("a"), QByteArray("s"), 1, 256));
  auto second = start(args(QByteArray("b"), QByteArray("s"), 1, 256));
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel->pendingJobCount() == 2; }, 5000));

  // Both workers are still blocked at the gate here, so the cancelled answers cannot have come
  // from a finished derivation.
  window.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value() && second->has_value(); }, 5000));
  for (const auto& r : {first, second}) {
    ASSERT_TRUE((*r)->isError());
    EXPECT_EQ((*r)->error().code, QStringLiteral("KDF_CANCELLED"));
    EXPECT_EQ((*r)->error().message, QStringLiteral("Window closed"));
  }
  // The workers finish later; their completions find nothing and answer nothing twice.
  gate->release(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished->load() == 2; }, 5000));
  // Gives late completions a chance to be delivered. A second answer would overwrite the stored
  // one, and the code checked next would no longer be KDF_CANCELLED.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ((*first)->error().code, QStringLiteral("KDF_CANCELLED"));
}

}  // namespace
}  // namespace kv::host
