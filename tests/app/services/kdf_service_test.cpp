#include "app/services/kdf_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/channel/method_channel.h"
#include "platform/crypto/compare.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {
namespace {

// A stand-in for the host end of the key-derivation channel; it derives with the crypto layer (or answers
// as told) and counts the calls.
class KdfServiceTest : public KeyServiceTest {
 protected:
  enum class HostAnswer { Correct, Wrong, Short, Error };

  void SetUp() override {
    KeyServiceTest::SetUp();
    host.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      ++hostCalls;
      lastArgs = call.arguments.toMap();
      HostAnswer given = answer;
      if (!isSelfTest(call) && failAfterSelfTest) given = HostAnswer::Error;
      if (isSelfTest(call) && answer == HostAnswer::Short) given = HostAnswer::Correct;
      reply(call, result, given);
    });
    KdfService::setMessenger(&pair.application());
  }
  void TearDown() override {
    KdfService::setMessenger(nullptr);
    KeyServiceTest::TearDown();
  }

  SecureBytes derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    return await(KdfService::pbkdf2Sha256(SecureBytes(password), salt, iterations));
  }

  static SecureBytes reference(const QByteArray& password, const QByteArray& salt, int iterations) {
    return crypto::pbkdf2HmacSha256(byteView(password), byteView(salt), uint32_t(iterations), 32);
  }

  // The self-test derives 1000 iterations; the derivations asked for here never do.
  static bool isSelfTest(const MethodCall& call) {
    return call.arguments.toMap().value("iterations").toInt64() == 1000;
  }

  static void reply(const MethodCall& call, const MethodResult& result, HostAnswer answer) {
    if (answer == HostAnswer::Error) {
      result.error(QStringLiteral("KDF_ERROR"), QStringLiteral("BCryptDeriveKeyPBKDF2 failed"));
      return;
    }
    const ChannelMap& args = call.arguments.toMap();
    SecureBytes out = crypto::pbkdf2HmacSha256(byteView(args.value("password").toBytes()),
                                               byteView(args.value("salt").toBytes()),
                                               uint32_t(args.value("iterations").toInt64()),
                                               size_t(args.value("bits").toInt64() / 8));
    QByteArray bytes = out.toByteArray();
    if (answer == HostAnswer::Wrong) bytes[0] = char(bytes[0] ^ 1);
    if (answer == HostAnswer::Short) bytes.chop(1);
    result.success(ChannelValue(bytes));
  }

  // From here on the host keeps every call unanswered until the test answers it.
  struct HeldCall {
    MethodCall call;
    MethodResult result;
  };
  void holdCalls() {
    host.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      ++hostCalls;
      held.push_back({call, std::move(result)});
    });
  }
  // Runs the event loop until `count` calls are held (or a generous number of rounds has passed).
  void waitForHeldCalls(size_t count) {
    for (int i = 0; i < 200 && held.size() < count; ++i) QCoreApplication::processEvents();
  }
  // Answers the held self-test call, or the held call of the derivation itself.
  void answerHeld(bool selfTest, HostAnswer answer) {
    const auto it =
        std::find_if(held.begin(), held.end(), [&](const HeldCall& h) { return isSelfTest(h.call) == selfTest; });
    ASSERT_NE(it, held.end());
    reply(it->call, it->result, answer);
  }

  MessengerPair pair;
  MethodChannel host{QString::fromLatin1(KdfService::kChannelName), pair.host()};
  HostAnswer answer = HostAnswer::Correct;
  bool failAfterSelfTest = false;
  int hostCalls = 0;
  ChannelMap lastArgs;
  std::vector<HeldCall> held;
};

bool allZero(const QByteArray& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

const QByteArray kPassword = QStringLiteral("pa\u00dfw\u00f6rd-\u20ac-\U0001F512").toUtf8();
const QByteArray kSalt("0123456789abcdef0123456789abcdef");

TEST_F(KdfServiceTest, AnAgreeingHostServesEveryDerivationAfterTheSelfTest) {
  EXPECT_TRUE(crypto::constantTimeEquals(derive(kPassword, kSalt, 2000), reference(kPassword, kSalt, 2000)));
  EXPECT_TRUE(crypto::constantTimeEquals(derive(kPassword, kSalt, 3000), reference(kPassword, kSalt, 3000)));
  EXPECT_EQ(hostCalls, 3);  // one self-test, two derivations
  EXPECT_EQ(lastArgs.size(), 4u);
  EXPECT_EQ(lastArgs.value("password"), ChannelValue(kPassword));
  EXPECT_EQ(lastArgs.value("salt"), ChannelValue(kSalt));
  EXPECT_EQ(lastArgs.value("iterations").toInt64(), 3000);
  EXPECT_EQ(lastArgs.value("bits").toInt64(), 256);
  EXPECT_TRUE(await(KdfService::_nativeAvailable()));
}

TEST_F(KdfServiceTest, AHostThatDisagreesIsNotUsedAgainThisProcess) {
  answer = HostAnswer::Wrong;
  EXPECT_TRUE(crypto::constantTimeEquals(derive(kPassword, kSalt, 2000), reference(kPassword, kSalt, 2000)));
  EXPECT_TRUE(crypto::constantTimeEquals(derive(kPassword, kSalt, 2000), reference(kPassword, kSalt, 2000)));
  EXPECT_EQ(hostCalls, 2);  // the self-test and the first derivation's own call, whose answer is let go
  EXPECT_TRUE(logLines().contains(QStringLiteral("KdfService: native PBKDF2 self-test mismatch")));
}

// The first derivation of a process does not wait for the self-test: its own call is on the channel before the
// self-test answers, and its answer is used once the self-test has passed.
TEST_F(KdfServiceTest, TheFirstDerivationStartsBesideTheSelfTest) {
  std::vector<int> starts;
  KdfService::_observeStartsForTesting([&](int iterations) { starts.push_back(iterations); });
  const auto forget = qScopeGuard([] { KdfService::_observeStartsForTesting({}); });
  holdCalls();
  QCoro::Task<SecureBytes> deriving = KdfService::pbkdf2Sha256(SecureBytes(kPassword), kSalt, 1200);
  waitForHeldCalls(2);
  ASSERT_EQ(held.size(), 2u);
  answerHeld(false, HostAnswer::Correct);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(deriving.isReady());  // the self-test has not answered
  answerHeld(true, HostAnswer::Correct);
  EXPECT_TRUE(crypto::constantTimeEquals(await(std::move(deriving)), reference(kPassword, kSalt, 1200)));
  EXPECT_EQ(starts, std::vector<int>{1200});  // the host's answer, no built-in derivation after it
  EXPECT_EQ(hostCalls, 2);
}

// When the self-test refuses the host, or the host's own answer is of no use, the built-in key is returned and
// the host's answer is wiped as its exchange ends.
TEST_F(KdfServiceTest, AFirstDerivationWhoseHostAnswerDoesNotCountGivesTheBuiltInKey) {
  std::vector<int> starts;
  KdfService::_observeStartsForTesting([&](int iterations) { starts.push_back(iterations); });
  std::vector<bool> wiped;
  KdfService::_observeExchangesForTesting([&](const QByteArray& password, const QByteArray* reply) {
    wiped.push_back(allZero(password) && (!reply || allZero(*reply)));
  });
  const auto forget = qScopeGuard([] {
    KdfService::_observeStartsForTesting({});
    KdfService::_observeExchangesForTesting({});
  });
  const struct {
    const char* name;
    HostAnswer selfTest;
    HostAnswer own;
  } cases[] = {
      {"the self-test fails", HostAnswer::Error, HostAnswer::Wrong},
      {"the self-test disagrees", HostAnswer::Wrong, HostAnswer::Wrong},
      {"the own answer is short", HostAnswer::Correct, HostAnswer::Short},
      {"the own call fails", HostAnswer::Correct, HostAnswer::Error},
  };
  holdCalls();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KdfService::resetForTesting();
    held.clear();
    starts.clear();
    wiped.clear();
    QCoro::Task<SecureBytes> deriving = KdfService::pbkdf2Sha256(SecureBytes(kPassword), kSalt, 1200);
    waitForHeldCalls(2);
    ASSERT_EQ(held.size(), 2u);
    answerHeld(true, c.selfTest);
    answerHeld(false, c.own);
    EXPECT_TRUE(crypto::constantTimeEquals(await(std::move(deriving)), reference(kPassword, kSalt, 1200)));
    EXPECT_EQ(starts, (std::vector<int>{1200, 1200}));  // the host's call, then the built-in derivation
    for (int i = 0; i < 200 && wiped.size() < 2; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(wiped, (std::vector<bool>{true, true}));
  }
}

TEST_F(KdfServiceTest, HostFailuresFallBackToTheBuiltInDerivation) {
  const struct {
    const char* name;
    HostAnswer answer;
    bool failAfterSelfTest;
    bool noChannel;
    const char* line;  // nullptr: no line expected
  } cases[] = {
      {"31 bytes", HostAnswer::Short, false, false, nullptr},
      {"error after the self-test", HostAnswer::Correct, true, false,
       "KdfService: native PBKDF2 failed (PlatformException(KDF_ERROR))"},
      {"error in the self-test", HostAnswer::Error, false, false,
       "KdfService: native PBKDF2 unavailable (PlatformException(KDF_ERROR))"},
      {"no channel", HostAnswer::Correct, false, true, "KdfService: native PBKDF2 unavailable (MissingPluginException)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KdfService::resetForTesting();
    KdfService::setMessenger(c.noChannel ? nullptr : &pair.application());
    answer = c.answer;
    failAfterSelfTest = c.failAfterSelfTest;
    hostCalls = 0;
    lines.clear();
    EXPECT_TRUE(crypto::constantTimeEquals(derive(kPassword, kSalt, 1500), reference(kPassword, kSalt, 1500)));
    if (c.line) {
      EXPECT_TRUE(logLines().contains(QString::fromLatin1(c.line))) << logLines().join(u'|').toStdString();
    }
  }
}

// With the pool's only thread held, a built-in derivation cannot finish: it is not done on the UI thread.
TEST_F(KdfServiceTest, TheBuiltInDerivationRunsInAWorker) {
  const struct {
    const char* name;
    bool noChannel;
    bool selfTestDone;
  } cases[] = {{"no host, first call", true, false}, {"host refused by its self-test", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KdfService::resetForTesting();
    KdfService::setMessenger(c.noChannel ? nullptr : &pair.application());
    answer = HostAnswer::Wrong;
    if (c.selfTestDone) {
      ASSERT_FALSE(await(KdfService::_nativeAvailable()));
    }
    PoolBlocker blocker;
    QCoro::Task<SecureBytes> deriving = KdfService::pbkdf2Sha256(SecureBytes(kPassword), kSalt, 1200);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(deriving.isReady());
    blocker.release();
    EXPECT_TRUE(crypto::constantTimeEquals(await(std::move(deriving)), reference(kPassword, kSalt, 1200)));
  }
}

// The password copy sent to the host and the host's reply (the derived key) are zeroed however the exchange
// ends: a derived key, an error, no handler, or an answer that is not bytes.
TEST_F(KdfServiceTest, EveryExchangeWipesThePasswordCopyAndTheReply) {
  struct Seen {
    qsizetype passwordSize;
    bool passwordZero;
    std::optional<qsizetype> replySize;
    bool replyZero;
  };
  std::vector<Seen> seen;
  KdfService::_observeExchangesForTesting([&](const QByteArray& password, const QByteArray* reply) {
    seen.push_back({password.size(), allZero(password),
                    reply ? std::optional<qsizetype>(reply->size()) : std::nullopt, reply && allZero(*reply)});
  });
  const auto forget = qScopeGuard([] { KdfService::_observeExchangesForTesting({}); });
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool fails;
    bool replies;
  } cases[] = {
      {"a derived key", [] {}, false, true},
      {"an error", [this] { answer = HostAnswer::Error; }, true, false},
      {"no handler", [this] { host.setMethodCallHandler({}); }, true, false},
      {"a text instead of bytes",
       [this] {
         host.setMethodCallHandler([](const MethodCall&, MethodResult result) {
           result.success(ChannelValue(QStringLiteral("not bytes")));
         });
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    c.arrange();
    QCoro::Task<std::optional<SecureBytes>> exchange = KdfService::_nativePbkdf2(SecureBytes(kPassword), kSalt, 1000);
    if (c.fails) {
      EXPECT_TRUE(failureOf(std::move(exchange)));
    } else {
      EXPECT_EQ(await(std::move(exchange)).has_value(), c.replies);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].passwordSize, kPassword.size());
    EXPECT_TRUE(seen[0].passwordZero);
    EXPECT_EQ(seen[0].replySize, c.replies ? std::optional<qsizetype>(32) : std::nullopt);
    EXPECT_EQ(seen[0].replyZero, c.replies);
  }
}

TEST_F(KdfServiceTest, AHostThatIsNotThereCountsAsMissing) {
  host.setMethodCallHandler({});
  EXPECT_EQ(errorKind(failureOf(KdfService::_nativePbkdf2(SecureBytes(kPassword), kSalt, 1000))),
            QStringLiteral("MissingPluginException"));
  EXPECT_FALSE(await(KdfService::_nativeAvailable()));
}

}  // namespace
}  // namespace kv::test
