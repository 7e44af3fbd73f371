/*
 * Runs HttpClient against real servers on the loopback address and checks answers, size caps,
 * deadlines, aborts and redirects. Requests travel over real sockets, while the timers of client
 * and server hang on test clocks, so a deadline passes only when a test advances the clock. A test
 * that needs a request in flight therefore first waits, in real time, until the server has seen
 * it, and only then moves the clock or aborts. Failures come back as exception pointers, which
 * failureKind() turns into the client's failure code. The server handlers log what they receive,
 * so the tests can also check what was sent.
 */
#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

#include "platform/async/testing/test_clock.h"
#include "platform/net/loopback_http_server.h"
#include "tests/support/await_task.h"

namespace kv::net {
namespace {

using test::await;
using test::failureOf;

// Rethrows the error to learn its type. Any other exception type passes through and fails the
// test. The pointer must not be null, as std::rethrow_exception requires, so callers assert on it
// first.
HttpFailure failureKind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpClientException& e) {
    return e.failure;
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpServerLimits limits;
    // Port 0 lets the system pick a free port, so the tests build their addresses from
    // server->port().
    limits.port = 0;
    // The returned task is dropped. A QCoro coroutine starts at once and runs on without its Task,
    // and the exchange is passed by value, so the coroutine frame keeps it alive.
    server = std::make_unique<LoopbackHttpServer>(limits, serverTimers, [this](std::shared_ptr<HttpExchange> ex) {
      handle(std::move(ex));
    });
    ASSERT_TRUE(server->listen());
  }

  QCoro::Task<void> handle(std::shared_ptr<HttpExchange> exchange) {
    BodyRead read{BodyStatus::ok, {}};
    if (exchange->head().method != "GET") read = co_await exchange->readBody(1 << 20);
    seen.push_back({exchange->head().method, exchange->head().target, read.bytes});
    if (hold) {
      // Storing the exchange keeps it alive and unanswered, so the client goes on waiting for a
      // response head.
      held.push_back(exchange);
      co_return;
    }
    exchange->respond(status, {{"ETag", "\"v1\""}, {"Retry-After", "5"}}, answer);
  }

  QUrl url(const char* path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(QLatin1String(path)));
  }

  // Runs the request while the event loop turns, moving the client's clock once the server holds it.
  std::exception_ptr failureAfter(HttpRequest request, qint64 advanceMs, const std::function<bool()>& ready) {
    auto task = client.send(std::move(request));
    EXPECT_TRUE(QTest::qWaitFor(ready, 5000));
    clientClock.advance(advanceMs);
    return failureOf(std::move(task));
  }

  struct Seen {
    QByteArray method, target, body;
  };
  // Server and client have separate clocks, so moving the client to a deadline does not set off
  // the server's own time limits.
  testing::TestClock serverClock;
  testing::TestTimerFactory serverTimers{serverClock};
  testing::TestClock clientClock;
  testing::TestTimerFactory clientTimers{clientClock};
  std::unique_ptr<LoopbackHttpServer> server;
  // Declared after the timers it refers to, so it is built after them and destroyed before them.
  HttpClient client{clientTimers};
  std::vector<Seen> seen;
  std::vector<std::shared_ptr<HttpExchange>> held;
  bool hold = false;
  // The handler reads status, answer and hold when it deals with a request, so a test sets them
  // before sending.
  int status = 200;
  QByteArray answer = "hello";
};

TEST_F(HttpClientTest, SendsTheRequestAndReturnsEveryStatusAsAnAnswer) {
  for (int code : {200, 404, 412, 503}) {
    SCOPED_TRACE(code);
    status = code;
    HttpRequest request;
    request.method = "PUT";
    request.url = url("/drive/items?x=1");
    request.headers = {{"If-Match", "\"v0\""}};
    request.body = "payload";
    const HttpResponse response = await(client.send(request));
    // An error status is a normal answer here; exceptions are left for requests that got no usable
    // response.
    EXPECT_EQ(response.status, code);
    EXPECT_EQ(response.body, "hello");
    // The server sends "ETag" and "Retry-After"; the other spellings show that the lookup ignores
    // case.
    EXPECT_EQ(response.header("etag"), QByteArray("\"v1\""));
    EXPECT_EQ(response.header("RETRY-AFTER"), QByteArray("5"));
    EXPECT_FALSE(response.header("X-None"));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "PUT");
    EXPECT_EQ(seen.back().target, "/drive/items?x=1");
    EXPECT_EQ(seen.back().body, "payload");
  }
  EXPECT_EQ(client.pendingCount(), 0);
}

TEST_F(HttpClientTest, TheBodyCapHoldsAtExactlyItsSize) {
  answer = QByteArray(4096, 'a');
  HttpRequest request;
  request.url = url("/file");
  // The cap is inclusive: a body of 4096 bytes passes at 4096 and fails at 4095.
  request.maxBodyBytes = 4096;
  EXPECT_EQ(await(client.send(request)).body.size(), 4096);
  request.maxBodyBytes = 4095;
  const auto error = failureOf(client.send(request));
  ASSERT_TRUE(error);
  EXPECT_EQ(failureKind(error), HttpFailure::tooLarge);
}

TEST_F(HttpClientTest, ASinkTakesTheBodyAndItsFailureEndsTheRequest) {
  answer = QByteArray(100'000, 'b');
  HttpRequest request;
  request.url = url("/file");
  qint64 got = 0;
  request.bodySink = [&](const QByteArray& chunk) { got += chunk.size(); };
  const HttpResponse response = await(client.send(request));
  EXPECT_EQ(got, 100'000);
  // Bytes given to a sink are not collected in the response as well.
  EXPECT_TRUE(response.body.isEmpty());

  // The sink's exception must reach the caller with its own type, not wrapped as an
  // HttpClientException, and the request must no longer count as pending.
  request.bodySink = [](const QByteArray&) { throw std::length_error("stop"); };
  const auto error = failureOf(client.send(request));
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), std::length_error);
  EXPECT_EQ(client.pendingCount(), 0);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersTimesOutOnTheHeadDeadline) {
  hold = true;
  HttpRequest request;
  request.url = url("/token");
  request.headTimeoutMs = 30'000;
  // Just before the deadline nothing has ended; at it the request fails as a time-out.
  auto task = client.send(request);
  // The clock may move only once the server holds the request, so that the time-out meets a
  // request that is really in flight.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !held.empty(); }, 5000));
  // 29'999 ms leaves the request pending; one more reaches the 30'000 ms deadline exactly.
  clientClock.advance(29'999);
  EXPECT_EQ(client.pendingCount(), 1);
  clientClock.advance(1);
  const auto error = failureOf(std::move(task));
  ASSERT_TRUE(error);
  EXPECT_EQ(failureKind(error), HttpFailure::timeout);
}

TEST_F(HttpClientTest, AbortEndsEveryRequestInFlight) {
  hold = true;
  HttpRequest request;
  request.url = url("/slow");
  auto first = client.send(request);
  auto second = client.send(request);
  // Both requests have to be at the server before the abort, or the test would not cover two in
  // flight.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 2; }, 5000));
  client.abortAll();
  for (auto* task : {&first, &second}) {
    const auto error = failureOf(std::move(*task));
    ASSERT_TRUE(error);
    EXPECT_EQ(failureKind(error), HttpFailure::aborted);
  }
}

TEST_F(HttpClientTest, ARefusedConnectionIsANetworkFailure) {
  // Read while the server still listens; after close() the same port refuses the connection.
  const quint16 port = server->port();
  server->close();
  HttpRequest request;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
  const auto error = failureOf(client.send(request));
  ASSERT_TRUE(error);
  EXPECT_EQ(failureKind(error), HttpFailure::network);
}

// A body that starts and never ends: the body deadline counts from the head; an announced length over the cap
// fails before any body byte is taken.
TEST(HttpClientBodyTest, AStalledBodyTimesOutAndAnOversizedAnnouncementFailsAtOnce) {
  testing::TestClock clock;
  testing::TestTimerFactory timers(clock);
  HttpClient client(timers);
  // A bare TCP server is used because the response has to break its own promise: it announces
  // 1'000'000 bytes and sends five.
  QTcpServer raw;
  ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
  QList<QTcpSocket*> sockets;
  QObject::connect(&raw, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = raw.nextPendingConnection();
    sockets.append(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      socket->readAll();
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nstart");
      socket->flush();
    });
  });
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(raw.serverPort()));

  HttpRequest request;
  request.url = url;
  request.bodyTimeoutMs = 180'000;
  qint64 got = 0;
  request.bodySink = [&](const QByteArray& chunk) { got += chunk.size(); };
  auto task = client.send(request);
  // The five bytes of "start" show that the head has arrived, so from here only the body deadline
  // can end the request.
  ASSERT_TRUE(QTest::qWaitFor([&] { return got == 5; }, 5000));
  clock.advance(179'999);
  EXPECT_EQ(client.pendingCount(), 1);
  clock.advance(1);
  const auto error = failureOf(std::move(task));
  ASSERT_TRUE(error);
  EXPECT_EQ(failureKind(error), HttpFailure::timeout);

  got = 0;
  // One byte under the announced length, so the Content-Length header alone is enough to refuse
  // the response.
  request.maxBodyBytes = 999'999;
  const auto tooLarge = failureOf(client.send(request));
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(failureKind(tooLarge), HttpFailure::tooLarge);
  // The sink was not called at all, not even for the "start" that follows the head.
  EXPECT_EQ(got, 0);
}

// Two servers on the loopback address, each answering by path: `/go/N` redirects with status N to the path given
// in `next`, anything else answers 200 with its path and whether an Authorization header came.
class HttpClientRedirectTest : public ::testing::Test {
 protected:
  struct Hop {
    QByteArray method, target, authorization, body;
  };

  std::unique_ptr<LoopbackHttpServer> makeServer(std::vector<Hop>& log) {
    HttpServerLimits limits;
    limits.port = 0;
    // The handler keeps a reference to the log, so the log must outlive the server.
    auto made = std::make_unique<LoopbackHttpServer>(limits, serverTimers, [this, &log](std::shared_ptr<HttpExchange> ex) {
      handle(std::move(ex), log);
    });
    // ASSERT_TRUE returns without a value, which does not compile in a function that returns one.
    EXPECT_TRUE(made->listen());
    return made;
  }

  QCoro::Task<void> handle(std::shared_ptr<HttpExchange> exchange, std::vector<Hop>& log) {
    const BodyRead read = co_await exchange->readBody(1 << 20);
    QByteArray authorization;
    for (const auto& [name, value] : exchange->head().headers) {
      if (name.compare("authorization", Qt::CaseInsensitive) == 0) authorization = value;
    }
    const QByteArray target = exchange->head().target;
    log.push_back({exchange->head().method, target, authorization, read.bytes});
    if (target.startsWith("/go/")) {
      // A redirect with a body and a length of its own, neither of which is the answer's.
      exchange->respond(target.mid(4).toInt(), {{"Location", next}, {"ETag", "\"redirect\""}},
                        QByteArray(64, 'r'));
      co_return;
    }
    exchange->respond(200, {{"ETag", "\"final\""}}, "final:" + target);
  }

  QByteArray origin(const LoopbackHttpServer& on) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(on.port()).toUtf8();
  }

  testing::TestClock serverClock;
  testing::TestTimerFactory serverTimers{serverClock};
  testing::TestClock clientClock;
  testing::TestTimerFactory clientTimers{clientClock};
  // The logs and the server timers stand before the servers because makeServer() runs in the
  // initialisers below and hands out references to them. Destruction runs the other way, so the
  // servers go first.
  std::vector<Hop> firstLog, secondLog;
  std::unique_ptr<LoopbackHttpServer> first = makeServer(firstLog);
  std::unique_ptr<LoopbackHttpServer> second = makeServer(secondLog);
  HttpClient client{clientTimers};
  QByteArray next;
};

TEST_F(HttpClientRedirectTest, TheAnswerIsTheLastOnesStatusHeadersAndBody) {
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    firstLog.clear();
    next = "/content";
    HttpRequest request;
    request.url = QUrl(QString::fromUtf8(origin(*first) + "/go/" + QByteArray::number(code)));
    // The final body "final:/content" has 14 bytes and fits the cap of 20. The redirect's own body
    // has 64 and would exceed it if it were counted.
    request.maxBodyBytes = 20;
    qint64 sunk = 0;
    request.bodySink = [&](const QByteArray& chunk) { sunk += chunk.size(); };
    const HttpResponse response = await(client.send(request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("ETag"), QByteArray("\"final\""));
    // Only the final body reaches the sink and counts against the cap.
    EXPECT_EQ(sunk, QByteArray("final:/content").size());
    ASSERT_EQ(firstLog.size(), 2u);
    EXPECT_EQ(firstLog[1].target, "/content");
  }
}

TEST_F(HttpClientRedirectTest, AuthorizationGoesOnlyToTheOriginFirstAsked) {
  HttpRequest request;
  request.headers = {{"Authorization", "Bearer secret"}};
  request.url = QUrl(QString::fromUtf8(origin(*first) + "/go/302"));

  next = "/same";
  EXPECT_EQ(await(client.send(request)).status, 200);
  // The log is not cleared between the two parts: the first request leaves two entries, the
  // redirect and its target on the same origin.
  ASSERT_EQ(firstLog.size(), 2u);
  EXPECT_EQ(firstLog[0].authorization, "Bearer secret");
  EXPECT_EQ(firstLog[1].authorization, "Bearer secret");

  // The second server has the same host and another port, which already makes it a different
  // origin.
  next = origin(*second) + "/elsewhere";
  const HttpResponse response = await(client.send(request));
  EXPECT_EQ(response.body, "final:/elsewhere");
  ASSERT_EQ(secondLog.size(), 1u);
  EXPECT_TRUE(secondLog[0].authorization.isEmpty());
}

TEST_F(HttpClientRedirectTest, TheMethodAndBodyFollowTheStatusAsBrowsersDo) {
  struct Case {
    int status;
    QByteArray method, expectedMethod, expectedBody;
  };
  // 307 and 308 repeat method and body. 302 turns a POST into a GET without a body but leaves a
  // PUT as it is, and 303 turns even a PUT into a GET.
  for (const Case& c : {Case{307, "PUT", "PUT", "payload"}, Case{308, "POST", "POST", "payload"},
                        Case{302, "POST", "GET", ""}, Case{302, "PUT", "PUT", "payload"},
                        Case{303, "PUT", "GET", ""}}) {
    SCOPED_TRACE(c.status);
    firstLog.clear();
    next = "/after";
    HttpRequest request;
    request.method = c.method;
    request.body = "payload";
    request.url = QUrl(QString::fromUtf8(origin(*first) + "/go/" + QByteArray::number(c.status)));
    EXPECT_EQ(await(client.send(request)).status, 200);
    ASSERT_EQ(firstLog.size(), 2u);
    EXPECT_EQ(firstLog[1].method, c.expectedMethod);
    EXPECT_EQ(firstLog[1].body, c.expectedBody);
  }
}

TEST_F(HttpClientRedirectTest, ARedirectToPlainHttpOffTheLoopbackOrInALoopFails) {
  HttpRequest request;
  request.url = QUrl(QString::fromUtf8(origin(*first) + "/go/302"));
  // With "/go/302" as the target, the server sends the client back to the same path each time, so
  // the chain has no end of its own and the client has to break it off.
  for (const QByteArray& target : {QByteArray("http://example.invalid/file"), QByteArray("ftp://127.0.0.1/file"),
                                   QByteArray("/go/302")}) {
    SCOPED_TRACE(target.toStdString());
    next = target;
    const auto error = failureOf(client.send(request));
    ASSERT_TRUE(error);
    EXPECT_EQ(failureKind(error), HttpFailure::network);
  }
  // An https-only request follows no plain http redirect at all, loopback or not.
  const auto refused = [&] {
    HttpRequest plain;
    plain.url = QUrl(QString::fromUtf8(origin(*first) + "/go/302"));
    plain.httpsOnly = true;
    return failureOf(client.send(plain));
  }();
  ASSERT_TRUE(refused);
  EXPECT_EQ(failureKind(refused), HttpFailure::network);
  // A refused redirect must also clear its request from the pending count, as an answered one
  // does.
  EXPECT_EQ(client.pendingCount(), 0);
}

}  // namespace
}  // namespace kv::net
