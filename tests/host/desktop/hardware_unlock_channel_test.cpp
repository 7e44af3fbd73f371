/*
 * Checks the channel through which the application creates, uses and deletes hardware-backed
 * unlock keys. A call goes from the application side of a MessengerPair to HardwareUnlockChannel,
 * which checks the arguments and hands the key work to a job on another thread; the answer comes
 * back through the event loop, so the tests must keep that loop running while they wait.
 * KeyFixture adds an RsaKeyBackend whose script decides how the prompt, the attestation and the
 * signature turn out. A test that holds the prompt open must release it before the job can be
 * expected to end, unless cancelling wakes the worker.
 */
#include "host/core/hardware_unlock_channel.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "platform/channel/binary_messenger.h"
#include "tests/host/desktop/rsa_key_backend.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;
using testing::RsaKeyBackend;
using Script = RsaKeyBackend::Script;
using Status = HardwareKeyStatus;

// The prefix alone has 22 characters, so keyName(22) returns just the prefix and keyName(23) adds
// a single 'a'. A smaller length does not shorten the prefix.
QString keyName(int length) {
  QString name = QStringLiteral("Kestravin.VaultUnlock.");
  while (name.size() < length) name += QLatin1Char('a');
  return name;
}

ChannelValue args(const QString& name, qsizetype challenge) {
  return ChannelMap{{"name", name}, {"challenge", QByteArray(challenge, 'c')}};
}

TEST(HardwareUnlockTest, ArgumentsAreCheckedThenTheFeatureIsNotAvailable) {
  MessengerPair pair;
  QWidget window;
  window.show();
  new HardwareUnlockChannel(pair.host(), &window, &window);
  MethodChannel app{QString::fromLatin1(HardwareUnlockChannel::kChannelName), pair.application()};
  const MethodResponse badName = MethodResponse::failure("INVALID_ARGS", "Invalid key name");
  const MethodResponse badChallenge = MethodResponse::failure("INVALID_ARGS", "Invalid challenge");
  const MethodResponse unavailable = MethodResponse::failure("NOT_AVAILABLE", "no_tpm");
  // The rows sit on both sides of each bound. A name needs at least one character after the
  // 22-character prefix and at most 128 in all; a challenge needs 16 to 1024 bytes. This channel
  // has no backend, so a create with valid arguments gets as far as "no_tpm", which shows that the
  // arguments are checked first.
  const struct {
    const char* name;
    const char* method;
    ChannelValue arguments;
    MethodResponse answer;
  } cases[] = {
      {"capabilities", "capabilities", {}, MethodResponse::success(ChannelMap{{"available", false},
                                                                              {"reason", "not_supported"}})},
      {"not a map", "create", ChannelValue("x"), MethodResponse::failure("INVALID_ARGS", "Expected map arguments")},
      {"prefix only", "create", args(keyName(22), 16), badName},
      {"23 characters", "create", args(keyName(23), 16), unavailable},
      {"128 characters", "create", args(keyName(128), 1024), unavailable},
      {"129 characters", "create", args(keyName(129), 16), badName},
      {"a space", "create", args(keyName(23) + QStringLiteral(" x"), 16), badName},
      {"a slash", "sign", args(keyName(23) + QStringLiteral("/x"), 16), badName},
      {"not ASCII", "sign", args(keyName(23) + QStringLiteral("\u00e9"), 16), badName},
      {"other prefix", "sign", args(QStringLiteral("Kestravin.VaultUnlocK.abc"), 16), badName},
      {"15 bytes", "sign", args(keyName(30), 15), badChallenge},
      {"1025 bytes", "sign", args(keyName(30), 1025), badChallenge},
      {"numbers", "sign", ChannelMap{{"name", keyName(30)}, {"challenge", ChannelList{1, 2}}}, badChallenge},
      {"sign without a key", "sign", args(keyName(30), 16), MethodResponse::failure("NO_KEY", "windows_hello")},
      {"delete", "delete", ChannelMap{{"name", keyName(30)}}, MethodResponse::success(true)},
      {"delete bad name", "delete", ChannelMap{{"name", "x"}}, badName},
      {"cancel", "cancel", {}, MethodResponse::success({})},
      {"reset", "resetKeyCheck", {}, MethodResponse::success({})},
      {"other", "attest", {}, MethodResponse::notImplemented()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString method = QString::fromLatin1(c.method).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(callAndWait(app, method, c.arguments), c.answer);
  }

  // A hidden window refuses create and sign, never delete.
  window.hide();
  // The same call with a visible window was answered NO_KEY, so the window is checked before the
  // key is looked up.
  EXPECT_EQ(callAndWait(app, "sign", args(keyName(30), 16)), MethodResponse::failure("CANCELLED", "window_hidden"));
  EXPECT_EQ(callAndWait(app, "delete", ChannelMap{{"name", keyName(30)}}), MethodResponse::success(true));
}

// A call whose answer is collected later, for operations that wait on the user.
struct PendingCall {
  // The callback holds its own share of the response. An answer that arrives after this object is
  // gone still writes to valid memory.
  PendingCall(const MethodChannel& channel, const QString& method, const ChannelValue& arguments)
      : response(std::make_shared<std::optional<MethodResponse>>()) {
    channel.invokeMethod(method, arguments, [r = response](const MethodResponse& answer) { *r = answer; });
  }
  // Runs the event loop for up to 5 seconds. A call that is never answered yields TEST_TIMEOUT, so
  // the caller's comparison fails too and the test does not hang. EXPECT is used because ASSERT
  // cannot return from a function that has a result.
  MethodResponse wait() const {
    EXPECT_TRUE(QTest::qWaitFor([&] { return response->has_value(); }, 5000));
    return response->value_or(MethodResponse::failure("TEST_TIMEOUT", {}));
  }
  std::shared_ptr<std::optional<MethodResponse>> response;
};

// Sets up a visible window and a channel whose backend the test can steer. The backend is shared
// with the channel, so the test can change its script, hold its prompt and look at its keys while
// a job is running.
struct KeyFixture : ::testing::Test {
  KeyFixture() {
    window.show();
    channel = new HardwareUnlockChannel(pair.host(), &window, &window, backend);
  }
  ~KeyFixture() override {
    // Nothing may stay held once a test ends: a held worker would outlive the test.
    backend->release();
  }
  // The call reaches the worker through the event loop, so wait with it running.
  bool promptOpen() {
    return QTest::qWaitFor([&] { return backend->prompting(); }, 5000);
  }
  // An answer and the end of its job are separate events: a cancelled call is answered while its
  // worker still runs. Wait for this before expecting the channel to accept another key operation.
  bool jobsDone() {
    return QTest::qWaitFor([&] { return channel->runningJobs() == 0; }, 5000);
  }

  // Members are destroyed in reverse order, so the messenger pair outlives the window and the
  // backend. The order also matters for setup: app uses pair, and keyArgs copies name and
  // challenge.
  MessengerPair pair;
  QWidget window;
  std::shared_ptr<RsaKeyBackend> backend = std::make_shared<RsaKeyBackend>();
  HardwareUnlockChannel* channel = nullptr;
  MethodChannel app{QString::fromLatin1(HardwareUnlockChannel::kChannelName), pair.application()};
  const QString name = keyName(40);
  const QByteArray challenge = QByteArray("challenge-0123456789-abcdef");
  const ChannelMap keyArgs{{"name", name}, {"challenge", challenge}};
};

// Every ending of create and sign reaches the caller with its code; a failed create leaves no key.
TEST_F(KeyFixture, EveryOutcomeOfCreateAndSign) {
  const auto failure = [](const char* code, const char* message = "windows_hello") {
    return MethodResponse::failure(code, message);
  };
  const MethodResponse signedAnswer = MethodResponse::success(QByteArray("signed"));
  // Each row names the state before, the backend's behaviour and the state after. Every failing
  // create starts without a key, so keyAfter being false proves that nothing was left behind. A
  // failing sign leaves an existing key in place, so the user can try again.
  const struct {
    const char* label;
    bool keyBefore;
    Script script;
    const char* method;
    MethodResponse answer;  // signedAnswer: a success whose signature must verify
    bool keyAfter;
  } cases[] = {
      {"create", false, {}, "create", signedAnswer, true},
      {"create, temporary attestation", false, {.attestation = "temporary_failure"}, "create", signedAnswer, true},
      {"create replaces", true, {}, "create", signedAnswer, true},
      {"create dismissed", false, {.prompt = Status::Cancelled}, "create", failure("CANCELLED"), false},
      {"create, password chosen", false, {.prompt = Status::Fallback}, "create", failure("FALLBACK"), false},
      {"create, device locked", false, {.prompt = Status::Lockout}, "create", failure("LOCKOUT"), false},
      {"create, platform failure", false, {.prompt = Status::UnwrapFailed}, "create", failure("UNWRAP_FAILED"),
       false},
      {"create, backend throws", false, {.fault = true}, "create", failure("UNWRAP_FAILED"), false},
      {"create, bad proof", false, {.breakSignature = true}, "create", failure("FAILED", "signature_mismatch"),
       false},
      {"create, attestation failed", false, {.attestation = "unknown"}, "create",
       failure("NOT_AVAILABLE", "attestation_failed"), false},
      {"sign", true, {}, "sign", signedAnswer, true},
      {"sign, no key", false, {}, "sign", failure("NO_KEY"), false},
      {"sign dismissed", true, {.prompt = Status::Cancelled}, "sign", failure("CANCELLED"), true},
      {"sign, password chosen", true, {.prompt = Status::Fallback}, "sign", failure("FALLBACK"), true},
      {"sign, device locked", true, {.prompt = Status::Lockout}, "sign", failure("LOCKOUT"), true},
      {"sign, backend throws", true, {.fault = true}, "sign", failure("UNWRAP_FAILED"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The default script lets the preparing create succeed. With the previous row's script still
    // active, a dismissed prompt there would break the setup of the next row.
    backend->setScript({});
    if (c.keyBefore) {
      ASSERT_TRUE(callAndWait(app, "create", keyArgs).isSuccess());
    } else {
      ASSERT_EQ(callAndWait(app, "delete", ChannelMap{{"name", name}}), MethodResponse::success(true));
    }
    backend->setScript(c.script);
    const MethodResponse answer = callAndWait(app, QString::fromLatin1(c.method), keyArgs);
    // A signature cannot be listed in the table, so signedAnswer only marks the row. The real
    // answer is verified with the public key below.
    if (c.answer == signedAnswer) {
      ASSERT_TRUE(answer.isSuccess());
      QByteArray signature = answer.value().toBytes();
      // A create answers with a map that holds the signature and the attestation result, while a
      // sign answers with the signature bytes alone.
      if (QLatin1String(c.method) == QLatin1String("create")) {
        const ChannelMap& map = answer.value().toMap();
        signature = map.value("signature").toBytes();
        EXPECT_EQ(map.value("attestation"), ChannelValue(QString::fromUtf8(c.script.attestation)));
      }
      EXPECT_TRUE(testing::verifyRsaSignature(backend->publicKey(), challenge, signature));
      // The same signature must fail for a changed challenge; otherwise a verifier that accepts
      // everything would pass the line above.
      EXPECT_FALSE(testing::verifyRsaSignature(backend->publicKey(), challenge + "x", signature));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(backend->hasKey(name), c.keyAfter);
    EXPECT_TRUE(jobsDone());
  }
}

TEST_F(KeyFixture, SoftwareKeyIsRememberedUntilTheCheckIsReset) {
  const MethodResponse ok = MethodResponse::success(ChannelMap{{"available", true}, {"reason", "ok"}});
  EXPECT_EQ(callAndWait(app, "capabilities"), ok);
  // This attestation result means the key is not backed by hardware. The create is refused, its
  // key is removed, and the finding changes what capabilities reports from then on.
  backend->setScript({.attestation = "not_supported"});
  EXPECT_EQ(callAndWait(app, "create", keyArgs), MethodResponse::failure("NOT_AVAILABLE", "no_tpm"));
  EXPECT_FALSE(backend->hasKey(name));
  const MethodResponse software =
      MethodResponse::success(ChannelMap{{"available", false}, {"reason", "hello_software_key"}});
  EXPECT_EQ(callAndWait(app, "capabilities"), software);
  // Asking a second time must give the same answer: reading the remembered result does not clear
  // it, only resetKeyCheck does.
  EXPECT_EQ(callAndWait(app, "capabilities"), software);
  EXPECT_EQ(callAndWait(app, "resetKeyCheck"), MethodResponse::success({}));
  EXPECT_EQ(callAndWait(app, "capabilities"), ok);
}

// One create or sign at a time; delete, capabilities and the hidden-window refusal are not held up by it.
TEST_F(KeyFixture, OneKeyOperationAtATime) {
  ASSERT_TRUE(callAndWait(app, "create", keyArgs).isSuccess());
  backend->setScript({.hold = true});
  const PendingCall first(app, "sign", keyArgs);
  // Waiting for the prompt makes sure the first job really occupies the channel before the calls
  // below are expected to find it busy.
  ASSERT_TRUE(promptOpen());
  EXPECT_EQ(callAndWait(app, "sign", keyArgs), MethodResponse::failure("CANCELLED", "busy"));
  EXPECT_EQ(callAndWait(app, "create", keyArgs), MethodResponse::failure("CANCELLED", "busy"));
  EXPECT_EQ(callAndWait(app, "capabilities"),
            MethodResponse::success(ChannelMap{{"available", true}, {"reason", "ok"}}));
  // A different name is deleted, so the key used by the held sign stays in place for the signature
  // checked at the end.
  EXPECT_EQ(callAndWait(app, "delete", ChannelMap{{"name", keyName(50)}}), MethodResponse::success(true));
  window.hide();
  // A sign is still held here, yet the answer is "window_hidden" and not "busy", so the window
  // check comes first.
  EXPECT_EQ(callAndWait(app, "sign", keyArgs), MethodResponse::failure("CANCELLED", "window_hidden"));
  window.show();
  EXPECT_FALSE(first.response->has_value());

  backend->release();
  const MethodResponse answer = first.wait();
  ASSERT_TRUE(answer.isSuccess());
  EXPECT_TRUE(testing::verifyRsaSignature(backend->publicKey(), challenge, answer.value().toBytes()));
  EXPECT_TRUE(jobsDone());
  backend->setScript({});
  EXPECT_TRUE(callAndWait(app, "sign", keyArgs).isSuccess());
}

// "cancel" answers the waiting call at once, but the next one stays refused until the cancelled job has ended.
TEST_F(KeyFixture, CancelAnswersAtOnceAndStaysBusyUntilTheJobEnds) {
  EXPECT_EQ(callAndWait(app, "cancel"), MethodResponse::success({}));  // nothing active
  ASSERT_TRUE(callAndWait(app, "create", keyArgs).isSuccess());
  // With wakeOnCancel off, the worker notes the cancel but stays in its prompt until release. This
  // keeps the time between the answer and the end of the job open long enough to test it.
  backend->setScript({.hold = true, .wakeOnCancel = false});
  const PendingCall first(app, "sign", keyArgs);
  ASSERT_TRUE(promptOpen());
  EXPECT_EQ(callAndWait(app, "cancel"), MethodResponse::success({}));
  EXPECT_EQ(first.wait(), MethodResponse::failure("CANCELLED", "cancelled"));
  EXPECT_TRUE(backend->cancelSeen());
  EXPECT_EQ(callAndWait(app, "sign", keyArgs), MethodResponse::failure("CANCELLED", "busy"));
  EXPECT_EQ(channel->runningJobs(), 1);

  backend->release();
  EXPECT_TRUE(jobsDone());
  // The job's own late result must not replace the answer already given: each call is answered
  // once.
  EXPECT_EQ(*first.response, MethodResponse::failure("CANCELLED", "cancelled"));
  backend->setScript({});
  EXPECT_TRUE(callAndWait(app, "sign", keyArgs).isSuccess());
}

TEST_F(KeyFixture, CancelAllBeforeARestart) {
  backend->setScript({.hold = true, .wakeOnCancel = false});
  const PendingCall first(app, "create", keyArgs);
  ASSERT_TRUE(promptOpen());
  channel->cancelAll();
  EXPECT_EQ(first.wait(), MethodResponse::failure("CANCELLED", "cancelled"));
  EXPECT_TRUE(backend->cancelSeen());
  // cancelAll answers the caller but does not wait for the worker, so the job still counts as
  // running until the backend lets go.
  EXPECT_EQ(channel->runningJobs(), 1);
  backend->release();
  EXPECT_TRUE(jobsDone());
  // The script would have let this create succeed after the release, but its caller was already
  // told CANCELLED, so no key may remain.
  EXPECT_FALSE(backend->hasKey(name));
}

// Without a thread to run on, each call still gets its one answer, as the generic failure, and nothing of it
// runs or stays behind: the next key operation is not refused as "busy".
TEST_F(KeyFixture, AJobWithoutAThreadIsAnsweredAsAFailure) {
  ASSERT_TRUE(callAndWait(app, "create", keyArgs).isSuccess());
  int refused = 0;
  // Returning false tells the channel that no thread could be started. The job passed in is
  // dropped without being run.
  channel->setThreadStart([&refused](std::function<void()>) {
    ++refused;
    return false;
  });
  const MethodResponse failed = MethodResponse::failure("UNWRAP_FAILED", "windows_hello");
  const struct {
    const char* label;
    const char* method;
    ChannelValue arguments;
    MethodResponse answer;
  } cases[] = {
      {"capabilities", "capabilities", {},
       MethodResponse::success(ChannelMap{{"available", false}, {"reason", "not_supported"}})},
      {"create", "create", keyArgs, failed},
      {"sign", "sign", keyArgs, failed},
      {"sign again, not busy", "sign", keyArgs, failed},
      {"delete", "delete", ChannelMap{{"name", name}}, MethodResponse::success(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(callAndWait(app, QString::fromLatin1(c.method), c.arguments), c.answer);
    EXPECT_EQ(channel->runningJobs(), 0);
  }
  // One refusal for each of the five rows: every call asks for a thread exactly once and does not
  // retry.
  EXPECT_EQ(refused, 5);
  EXPECT_TRUE(backend->hasKey(name));  // the refused delete never ran

  // An empty function brings back the normal way of starting threads. It also drops the lambda,
  // which refers to the local counter and must not be called after this test returns.
  channel->setThreadStart({});
  const MethodResponse answer = callAndWait(app, "sign", keyArgs);
  ASSERT_TRUE(answer.isSuccess());
  EXPECT_TRUE(testing::verifyRsaSignature(backend->publicKey(), challenge, answer.value().toBytes()));
}

// Closing the window answers the open prompt's call and wakes its worker; its late completion finds nothing.
TEST_F(KeyFixture, ClosingTheWindowAnswersTheWaitingCall) {
  backend->setScript({.hold = true});
  const PendingCall first(app, "create", keyArgs);
  ASSERT_TRUE(promptOpen());
  // The call is still open at this point, so the destructor has to answer it. The response lives
  // in PendingCall and not in the channel, which is why it can be read afterwards.
  delete channel;
  channel = nullptr;
  EXPECT_EQ(first.wait(), MethodResponse::failure("CANCELLED", "window_closed"));
  EXPECT_TRUE(backend->cancelSeen());
  // The channel took its handler with it, so the application side now gets the answer for a method
  // nobody handles.
  EXPECT_EQ(callAndWait(app, "capabilities"), MethodResponse::notImplemented());
}

}  // namespace
}  // namespace kv::host
