/*
 * Sends method calls between the two ends of an in-process MessengerPair and checks the answers
 * that arrive. A call is encoded and delivered on a later turn of the event loop; the handler
 * answers through a MethodResult, and the reply comes back on a later turn too. The tests
 * therefore have to run the event loop, through qWaitFor, drainEvents or QCoro::waitFor, before
 * they look at a result. Failures such as a throwing handler, a dropped responder or malformed
 * bytes are expected as error responses. The fixture collects log lines, so tests can also check
 * what was logged.
 */
#include "platform/channel/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>
#include <QThread>
#include <QtConcurrent>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/channel/standard_method_codec.h"
#include "platform/log/log.h"

namespace kv {
namespace {

const QString kChannel = QStringLiteral("kv.test/channel");

// Holds one channel on each end of the pair under the same name, so a call on one reaches the
// handler set on the other.
class MethodChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](const QString& line) {
      // The sink may be called from any thread that logs, as some tests answer and call from
      // workers, so the list is guarded.
      std::lock_guard lock(logMutex_);
      logLines_ << line;
    });
  }
  // The sink captures this, so it must be removed before the fixture's members are destroyed.
  void TearDown() override { log::setSink({}); }

  QStringList logLines() {
    std::lock_guard lock(logMutex_);
    return logLines_;
  }
  void clearLog() {
    std::lock_guard lock(logMutex_);
    logLines_.clear();
  }

  // Calls through the callback form and runs the event loop until the answer is in.
  static MethodResponse call(const MethodChannel& channel, const QString& method,
                             const ChannelValue& args = {}) {
    // Shared with the callback so that a reply arriving after the wait has timed out still writes
    // to live memory.
    auto response = std::make_shared<std::optional<MethodResponse>>();
    channel.invokeMethod(method, args, [response](const MethodResponse& r) { *response = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return response->has_value(); }));
    // On a timeout the test goes on with a recognisable error instead of reading an empty
    // optional.
    return response->value_or(MethodResponse::failure("TEST_TIMEOUT", {}));
  }

  // Runs everything already queued, and what that queues in turn.
  static void drainEvents() {
    // Used before checking that something did not happen, such as a second reply. Ten passes let
    // an event queue another one and still have it run.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  // Must be declared before the channels, which are built from its two ends and are destroyed
  // before it.
  MessengerPair pair;
  MethodChannel hostSide{kChannel, pair.host()};
  MethodChannel appSide{kChannel, pair.application()};

 private:
  std::mutex logMutex_;
  QStringList logLines_;
};

TEST_F(MethodChannelTest, CallsCrossToTheOtherSideInBothDirections) {
  hostSide.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    result.success(ChannelList{"host", call.method, call.arguments["n"]});
  });
  appSide.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    result.success(ChannelList{"app", call.method, call.arguments["n"]});
  });

  const MethodResponse toHost = call(appSide, "ping", ChannelMap{{"n", 1}});
  ASSERT_TRUE(toHost.isSuccess());
  EXPECT_TRUE(toHost.value() == (ChannelList{"host", "ping", 1}));
  // One direction sends a plain int and the other a std::int64_t, and each is expected back as the
  // type it was sent as.
  const MethodResponse toApp = call(hostSide, "pong", ChannelMap{{"n", std::int64_t{2}}});
  ASSERT_TRUE(toApp.isSuccess());
  EXPECT_TRUE(toApp.value() == (ChannelList{"app", "pong", std::int64_t{2}}));
}

TEST_F(MethodChannelTest, DeliversOnALaterTurnAndTheHandlerMayAnswerLater) {
  std::optional<MethodResult> pending;
  // Copying the result out keeps the call open after the handler has returned. If no copy were
  // left, the call would be answered with NO_REPLY.
  hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) { pending = result; });
  std::optional<MethodResponse> response;
  appSide.invokeMethod("slow", {}, [&](const MethodResponse& r) { response = r; });
  EXPECT_FALSE(pending.has_value()) << "handler ran inside invokeMethod";

  ASSERT_TRUE(QTest::qWaitFor([&] { return pending.has_value(); }));
  // Gives a premature reply every chance to arrive before the check that there is none.
  drainEvents();
  EXPECT_FALSE(response.has_value());
  pending->success(42);
  EXPECT_FALSE(response.has_value()) << "reply delivered inside success()";
  ASSERT_TRUE(QTest::qWaitFor([&] { return response.has_value(); }));
  EXPECT_EQ(response->value().toInt64(), 42);
}

// The first answer wins. Each further one is dropped and logged, whatever its kind.
TEST_F(MethodChannelTest, AnswersEachCallExactlyOnce) {
  using Answer = std::function<void(const MethodResult&)>;
  const Answer success = [](const MethodResult& r) { r.success("first"); };
  const Answer error = [](const MethodResult& r) { r.error("FAILED", "second"); };
  const Answer notImplemented = [](const MethodResult& r) { r.notImplemented(); };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    MethodResponse expected;
  };
  const std::vector<Case> cases = {
      {"success, then error", {success, error}, MethodResponse::success("first")},
      {"error, then success twice", {error, success, success}, MethodResponse::failure("FAILED", "second")},
      {"not implemented, then success", {notImplemented, success}, MethodResponse::notImplemented()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the handler of the previous case. It refers to the loop variable, so each case must
    // be finished before the next begins.
    hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
      for (const Answer& answer : c.answers) answer(result);
    });
    int replies = 0;
    std::optional<MethodResponse> response;
    appSide.invokeMethod("twice", {}, [&](const MethodResponse& r) {
      ++replies;
      response = r;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return response.has_value(); }));
    drainEvents();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(*response, c.expected);
    // The first answer is not logged, so three answers must give two lines. The count matches
    // whole lines, which also fixes the exact wording.
    EXPECT_EQ(logLines().count(QStringLiteral("Channel: duplicate reply (kv.test/channel)")),
              static_cast<qsizetype>(c.answers.size() - 1));
    // The next case counts from zero again.
    clearLog();
  }
}

// The caller gets a fixed code and message, and neither the reply nor the log may repeat the
// exception's text, which can hold secrets.
TEST_F(MethodChannelTest, ThrowingHandlerAnswersAnErrorWithoutTheExceptionText) {
  struct Case {
    const char* name;
    std::function<void(const MethodResult&)> handler;
    MethodResponse expected;
  };
  // Expected for any thrown type, since an int carries no message to pass on anyway.
  const MethodResponse handlerFailed = MethodResponse::failure("HANDLER_EXCEPTION", "The handler failed.");
  const std::vector<Case> cases = {
      {"std exception", [](const MethodResult&) { throw std::runtime_error("token=hunter2"); },
       handlerFailed},
      {"anything thrown", [](const MethodResult&) { throw 7; }, handlerFailed},
      {"thrown after answering",
       [](const MethodResult& r) {
         // The answer given before the throw stands, and the exception must not replace it with an
         // error.
         r.success(true);
         throw std::runtime_error("token=hunter2");
       },
       MethodResponse::success(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) { c.handler(result); });
    EXPECT_EQ(call(appSide, "explode"), c.expected);
    drainEvents();
  }
  // The log is not cleared between the cases, so this one check covers all of them.
  EXPECT_FALSE(logLines().join('\n').contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(logLines().filter(QStringLiteral("Channel: handler failed (kv.test/channel)")).isEmpty());
}

TEST_F(MethodChannelTest, DroppedResponderAnswersNoReply) {
  // The unnamed result is destroyed when the handler returns. With no copy left nobody can answer
  // any more, and the caller gets an error instead of waiting forever.
  hostSide.setMethodCallHandler([](const MethodCall&, MethodResult) {});
  const MethodResponse response = call(appSide, "forget");
  ASSERT_TRUE(response.isError());
  EXPECT_EQ(response.error().code, "NO_REPLY");
}

// Each setup leaves the called name without a usable handler in a different way. The caller must
// see the same response in all of them.
TEST_F(MethodChannelTest, UnhandledCallsAreNotImplemented) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<MethodChannel>()> setUp;  // returns the channel to call on
  };
  const std::vector<Case> cases = {
      {"no handler on the channel",
       [&] { return std::make_unique<MethodChannel>("kv.test/none", pair.host()); }},
      {"handler removed",
       [&] {
         hostSide.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(1); });
         // The handler set just before would have answered 1, so a not-implemented response shows
         // that it was really removed.
         hostSide.setMethodCallHandler(nullptr);
         return std::make_unique<MethodChannel>(kChannel, pair.application());
       }},
      {"handler's channel destroyed",
       [&] {
         auto handling = std::make_unique<MethodChannel>("kv.test/gone", pair.host());
         handling->setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(1); });
         // Destroying the channel must also unregister its handler, though the messenger it was
         // set on lives on.
         handling.reset();
         return std::make_unique<MethodChannel>("kv.test/gone", pair.application());
       }},
      {"handler says so",
       [&] {
         hostSide.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.notImplemented(); });
         return std::make_unique<MethodChannel>(kChannel, pair.application());
       }},
      {"own side's handler does not count",
       [&] {
         appSide.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(1); });
         return std::make_unique<MethodChannel>("kv.test/own", pair.application());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept until the end of the iteration, so the calling channel exists for as long as the answer
    // is awaited.
    const std::unique_ptr<MethodChannel> caller = c.setUp();
    EXPECT_TRUE(call(*caller, "anything").isNotImplemented());
  }
}

TEST_F(MethodChannelTest, MalformedCallsAndRepliesBecomeErrors) {
  hostSide.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(1); });
  std::optional<QByteArray> reply;
  // Sent through the messenger directly, because a MethodChannel would encode a valid call. The
  // handler above would answer 1, so the error code shows that the bytes never counted as a call.
  pair.application().send(kChannel, QByteArray::fromHex("07ff"), [&](const QByteArray& r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }));
  const MethodResponse decoded = StandardMethodCodec::decodeEnvelope(*reply);
  EXPECT_EQ(decoded.error().code, "MALFORMED_CALL");

  // Answers with raw bytes for the opposite case: the call is fine, but the reply cannot be
  // decoded.
  pair.host().setMessageHandler("kv.test/raw", [](const QByteArray&, MessageReply r) {
    r(QByteArray::fromHex("0007"));  // a success envelope cut short
  });
  // The temporary channel lives until the end of this statement, which includes the wait inside
  // call().
  const MethodResponse response = call(MethodChannel("kv.test/raw", pair.application()), "m");
  EXPECT_EQ(response.error().code, "MALFORMED_REPLY");
}

// The call starts on one worker and may be answered on another, yet the handler and the reply
// callback must both run on the main thread.
TEST_F(MethodChannelTest, HandlersAndRepliesRunOnTheMainThreadWhateverThreadCallsOrAnswers) {
  QThread* const mainThread = QCoreApplication::instance()->thread();
  std::atomic<QThread*> handlerThread = nullptr;
  std::atomic<QThread*> replyThread = nullptr;
  QFuture<void> answering;
  hostSide.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    handlerThread = QThread::currentThread();
    // The result is captured by value, since the handler has returned long before the worker may
    // get to answer.
    answering = QtConcurrent::run([result] { result.success("from a worker"); });
  });
  std::atomic<bool> done = false;
  // Captures locals by reference, which is why the test waits for this future before it returns.
  QFuture<void> calling = QtConcurrent::run([&] {
    appSide.invokeMethod("where", {}, [&](const MethodResponse& r) {
      EXPECT_EQ(r.value().toString(), "from a worker");
      replyThread = QThread::currentThread();
      done = true;
    });
  });
  // Waits by running the event loop, because the handler and the reply need the main thread.
  // Blocking on the futures first would keep them from being delivered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }));
  calling.waitForFinished();
  answering.waitForFinished();
  EXPECT_EQ(handlerThread.load(), mainThread);
  EXPECT_EQ(replyThread.load(), mainThread);
}

// The second call starts only after the first was answered. With a handler that doubles, the sum
// is 20 * 2 + 1 * 2 = 42.
QCoro::Task<std::int64_t> doubleTwiceAndAdd(const MethodChannel& channel) {
  const MethodResponse a = co_await channel.invokeMethod("double", 20);
  // Checked right after resuming, because the rest of the coroutine runs on whatever thread it was
  // resumed on.
  EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
  const MethodResponse b = co_await channel.invokeMethod("double", ChannelValue(std::int64_t{1}));
  co_return a.value().toInt64() + b.value().toInt64();
}

TEST_F(MethodChannelTest, InvokeMethodAwaitsInACoroutine) {
  hostSide.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "double") {
      result.success(call.arguments.toInt64() * 2);
    } else if (call.method == "fail") {
      result.error("DENIED", "No.", ChannelMap{{"why", "test"}});
    } else {
      result.notImplemented();
    }
  });
  EXPECT_EQ(QCoro::waitFor(doubleTwiceAndAdd(appSide)), 42);
  // An error reaches the awaiting code as an ordinary response with code, message and details, not
  // as an exception.
  EXPECT_EQ(QCoro::waitFor(appSide.invokeMethod("fail")),
            MethodResponse::failure("DENIED", "No.", ChannelMap{{"why", "test"}}));
  EXPECT_TRUE(QCoro::waitFor(appSide.invokeMethod("other")).isNotImplemented());
}

TEST(BinaryMessengerTest, EveryMessageIsAnsweredAlsoWhenTheLinkGoesAway) {
  // Declared outside the block because the second reply is added after the pair has gone.
  std::vector<QByteArray> replies;
  {
    MessengerPair pair;
    pair.host().setMessageHandler("kv.test/raw", [](const QByteArray& m, MessageReply r) { r(m + "!"); });
    pair.application().send("kv.test/raw", "hi", [&](const QByteArray& r) { replies.push_back(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 1; }));
    // The pair is destroyed right after this, before the event loop can deliver the message. The
    // callback must still run, with an empty reply; had the handler been reached, it would be
    // "late!".
    pair.application().send("kv.test/raw", "late", [&](const QByteArray& r) { replies.push_back(r); });
  }
  // The reply is waited for after the pair's destruction, so it must not depend on the messenger
  // still being there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2; }));
  EXPECT_EQ(replies[0], "hi!");
  EXPECT_TRUE(replies[1].isEmpty());
}

}  // namespace
}  // namespace kv
