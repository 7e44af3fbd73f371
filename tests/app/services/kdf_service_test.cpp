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
      const ChannelMap& args = call.arguments.toMap();
      lastArgs = args;
      if (answer == HostAnswer::Error || (failAfterSelfTest && hostCalls > 1)) {
        result.error(QStringLiteral("KDF_ERROR"), QStringLiteral("BCryptDeriveKeyPBKDF2 failed"));
        return;
      }
      SecureBytes out = crypto::pbkdf2HmacSha256(byteView(args.value("password").toBytes()),
                                                 byteView(args.value("salt").toBytes()),
                                                 uint32_t(args.value("iterations").toInt64()),
                                                 size_t(args.value("bits").toInt64() / 8));
      QByteArray bytes = out.toByteArray();
      if (answer == HostAnswer::Wrong) bytes[0] = char(bytes[0] ^ 1);
      if (answer == HostAnswer::Short && hostCalls > 1) bytes.chop(1);
      result.success(ChannelValue(bytes));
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

  MessengerPair pair;
  MethodChannel host{QString::fromLatin1(KdfService::kChannelName), pair.host()};
  HostAnswer answer = HostAnswer::Correct;
  bool failAfterSelfTest = false;
  int hostCalls = 0;
  ChannelMap lastArgs;
};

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
  EXPECT_EQ(hostCalls, 1);
  EXPECT_TRUE(logLines().contains(QStringLiteral("KdfService: native PBKDF2 self-test mismatch")));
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
  const auto zero = [](const QByteArray& b) { return std::all_of(b.begin(), b.end(), [](char c) { return c == 0; }); };
  KdfService::_observeExchangesForTesting([&](const QByteArray& password, const QByteArray* reply) {
    seen.push_back({password.size(), zero(password), reply ? std::optional<qsizetype>(reply->size()) : std::nullopt,
                    reply && zero(*reply)});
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
