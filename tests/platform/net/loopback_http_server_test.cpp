/*
 * Drives a real LoopbackHttpServer over TCP with hand-written request bytes and checks what comes
 * back, byte for byte where it matters. The fixture's handler counts requests and then answers,
 * reads the body or parks the exchange, depending on flags that a test sets before it sends. A
 * test calls start() first, because that creates the server and picks its port. Socket traffic
 * needs the event loop, which the client helpers drive, while deadlines depend on a manual clock
 * and fire only when a test advances it. Tests therefore wait for the server to reach a known
 * state before they move the time.
 */
#include "platform/net/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <vector>

#include "platform/async/testing/test_clock.h"
#include "tests/platform/net/raw_http_client.h"

namespace kv::net {
namespace {

using test::bodyOf;
using test::headerOf;
using test::RawHttpClient;
using test::statusOf;

// Each extra header must bring its own CRLF, since the single CRLF added after them forms the
// blank line that ends the head. No length is added, so a request that sends a body has to declare
// it through extraHeaders.
QByteArray post(const QByteArray& extraHeaders, const QByteArray& body = {}) {
  return "POST /v2/hello HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n" + body;
}

// Cuts the body into chunks of at most `piece` bytes: 16384 bytes at 1000 each give sixteen chunks
// of size "3e8" and a last one of 384, "180". Every chunk carries an extension and the end carries
// a trailer, so the server also has to skip both without counting them as body.
QByteArray chunked(const QByteArray& body, int piece = 1000) {
  QByteArray out;
  for (qsizetype i = 0; i < body.size(); i += piece) {
    const QByteArray part = body.mid(i, piece);
    out += QByteArray::number(part.size(), 16) + ";ext=1\r\n" + part + "\r\n";
  }
  return out + "0\r\nTrailer-Field: x\r\n\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  // The handler reads the body (limit 16384) unless told to answer at once, then answers with what it read.
  QCoro::Task<void> handle(std::shared_ptr<HttpExchange> exchange) {
    ++handled;
    heads.push_back(exchange->head());
    // Answers while the body is still unread, which leaves the rest of the request on the
    // connection.
    if (answerEarly) {
      exchange->respond(403, {{"Content-Type", "application/json"}}, "{\"early\":true}");
      co_return;
    }
    // Parking the shared pointer keeps the exchange alive after the coroutine ends, so a test can
    // look at it or answer it later.
    if (holdBeforeBody) {
      waiting.push_back(exchange);
      co_return;
    }
    // The coroutine may suspend here, long after the callback that started it has returned. Taking
    // `exchange` by value keeps it alive in the coroutine frame until the read ends.
    const BodyRead read = co_await exchange->readBody(16384);
    results.push_back(read.status);
    if (keepBody) {
      waiting.push_back(exchange);
      co_return;
    }
    // Other read results get no answer from here, so a 400 for broken chunks or a 503 seen by a
    // client must come from the server itself.
    if (read.status == BodyStatus::tooLarge) {
      exchange->respond(413, {}, "too large");
    } else if (read.status == BodyStatus::ok) {
      // X-Seen reports the full length while the echo stops at 64 bytes, so large bodies can be
      // checked without sending them back.
      exchange->respond(200, {{"X-Seen", QByteArray::number(read.bytes.size())}}, read.bytes.left(64));
    }
  }

  void start(HttpServerLimits limits = {}) {
    // Port 0 lets the system choose a free port, so tests must ask server->port(). A port set by
    // the caller is overwritten.
    limits.port = 0;
    // The first callback drops the task it gets from handle(), which goes on by itself. The second
    // builds the body and content type for answers that the server gives without the handler.
    server = std::make_unique<LoopbackHttpServer>(
        limits, timers, [this](std::shared_ptr<HttpExchange> exchange) { handle(std::move(exchange)); },
        [](int status) { return QPair<QByteArray, QByteArray>{"{\"status\":" + QByteArray::number(status) + "}",
                                                              "application/json"}; });
    // A failed ASSERT leaves only start(), not the test that called it.
    ASSERT_TRUE(server->listen());
  }

  // Sends one request on a fresh connection and returns all the bytes up to the close. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  QByteArray roundTrip(const QByteArray& request) {
    RawHttpClient client(server->port());
    EXPECT_TRUE(client.waitConnected());
    client.send(request);
    return client.readUntilClosed();
  }

  // Members are destroyed in reverse order: parked exchanges go first, then the server, then the
  // timers and the clock they refer to. Keep this order when adding fields.
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  std::unique_ptr<LoopbackHttpServer> server;
  int handled = 0;
  bool answerEarly = false;
  bool holdBeforeBody = false;
  bool keepBody = false;
  std::vector<HttpRequestHead> heads;
  std::vector<BodyStatus> results;
  std::vector<std::shared_ptr<HttpExchange>> waiting;
};

// The handler sets neither Content-Length nor Connection, so both must be added by the server.
TEST_F(ServerTest, EveryAnswerClosesAndCarriesItsLength) {
  start();
  const QByteArray answer = roundTrip(post("Content-Length: 5\r\n", "hello"));
  EXPECT_EQ(statusOf(answer), 200);
  EXPECT_EQ(headerOf(answer, "Content-Length"), "5");
  EXPECT_EQ(headerOf(answer, "Connection"), "close");
  EXPECT_EQ(bodyOf(answer), "hello");
  EXPECT_EQ(server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

TEST_F(ServerTest, OneRequestPerConnection) {
  start();
  // Sent twice behind the first request in the same write. If these bytes leaked into the first
  // body, the echo would contain "HTTP/1.1" again and the count below would exceed 1.
  const QByteArray second = "POST /v2/pair/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  // After a full request and after one answered before its body was read.
  for (bool early : {false, true}) {
    SCOPED_TRACE(early);
    answerEarly = early;
    handled = 0;
    const QByteArray answer = roundTrip(post("Content-Length: 2\r\n", "{}") + second + second);
    EXPECT_EQ(statusOf(answer), early ? 403 : 200);
    EXPECT_EQ(answer.count("HTTP/1.1"), 1);
    EXPECT_EQ(handled, 1);
  }
}

TEST_F(ServerTest, RefusesAmbiguousHeads) {
  start();
  struct Case {
    const char* name;
    QByteArray request;
    int status;
  };
  // This header line alone is 8209 bytes: 7 for the name and separator, 8200 of value and 2 for
  // the line end.
  const QByteArray bigHeader = "X-Big: " + QByteArray(8200, 'a') + "\r\n";
  QByteArray manyHeaders;
  // With the Host line from post() the request has 66 headers.
  for (int i = 0; i < 65; ++i) manyHeaders += "X-H" + QByteArray::number(i) + ": 1\r\n";
  // post() already sends a Host line, so the "two hosts" case needs to add just one more. The
  // signed, hex and list lengths are forms that a lenient number parser might accept, leaving two
  // readers to disagree on where the body ends.
  const Case cases[] = {
      {"length and coding", post("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "{}"), 400},
      {"two lengths", post("Content-Length: 2\r\nContent-Length: 2\r\n", "{}"), 400},
      {"signed length", post("Content-Length: +2\r\n", "{}"), 400},
      {"hex length", post("Content-Length: 0x2\r\n", "{}"), 400},
      {"list length", post("Content-Length: 2, 2\r\n", "{}"), 400},
      {"other coding", post("Transfer-Encoding: gzip\r\n"), 400},
      {"coding list", post("Transfer-Encoding: gzip, chunked\r\n"), 400},
      {"two codings", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
      {"two hosts", post("Host: evil.example\r\nContent-Length: 0\r\n"), 400},
      {"two origins", post("Origin: a\r\nOrigin: b\r\nContent-Length: 0\r\n"), 400},
      {"bare line feed", "POST /v2/hello HTTP/1.1\nHost: 127.0.0.1\r\n\r\n", 400},
      {"folded header", post("X-A: 1\r\n  folded\r\n"), 400},
      {"space before colon", post("Host : 127.0.0.1\r\n"), 400},
      {"absolute target", "POST http://127.0.0.1/v2/hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"old version", "POST /v2/hello HTTP/0.9\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"head too large", post(bigHeader), 431},
      {"too many headers", post(manyHeaders), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray answer = roundTrip(c.request);
    EXPECT_EQ(statusOf(answer), c.status);
    EXPECT_EQ(headerOf(answer, "Connection"), "close");
    EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json");
    EXPECT_EQ(headerOf(answer, "Cache-Control"), "no-store");
    EXPECT_EQ(bodyOf(answer), "{\"status\":" + QByteArray::number(c.status) + "}");
  }
  // The handler was not entered for a single case, so the answers above came from the server's own
  // status callback.
  EXPECT_EQ(handled, 0);
}

TEST_F(ServerTest, BodyLimitDeclaredAndChunked) {
  start();
  const QByteArray atLimit(16384, 'a'), overLimit(16385, 'a');
  struct Case {
    const char* name;
    QByteArray request;
    int status;
  };
  // With pieces of 1000, the body of 16385 bytes passes the limit only in its last chunk of 385,
  // which tests the running total. With pieces of 20000 it is one chunk of size "4001", which is
  // over by its declared size alone. In the last case "ab" fills the chunk of 2 and "c" stands
  // where the line end belongs.
  const Case cases[] = {
      {"declared at the limit", post("Content-Length: 16384\r\n", atLimit), 200},
      {"declared over the limit", post("Content-Length: 16385\r\n", overLimit), 413},
      {"chunked at the limit", post("Transfer-Encoding: chunked\r\n", chunked(atLimit)), 200},
      {"chunked over the limit", post("Transfer-Encoding: chunked\r\n", chunked(overLimit)), 413},
      {"one chunk over the limit", post("Transfer-Encoding: chunked\r\n", chunked(overLimit, 20000)), 413},
      {"bad chunk size", post("Transfer-Encoding: chunked\r\n", "zz\r\nab\r\n0\r\n\r\n"), 400},
      {"chunk without its line end", post("Transfer-Encoding: chunked\r\n", "2\r\nabc\r\n0\r\n\r\n"), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray answer = roundTrip(c.request);
    EXPECT_EQ(statusOf(answer), c.status);
    if (c.status == 200) {
      EXPECT_EQ(headerOf(answer, "X-Seen"), "16384");
    }
  }
  // Accepted, refused and malformed bodies must all have given back what they counted, or the
  // total would creep towards the cap.
  EXPECT_EQ(server->bufferedBodyBytes(), 0);
}

TEST_F(ServerTest, ClientStillSendingSeesThe413) {
  start();
  RawHttpClient client(server->port());
  ASSERT_TRUE(client.waitConnected());
  // A declared body far over the limit, sent in full: the answer must arrive, not a reset.
  client.send(post("Content-Length: 200000\r\n", QByteArray(200000, 'x')));
  // Closing a socket that still has unread input can make TCP send a reset, and a reset can
  // discard an answer the client has not read yet.
  const QByteArray answer = client.readUntilClosed();
  EXPECT_EQ(statusOf(answer), 413);
  EXPECT_EQ(bodyOf(answer), "too large");
}

TEST_F(ServerTest, HeadDeadlineDropsStalledConnections) {
  start();
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(server->port()));
    ASSERT_TRUE(clients.back()->waitConnected());
    // The head stops in the middle of a line, so it never completes and the handler is not called.
    clients.back()->send("POST /v2/hello HTTP/1.1\r\nHost: 127.0");
  }
  // All four must be accepted before the clock moves, since a connection accepted later would
  // start its deadline later.
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return server->connectionCount() == 4; }));
  // One millisecond short of the deadline nothing may happen; the next one drops all four. The
  // count is read straight after advance(), so the server must drop them within that call, while
  // the clients notice only once the event loop runs.
  clock.advance(server->limits().headDeadlineMs - 1);
  EXPECT_EQ(server->connectionCount(), 4);
  clock.advance(1);
  EXPECT_EQ(server->connectionCount(), 0);
  for (auto& client : clients) EXPECT_TRUE(RawHttpClient::spinUntil([&] { return client->closed(); }));
  EXPECT_EQ(handled, 0);
}

TEST_F(ServerTest, BodyDeadlineEndsTheRead) {
  start();
  RawHttpClient client(server->port());
  ASSERT_TRUE(client.waitConnected());
  client.send(post("Content-Length: 10\r\n", "abc"));
  // The clock may move only after the handler has been entered, with 3 of the 10 declared bytes
  // sent.
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return handled == 1; }));
  clock.advance(server->limits().bodyDeadlineMs);
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return results.size() == 1; }));
  EXPECT_EQ(results[0], BodyStatus::closed);
  // The handler gives no answer to a read that ended as closed, so the client receives nothing at
  // all.
  EXPECT_TRUE(client.readUntilClosed().isEmpty());
}

// A handler that never answers, before or after reading the body, loses its connection at the deadline.
TEST_F(ServerTest, HandlingDeadlineClosesAConnectionNobodyAnswers) {
  start();
  for (bool readBody : {false, true}) {
    SCOPED_TRACE(readBody);
    holdBeforeBody = !readBody;
    keepBody = readBody;
    // Releases the exchange of the previous pass, so that the wait for size 1 below really waits
    // for this pass.
    waiting.clear();
    RawHttpClient client(server->port());
    ASSERT_TRUE(client.waitConnected());
    client.send(post("Content-Length: 2\r\n", "{}"));
    ASSERT_TRUE(RawHttpClient::spinUntil([&] { return waiting.size() == 1; }));
    clock.advance(server->limits().handlingDeadlineMs - 1);
    EXPECT_TRUE(waiting[0]->isOpen());
    EXPECT_EQ(server->connectionCount(), 1);
    clock.advance(1);
    EXPECT_FALSE(waiting[0]->isOpen());
    EXPECT_EQ(server->connectionCount(), 0);
    EXPECT_TRUE(client.readUntilClosed().isEmpty());
  }
}

TEST_F(ServerTest, ConnectionCap) {
  HttpServerLimits limits;
  limits.maxConnections = 3;
  start(limits);
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(server->port()));
    ASSERT_TRUE(clients.back()->waitConnected());
  }
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return server->connectionCount() == 3; }));
  RawHttpClient extra(server->port());
  // Only the close is awaited, not a successful connect, because the extra client may be dropped
  // as soon as it is accepted.
  EXPECT_TRUE(RawHttpClient::spinUntil([&] { return extra.closed(); }));
  EXPECT_EQ(server->connectionCount(), 3);
  // The ones inside the cap are still served.
  clients[0]->send(post("Content-Length: 2\r\n", "{}"));
  EXPECT_EQ(statusOf(clients[0]->readUntilClosed()), 200);
}

TEST_F(ServerTest, BufferedBodyCapRefusesWith503) {
  HttpServerLimits limits;
  // Each body fits the handler's limit of 16384, but 16000 + 8000 = 24000 exceeds this total, so
  // the refusal is a 503 and not a 413.
  limits.maxBufferedBodyBytes = 20000;
  start(limits);
  keepBody = true;
  // The first handler keeps its body and does not answer yet, so its bytes stay counted.
  RawHttpClient holder(server->port());
  ASSERT_TRUE(holder.waitConnected());
  holder.send(post("Content-Length: 16000\r\n", QByteArray(16000, 'a')));
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return results.size() == 1; }));
  EXPECT_EQ(server->bufferedBodyBytes(), 16000);
  const QByteArray answer = roundTrip(post("Content-Length: 8000\r\n", QByteArray(8000, 'b')));
  EXPECT_EQ(statusOf(answer), 503);
  EXPECT_EQ(headerOf(answer, "Cache-Control"), "no-store");
  // The holder was parked first, so it is waiting[0]. Answering it releases its 16000 bytes.
  waiting[0]->respond(200, {}, {});
  EXPECT_EQ(statusOf(holder.readUntilClosed()), 200);
  EXPECT_EQ(server->bufferedBodyBytes(), 0);
}

TEST_F(ServerTest, CloseDropsEverySocketAndWaitingHandlersSeeIt) {
  start();
  holdBeforeBody = true;
  RawHttpClient client(server->port());
  ASSERT_TRUE(client.waitConnected());
  // Only 2 of the 4 declared bytes are sent, so at the close one connection is in the middle of a
  // body and the other has sent nothing.
  client.send(post("Content-Length: 4\r\n", "ab"));
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return waiting.size() == 1; }));
  RawHttpClient idle(server->port());
  ASSERT_TRUE(idle.waitConnected());
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return server->connectionCount() == 2; }));

  server->close();
  EXPECT_EQ(server->connectionCount(), 0);
  EXPECT_FALSE(waiting[0]->isOpen());
  // An answer after the stop writes nothing; reading the body reports the close.
  waiting[0]->respond(200, {}, "late");
  // The lambda captures nothing, because its captures would not live in the coroutine frame. `out`
  // is a reference and must outlive the read.
  auto read = [](std::shared_ptr<HttpExchange> exchange, BodyStatus& out) -> QCoro::Task<void> {
    out = (co_await exchange->readBody(100)).status;
  };
  // Starts as ok so that the check can pass only if the read wrote its result. It runs right after
  // the call, so reading a closed exchange must finish without suspending.
  BodyStatus status = BodyStatus::ok;
  read(waiting[0], status);
  EXPECT_EQ(status, BodyStatus::closed);
  EXPECT_TRUE(client.readUntilClosed().isEmpty());
  EXPECT_TRUE(RawHttpClient::spinUntil([&] { return idle.closed(); }));
}

TEST_F(ServerTest, ABodylessRequestReadsAsAnEmptyBody) {
  start();
  // A GET carries no length at all; a POST may declare 0. Both reads end at once with an empty body.
  for (const QByteArray& request : {QByteArray("GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                                    post("Content-Length: 0\r\n")}) {
    SCOPED_TRACE(request.constData());
    results.clear();
    const QByteArray answer = roundTrip(request);
    EXPECT_EQ(statusOf(answer), 200);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], BodyStatus::ok);
    EXPECT_EQ(headerOf(answer, "X-Seen"), "0");
  }
}

TEST_F(ServerTest, PortInUseFailsWithoutSharing) {
  start();
  HttpServerLimits limits;
  limits.port = server->port();
  LoopbackHttpServer second(limits, timers, [](std::shared_ptr<HttpExchange>) {});
  QString error;
  EXPECT_FALSE(second.listen(&error));
  EXPECT_FALSE(error.isEmpty());
  // A failed listen() leaves port() reporting the configured port.
  EXPECT_EQ(second.port(), server->port());
}

}  // namespace
}  // namespace kv::net
