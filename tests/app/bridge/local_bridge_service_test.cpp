/*
 * Drives a LocalBridgeService over real loopback connections with hand-built HTTP requests and
 * checks the answers, the service's state and what reaches storage. The fixture owns the
 * preferences, a scriptable secure store and a test clock, so a test can restart the service on
 * the same data, fail or hold storage calls, and move time by exact amounts. A pairing runs in a
 * fixed order: open the window, start, let PartyA accept the desktop's share and confirmation,
 * then finish with the keys that accept computed. A hook called while the service computes a
 * pairing lets tests change its state halfway through a request.
 */
#include "app/services/bridge/local_bridge_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <deque>
#include <memory>

#include "app/services/bridge/bridge_labels.h"
#include "platform/async/testing/test_clock.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/bridge/bridge_test_support.h"
#include "tests/platform/net/raw_http_client.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::bodyOf;
using test::headerOf;
using test::RawHttpClient;
using test::statusOf;
using test::PartyA;
using test::b64;
using test::fromB64;

// 32 letters from a to p. An id with a q is refused further down, so keep to this alphabet when
// adding ids.
const QString kChromeId = u"abcdefghijklmnopabcdefghijklmnop"_qs;
const QString kChrome = u"chrome-extension://abcdefghijklmnopabcdefghijklmnop"_qs;
// The two differ in the last digit alone and neither is built in, so pairing one and then trying
// the other shows the pinning.
const QString kFirefoxA = u"moz-extension://0a1b2c3d-0000-4000-8000-000000000001"_qs;
const QString kFirefoxB = u"moz-extension://0a1b2c3d-0000-4000-8000-000000000002"_qs;

// Secure storage that can fail writes of chosen keys, fail reads, and hold every call until released.
class ScriptedStore final : public SecureKeyValueStore {
 public:
  // The gate comes first, so a held read sees failReads and contents as they are at release, not
  // as they were at the call. A missing key gives nullopt, which stays distinct from a stored
  // empty string.
  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await gate();
    ++reads;
    if (failReads) throw MemorySecureStoreFailure();
    co_return contents.contains(key) ? std::optional<QString>(contents.value(key)) : std::nullopt;
  }
  // Answers at once: it passes no gate, ignores failReads and leaves the read count alone.
  QCoro::Task<QMap<QString, QString>> readAll() override { co_return contents; }
  // The failure is thrown before the count and the map change, so a failed write leaves the old
  // value in place and is not counted. A nullopt value removes the key.
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    co_await gate();
    if (failingKeys.contains(key)) throw MemorySecureStoreFailure();
    ++writes;
    if (value) {
      contents.insert(key, *value);
    } else {
      contents.remove(key);
    }
  }
  // Shares failingKeys and the write count with write(), so a test need not know which of the two
  // the service uses to drop a key. Deleting an absent key still counts.
  QCoro::Task<> delete_(QString key) override {
    co_await gate();
    if (failingKeys.contains(key)) throw MemorySecureStoreFailure();
    ++writes;
    contents.remove(key);
  }
  QCoro::Task<> deleteAll() override {
    contents.clear();
    co_return;
  }

  // Resumes the parked calls in the order they arrived, on the caller's stack. held is cleared
  // first so that a resumed coroutine's next storage call goes straight through instead of parking
  // again, and the list is moved out first so that nothing can change it during the loop.
  void release() {
    held = false;
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) waiter.resume();
  }

  // Belongs to the fixture and so outlives a service: tests seed it before a start and read it
  // after a restart.
  QMap<QString, QString> contents;
  QSet<QString> failingKeys;
  bool failReads = false;
  // Set it before makeService() to catch the start-up load at its first gated call.
  bool held = false;
  int reads = 0;
  // Successful writes and deletes together; deleteAll() is not included.
  int writes = 0;

 private:
  // Awaitable that suspends only while the store is held. held is tested once, at the co_await; a
  // resumed call goes on without looking at it again.
  struct Gate {
    ScriptedStore* store;
    bool await_ready() const { return !store->held; }
    void await_suspend(std::coroutine_handle<> handle) { store->waiters.push_back(handle); }
    void await_resume() const {}
  };
  Gate gate() { return Gate{this}; }
  // Handles of suspended callers, not owned here. Their coroutine frames must still exist when
  // release() runs, even if the service that started them is gone.
  std::vector<std::coroutine_handle<>> waiters;
};


class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { preferences = std::make_unique<PreferencesStore>(dir.path()); }

  // Builds a service on the fixture's preferences, store and clock without waiting for its load.
  // Called a second time it acts as a restart, because the data lives in the fixture.
  std::unique_ptr<LocalBridgeService> makeService(bool enabled = true) {
    preferences->setBool(u"local_bridge_enabled"_qs, enabled);
    LocalBridgeService::Dependencies deps;
    deps.preferences = preferences.get();
    // Hands out a reference to the one store, so a second service loads what the first one saved.
    deps.storage = [this]() -> SecureKeyValueStore& { return store; };
    deps.clock = &clock;
    deps.timers = &timers;
    deps.languageCode = [] { return u"en"_qs; };
    // Port 0 lets the operating system pick a free port, which keeps parallel runs from colliding.
    // Connect to service->port(), not to a fixed number.
    deps.limits.port = 0;
    deps.builtInExtensionIds = {kChromeId};
    // Looks atYield up at each call instead of copying it, so a test can set, swap or clear the
    // hook while the service is running.
    deps.atPairingYield = [this] {
      if (atYield) atYield();
    };
    return std::make_unique<LocalBridgeService>(std::move(deps));
  }

  // A failed ASSERT ends this helper alone, not the calling test, so a test may run on with a
  // service that is not listening.
  void startService() {
    service = makeService();
    test::await(service->initialized());
    ASSERT_TRUE(service->isListening());
  }

  // Content-Length is taken from the body's byte count, so the body may itself hold a whole
  // request. The Host header names port 49192 by default, whatever port the service really got.
  QByteArray request(const QByteArray& path, const QString& origin, const QByteArray& body,
                     const QByteArray& method = "POST", const QByteArray& host = "127.0.0.1:49192") {
    QByteArray head = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // A null origin leaves the header out; an empty but non-null one would send it with no value.
    if (!origin.isNull()) head += "Origin: " + origin.toUtf8() + "\r\n";
    return head + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
  }

  // One connection per request. Reading goes on until the other side closes, so this relies on the
  // service ending the connection after its answer.
  QByteArray send(const QByteArray& raw) {
    RawHttpClient client(service->port());
    EXPECT_TRUE(client.waitConnected());
    client.send(raw);
    return client.readUntilClosed();
  }

  Json answerJson(const QByteArray& answer) { return parseJson(bodyOf(answer)); }

  QByteArray startBody(const PartyA& a) { return "{\"v\":2,\"pA\":\"" + b64(byteView(a.pA)) + "\"}"; }

  // pair/start for the party; the answer's JSON.
  Json pairStart(PartyA& a) { return answerJson(send(request("/v2/pair/start", a.origin, startBody(a)))); }

  // sid goes back as the base64 text that start returned, while cA is raw bytes and gets encoded
  // here.
  QByteArray pairFinish(const QString& origin, const QByteArray& sid, ByteView cA) {
    return send(request("/v2/pair/finish", origin, "{\"v\":2,\"sid\":\"" + sid + "\",\"cA\":\"" + b64(cA) + "\"}"));
  }

  // A whole pairing; the finish answer.
  QByteArray pair(const QString& origin, const QString& pin) {
    PartyA a(pin, origin);
    const Json start = pairStart(a);
    if (!start.value("success", false)) return {};
    const QByteArray pB = fromB64(QByteArray::fromStdString(start["pB"].get<std::string>()));
    const QByteArray cB = fromB64(QByteArray::fromStdString(start["cB"].get<std::string>()));
    // The result is ignored on purpose: accept() fills a.keys even when the confirmation does not
    // match, and the finish below needs them. With a wrong PIN the finish is therefore still sent
    // and the service has to refuse it.
    a.accept(pB, cB);
    return pairFinish(origin, QByteArray::fromStdString(start["sid"].get<std::string>()), a.keys.clientConfirmation);
  }

  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> preferences;
  ScriptedStore store;
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  // Declared after the preferences, store, clock and timers it uses, so it is destroyed before
  // them. Keep that order.
  std::unique_ptr<LocalBridgeService> service;
  std::function<void()> atYield;
};

// The complete exchange, with the expected key and MAC worked out on the extension's side and
// compared with what the service answers and stores.
TEST_F(BridgeTest, FullPairingWithTheExtensionsSide) {
  startService();
  test::await(service->openPairingWindow());
  PartyA a(service->pin(), kChrome);
  const Json start = pairStart(a);
  ASSERT_TRUE(start.value("success", false)) << start.dump();
  const QByteArray pB = fromB64(QByteArray::fromStdString(start["pB"].get<std::string>()));
  const QByteArray sid = QByteArray::fromStdString(start["sid"].get<std::string>());
  // Succeeds only if both sides derived the same keys, which takes the same PIN, origin and
  // transcript.
  ASSERT_TRUE(a.accept(pB, fromB64(QByteArray::fromStdString(start["cB"].get<std::string>()))));

  const QByteArray answer = pairFinish(kChrome, sid, a.keys.clientConfirmation);
  ASSERT_EQ(statusOf(answer), 200) << answer.toStdString();
  EXPECT_EQ(headerOf(answer, "Access-Control-Allow-Origin"), kChrome.toUtf8());
  EXPECT_EQ(headerOf(answer, "Cache-Control"), "no-store");
  // The pairing key itself is not sent: both sides derive it from the shared key and the origin.
  // The MAC covers the decoded sid, so the base64 has to be undone first.
  const SecureBytes pairingKey = bridge::bridgePairingKey(a.keys.sharedKey, kChrome);
  const SecureBytes pm = bridge::bridgePairedMac(pairingKey, byteView(fromB64(sid)));
  EXPECT_EQ(answerJson(answer)["pm"].get<std::string>(), b64(pm).toStdString());
  // One successful pairing uses the window up; a second browser needs a new one.
  EXPECT_FALSE(service->isPairingWindowOpen());

  // Stored as {"origin": {"k", "t"}}, and a restart loads it.
  const Json stored = parseJson(store.contents.value(u"local_bridge_pairing_keys_v2"_qs));
  EXPECT_EQ(stored[kChrome.toStdString()]["k"].get<std::string>(), b64(pairingKey).toStdString());
  // Can be compared exactly because the test clock stands still unless a test moves it.
  EXPECT_EQ(stored[kChrome.toStdString()]["t"].get<qint64>(), clock.nowMs());
  service.reset();
  service = makeService();
  test::await(service->initialized());
  ASSERT_EQ(service->pairingKeys().size(), 1u);
  EXPECT_EQ(service->pairingKeys()[0].second.key, pairingKey.toByteArray());
}

// Fixes which check answers when a request fails several. The case with an empty host and a
// foreign origin must give FORBIDDEN_HOST, so the host is checked before the origin. The 404 for
// localhost shows that this host and the origin got through.
TEST_F(BridgeTest, DispatcherOrder) {
  startService();
  struct Case {
    const char* name;
    QByteArray raw;
    int status;
    // Null where the body is not checked, as for the malformed Origin header, where the status is
    // enough.
    const char* error;
  };
  const Case cases[] = {
      {"localhost passes", request("/v2/nothing", kChrome, "{}", "POST", "localhost:49192"), 404, "NOT_FOUND"},
      {"ipv6 host", request("/v2/hello", kChrome, "{}", "POST", "[::1]:49192"), 403, "FORBIDDEN_HOST"},
      {"other loopback", request("/v2/hello", kChrome, "{}", "POST", "127.0.0.2"), 403, "FORBIDDEN_HOST"},
      {"empty host before origin", request("/v2/hello", u"https://evil.example"_qs, "{}", "POST", ""), 403,
       "FORBIDDEN_HOST"},
      {"unknown origin", request("/v2/pair/start", u"https://evil.example"_qs, "{}"), 403, "FORBIDDEN_ORIGIN"},
      {"no origin", request("/v2/pair/start", QString(), "{}"), 403, "FORBIDDEN_ORIGIN"},
      {"origin with a line feed", request("/v2/pair/start", kChrome + u"\n"_qs, "{}"), 400, nullptr},
      {"get under v2", request("/v2/hello", kChrome, "", "GET"), 405, "METHOD_NOT_ALLOWED"},
      {"legacy path", request("/status", kChrome, "", "GET"), 426, "EXTENSION_UPDATE_REQUIRED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray answer = send(c.raw);
    EXPECT_EQ(statusOf(answer), c.status);
    EXPECT_EQ(headerOf(answer, "Connection"), "close");
    if (c.error) {
      const Json body = answerJson(answer);
      EXPECT_EQ(body["v"], 2);
      EXPECT_EQ(body["success"], false);
      EXPECT_EQ(body["error"], c.error);
    }
  }
  // Left behind by the legacy path case, the last one in the table.
  EXPECT_EQ(service->legacyClientMessage(),
            u"An older Kestravin browser extension tried to connect. Update the extension, then enter the PIN shown "
            u"here."_qs);
  // The preflight a browser sends before a cross-origin JSON POST. Vary keeps a cache from giving
  // one origin's answer to another.
  const QByteArray options = send(request("/v2/pair/start", kChrome, "", "OPTIONS"));
  EXPECT_EQ(statusOf(options), 204);
  EXPECT_EQ(headerOf(options, "Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(headerOf(options, "Vary"), "Origin");
  // Without Access-Control-Allow-Origin the browser does not go on to send the real request.
  const QByteArray refused = send(request("/v2/pair/start", u"https://evil.example"_qs, "", "OPTIONS"));
  EXPECT_EQ(statusOf(refused), 403);
  EXPECT_TRUE(headerOf(refused, "Access-Control-Allow-Origin").isEmpty());
}

TEST_F(BridgeTest, RefusedRequestCannotCarryASecond) {
  startService();
  test::await(service->openPairingWindow());
  PartyA a(service->pin(), kChrome);
  // A valid start from an allowed origin. If it were parsed as a request of its own, it would
  // leave a pending pairing.
  const QByteArray smuggled = request("/v2/pair/start", kChrome, startBody(a));
  // A web page's refused request whose body holds a second request with a forged origin, and one over the limit.
  const QByteArray forbidden = request("/v2/pair/start", u"https://evil.example"_qs, smuggled);
  QByteArray tooLarge = "POST /v2/pair/start HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kChrome.toUtf8() +
                        "\r\nContent-Length: 16385\r\n\r\n";
  // Pads the body to exactly the declared 16385 bytes, one over the limit.
  tooLarge += smuggled + QByteArray(16385 - smuggled.size(), ' ');
  // The extra request is appended once more, so it stands both inside the refused body and
  // directly behind it.
  for (const QByteArray& raw : {forbidden + smuggled, tooLarge + smuggled}) {
    const QByteArray answer = send(raw);
    EXPECT_TRUE(statusOf(answer) == 403 || statusOf(answer) == 413) << answer.toStdString();
    // A single status line means that nothing after the refused request was answered.
    EXPECT_EQ(answer.count("HTTP/1.1 "), 1);
  }
  EXPECT_EQ(service->pendingPairingCount(), 0);
}

TEST_F(BridgeTest, BodyLimitDeclaredAndChunked) {
  startService();
  test::await(service->openPairingWindow());
  PartyA a(service->pin(), kChrome);
  const QByteArray base = "{\"v\":2,\"pA\":\"" + b64(byteView(a.pA)) + "\",\"pad\":\"\"}";
  auto makeBody = [&](int size) {
    QByteArray body = base;
    // Two from the end is between the quotes of "pad", so the filler leaves the JSON valid and the
    // body comes out at exactly the wanted size. The 16384-byte case can then reach 200.
    body.insert(body.size() - 2, QByteArray(size - base.size(), 'x'));
    return body;
  };
  for (bool chunked : {false, true}) {
    for (int size : {16384, 16385}) {
      SCOPED_TRACE(::testing::Message() << size << (chunked ? " chunked" : " declared"));
      const QByteArray body = makeBody(size);
      ASSERT_EQ(body.size(), size);
      QByteArray raw = "POST /v2/pair/start HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kChrome.toUtf8() + "\r\n";
      if (chunked) {
        raw += "Transfer-Encoding: chunked\r\n\r\n";
        // 16384 bytes go out as four chunks of 4000 (fa0 in hex) and one of 384 (180). No chunk
        // comes near the limit, so the service has to add them up.
        for (int i = 0; i < body.size(); i += 4000) {
          const QByteArray part = body.mid(i, 4000);
          raw += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        raw += "0\r\n\r\n";
      } else {
        raw += "Content-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
      }
      const QByteArray answer = send(raw);
      EXPECT_EQ(statusOf(answer), size == 16384 ? 200 : 413);
      if (size > 16384) {
        EXPECT_EQ(answerJson(answer)["error"], "PAYLOAD_TOO_LARGE");
      }
    }
  }
}

TEST_F(BridgeTest, BodiesThatAreNotFlatVersionedObjects) {
  startService();
  test::await(service->openPairingWindow());
  // In turn: version as a string, an array at the top, a cut-off object, nesting too deep, bytes
  // that are not UTF-8, and an unsupported version.
  const QByteArray cases[] = {"{\"v\":\"2\"}", "[2]", "{\"v\":2", "{\"v\":2,\"a\":[[[1]]]}", "\xff\xfe", "{\"v\":3}"};
  for (const QByteArray& body : cases) {
    SCOPED_TRACE(body.toStdString());
    // A fresh window each time: every start counts as an attempt.
    test::await(service->openPairingWindow());
    const QByteArray answer = send(request("/v2/pair/start", kChrome, body));
    EXPECT_EQ(statusOf(answer), 400);
    EXPECT_EQ(answerJson(answer)["error"], "INVALID_JSON");
  }
  // Well-formed JSON of the right version, but "AAAA" decodes to three bytes, too short for a
  // P-256 point. Hence BAD_REQUEST and not INVALID_JSON.
  const QByteArray badShare = send(request("/v2/pair/start", kChrome, "{\"v\":2,\"pA\":\"AAAA\"}"));
  EXPECT_EQ(answerJson(badShare)["error"], "BAD_REQUEST");
}

TEST_F(BridgeTest, WrongPinAndReplayedFinish) {
  startService();
  test::await(service->openPairingWindow());
  PartyA wrong(u"ZZZZZZ"_qs, kChrome);
  // Start succeeds even with a wrong PIN, since the desktop cannot tell until it sees the client's
  // confirmation in finish.
  const Json start = pairStart(wrong);
  ASSERT_TRUE(start.value("success", false));
  const QByteArray pB = fromB64(QByteArray::fromStdString(start["pB"].get<std::string>()));
  EXPECT_FALSE(wrong.accept(pB, fromB64(QByteArray::fromStdString(start["cB"].get<std::string>()))));
  const QByteArray sid = QByteArray::fromStdString(start["sid"].get<std::string>());
  // The second round repeats a sid that has already failed and must get the same answer, so the
  // reply does not tell a used sid from a wrong PIN.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const QByteArray answer = pairFinish(kChrome, sid, wrong.keys.clientConfirmation);
    EXPECT_EQ(statusOf(answer), 401);
    EXPECT_EQ(answerJson(answer)["error"], "PAIRING_FAILED");
    EXPECT_EQ(answerJson(answer)["message"], "Desktop Browser Bridge PIN code is invalid.");
  }
  EXPECT_TRUE(service->pairingKeys().empty());

  // A right finish replayed: the second one fails.
  PartyA right(service->pin(), kChrome);
  // Runs in the same window with the same PIN: one failed finish neither closes the window nor
  // changes the PIN.
  const Json good = pairStart(right);
  right.accept(fromB64(QByteArray::fromStdString(good["pB"].get<std::string>())),
               fromB64(QByteArray::fromStdString(good["cB"].get<std::string>())));
  const QByteArray goodSid = QByteArray::fromStdString(good["sid"].get<std::string>());
  EXPECT_EQ(statusOf(pairFinish(kChrome, goodSid, right.keys.clientConfirmation)), 200);
  EXPECT_EQ(statusOf(pairFinish(kChrome, goodSid, right.keys.clientConfirmation)), 401);
}

TEST_F(BridgeTest, FinishAfterSixtyOneSecondsFails) {
  startService();
  test::await(service->openPairingWindow());
  PartyA a(service->pin(), kChrome);
  const Json start = pairStart(a);
  a.accept(fromB64(QByteArray::fromStdString(start["pB"].get<std::string>())),
           fromB64(QByteArray::fromStdString(start["cB"].get<std::string>())));
  // Long enough for the started pairing to lapse but not the window. The assertion below rules out
  // a closed window as the reason for the 401.
  clock.advance(61'000);
  ASSERT_TRUE(service->isPairingWindowOpen());
  const QByteArray answer =
      pairFinish(kChrome, QByteArray::fromStdString(start["sid"].get<std::string>()), a.keys.clientConfirmation);
  EXPECT_EQ(statusOf(answer), 401);
  EXPECT_TRUE(service->pairingKeys().empty());
}

// Changes the PIN or the window at the yield inside start or finish. The service has to look at
// its state again after the yield, or it would complete a pairing that the user has just called
// off.
TEST_F(BridgeTest, StateChangesWhileAPairingComputes) {
  startService();
  struct Case {
    const char* name;
    bool atStart;
    std::function<void(LocalBridgeService&)> change;
  };
  const Case cases[] = {
      {"PIN regenerated mid-start", true, [](LocalBridgeService& s) { s.regeneratePin(); }},
      {"window closed mid-start", true, [](LocalBridgeService& s) { s.closePairingWindow(); }},
      {"PIN regenerated mid-finish", false, [](LocalBridgeService& s) { s.regeneratePin(); }},
      {"window closed mid-finish", false, [](LocalBridgeService& s) { s.closePairingWindow(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::await(service->openPairingWindow());
    PartyA a(service->pin(), kChrome);
    bool changed = false;
    // Acts on the first yield only, in case a request yields more than once. It captures this
    // round's locals by reference, so the hook must be replaced before the next round sends
    // anything.
    auto changeOnce = [&] {
      if (!changed) c.change(*service);
      changed = true;
    };
    // In the finish cases the hook stays empty here, so that start goes through untouched.
    atYield = c.atStart ? std::function<void()>(changeOnce) : nullptr;
    const Json start = pairStart(a);
    if (c.atStart) {
      EXPECT_EQ(start.value("error", std::string()), "PAIRING_FAILED");
      continue;
    }
    ASSERT_TRUE(start.value("success", false));
    a.accept(fromB64(QByteArray::fromStdString(start["pB"].get<std::string>())),
             fromB64(QByteArray::fromStdString(start["cB"].get<std::string>())));
    atYield = changeOnce;
    const QByteArray answer =
        pairFinish(kChrome, QByteArray::fromStdString(start["sid"].get<std::string>()), a.keys.clientConfirmation);
    EXPECT_EQ(statusOf(answer), 401);
    EXPECT_TRUE(service->pairingKeys().empty());
    atYield = nullptr;
  }
  // Checked after all four cases: no key reached storage, not even one written and later withdrawn
  // from memory.
  EXPECT_FALSE(store.contents.contains(u"local_bridge_pairing_keys_v2"_qs));
}

TEST_F(BridgeTest, LockOutSequence) {
  startService();
  test::await(service->openPairingWindow());
  // Refused with 400 for its short share, yet it counts as an attempt, so the lock-out can be
  // reached without real pairings.
  const QByteArray bad = "{\"v\":2,\"pA\":\"AAAA\"}";
  // Attempts 1 to 5 proceed; the fifth sets 60 s.
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statusOf(send(request("/v2/pair/start", kChrome, bad))), 400);
  }
  // 10 s into a 60 s lock leaves 50, in the body as well as in the header.
  clock.advance(10'000);
  const QByteArray locked = send(request("/v2/pair/start", kChrome, bad));
  EXPECT_EQ(statusOf(locked), 429);
  EXPECT_EQ(answerJson(locked)["retryAfterSeconds"], 50);
  EXPECT_EQ(headerOf(locked, "Retry-After"), "50");
  // Another source has its own count; two unpinned Firefox origins share one.
  for (int i = 0; i < 5; ++i) send(request("/v2/pair/start", i % 2 ? kFirefoxA : kFirefoxB, bad));
  // Of the five requests above, kFirefoxB sent three and kFirefoxA two. Two would not lock
  // kFirefoxA by itself; the shared count of five does.
  EXPECT_EQ(statusOf(send(request("/v2/pair/start", kFirefoxA, bad))), 429);
  // The refused attempt was not counted: the sixth proceeds once the 60 s are over, and sets 60 s again.
  clock.advance(50'000);
  EXPECT_EQ(statusOf(send(request("/v2/pair/start", kChrome, bad))), 400);
  clock.advance(59'000);
  // 59 s into the new 60 s lock leaves 1. By now 119 s have passed in one window, so
  // kPairingWindowMs has to stay longer than that for this test to work.
  EXPECT_EQ(answerJson(send(request("/v2/pair/start", kChrome, bad)))["retryAfterSeconds"], 1);
  // A closed window answers first and counts nothing; opening one clears every count.
  clock.advance(LocalBridgeService::kPairingWindowMs);
  EXPECT_EQ(answerJson(send(request("/v2/pair/start", kChrome, bad)))["error"], "PAIRING_CLOSED");
  test::await(service->openPairingWindow());
  EXPECT_EQ(statusOf(send(request("/v2/pair/start", kChrome, bad))), 400);
}

TEST_F(BridgeTest, WindowAndLockOutFollowTheMonotonicClock) {
  startService();
  test::await(service->openPairingWindow());
  // Moves the wall clock alone: one hour ahead here, then two hours back, which ends one hour
  // behind the start. Neither may end or extend the window.
  clock.setNowMs(clock.nowMs() + 3'600'000);
  EXPECT_TRUE(service->isPairingWindowOpen());
  clock.setNowMs(clock.nowMs() - 7'200'000);
  EXPECT_TRUE(service->isPairingWindowOpen());
  // advance() moves the monotonic time. The window is already closed at exactly kPairingWindowMs.
  clock.advance(LocalBridgeService::kPairingWindowMs);
  EXPECT_FALSE(service->isPairingWindowOpen());
}

TEST_F(BridgeTest, FirefoxPinningAndForgetting) {
  startService();
  test::await(service->openPairingWindow());
  // Until a Firefox origin has paired, another well-formed one is allowed too.
  EXPECT_TRUE(service->isOriginAllowed(kFirefoxB));
  ASSERT_EQ(statusOf(pair(kFirefoxA, service->pin())), 200);
  EXPECT_EQ(service->firefoxOrigin(), kFirefoxA);
  EXPECT_EQ(preferences->getString(u"local_bridge_firefox_origin"_qs), kFirefoxA);
  test::await(service->openPairingWindow());
  // The body has no pA, but the origin is refused first, so the error is about the origin.
  EXPECT_EQ(answerJson(send(request("/v2/pair/start", kFirefoxB, "{\"v\":2}")))["error"], "FORBIDDEN_ORIGIN");

  // Forgetting has to clear the origin in memory, the preference and the stored key; one left
  // behind would bring part of the pairing back after a restart.
  test::await(service->forgetFirefoxPairing());
  EXPECT_FALSE(service->firefoxOrigin());
  EXPECT_FALSE(preferences->getString(u"local_bridge_firefox_origin"_qs));
  EXPECT_FALSE(store.contents.contains(u"local_bridge_pairing_keys_v2"_qs));
  EXPECT_TRUE(service->isOriginAllowed(kFirefoxB));
}

TEST_F(BridgeTest, RevocationsThatDidNotPersistAreReported) {
  startService();
  test::await(service->openPairingWindow());
  ASSERT_EQ(statusOf(pair(kChrome, service->pin())), 200);
  ASSERT_TRUE(store.contents.contains(u"local_bridge_pairing_keys_v2"_qs));

  // The PIN write fails: the failure is reported, the pairings are gone from storage already, and the PIN in
  // use is still the stored one, so a restart does not change it.
  const QString before = service->pin();
  store.failingKeys = {u"local_bridge_pairing_pin"_qs};
  EXPECT_TRUE(test::failureMessage<BridgeStorageException>(service->regeneratePin()).has_value());
  EXPECT_EQ(service->pin(), before);
  EXPECT_EQ(store.contents.value(u"local_bridge_pairing_pin"_qs), before);
  EXPECT_TRUE(service->pairingKeys().empty());
  service.reset();
  store.failingKeys.clear();
  service = makeService();
  test::await(service->initialized());
  // Checked after a restart, because an empty list in memory would not show that the stored
  // pairings are gone.
  EXPECT_TRUE(service->pairingKeys().empty());
  EXPECT_EQ(service->pin(), before);

  // Forgetting Firefox whose key cannot be deleted is reported too.
  test::await(service->openPairingWindow());
  ASSERT_EQ(statusOf(pair(kFirefoxA, service->pin())), 200);
  // Set after the pairing, whose own write to this key had to succeed.
  store.failingKeys = {u"local_bridge_pairing_keys_v2"_qs};
  EXPECT_TRUE(test::failureMessage<BridgeStorageException>(service->forgetFirefoxPairing()).has_value());
}

TEST_F(BridgeTest, StoredPairingsAreNeverOverwrittenAfterAFailedLoad) {
  store.contents.insert(u"local_bridge_pairing_keys_v2"_qs, u"{not json"_qs);
  startService();
  test::await(service->openPairingWindow());
  // The pairing still works for this session although the stored text could not be read; what must
  // not happen is that saving it replaces that text.
  ASSERT_EQ(statusOf(pair(kChrome, service->pin())), 200);
  EXPECT_EQ(store.contents.value(u"local_bridge_pairing_keys_v2"_qs), u"{not json"_qs);

  // A bad entry skips that entry only.
  const QByteArray good = b64(byteView(QByteArray(32, '\x07'))), shortKey = b64(byteView(QByteArray(31, '\x07')));
  // The Chrome entry has a 31-byte key and is dropped. The Firefox entry has a full 32-byte key
  // and a text where the time belongs, so it is kept with pairedAt 0.
  store.contents.insert(u"local_bridge_pairing_keys_v2"_qs,
                        QString::fromLatin1("{\"" + kChrome.toLatin1() + "\":{\"k\":\"" + shortKey + "\",\"t\":1},\"" +
                                            kFirefoxA.toLatin1() + "\":{\"k\":\"" + good + "\",\"t\":\"x\"}}"));
  service.reset();
  service = makeService();
  test::await(service->initialized());
  ASSERT_EQ(service->pairingKeys().size(), 1u);
  EXPECT_EQ(service->pairingKeys()[0].first, kFirefoxA);
  EXPECT_EQ(service->pairingKeys()[0].second.pairedAt, 0);
}

TEST_F(BridgeTest, OperationsAwaitTheStartUpLoad) {
  store.contents.insert(u"local_bridge_pairing_pin"_qs, u"ABCDEF"_qs);
  store.contents.insert(u"local_bridge_pin_v2"_qs, u"1"_qs);
  // Has to come before makeService(), so that the load is still waiting when regeneratePin() is
  // called.
  store.held = true;
  service = makeService(false);
  QString regenerated;
  auto regenerate = [](LocalBridgeService& s, QString& out) -> QCoro::Task<> { out = co_await s.regeneratePin(); };
  // The task is not awaited: it starts at the call and writes into regenerated later, so that
  // variable has to live until the spin below has seen it filled.
  regenerate(*service, regenerated);
  store.release();
  ASSERT_TRUE(RawHttpClient::spinUntil([&] { return !regenerated.isEmpty(); }));
  // The load did not overwrite the new PIN.
  EXPECT_EQ(service->pin(), regenerated);
  EXPECT_NE(regenerated, u"ABCDEF"_qs);
  EXPECT_EQ(store.contents.value(u"local_bridge_pairing_pin"_qs), regenerated);
}

TEST_F(BridgeTest, DestroyedDuringTheStartUpLoad) {
  store.held = true;
  service = makeService(false);
  // The load is still parked in the store, which resumes it below. It has to notice that its
  // service is gone before it touches a member.
  service.reset();
  // The load resumes for a service that is gone: it stops and writes no PIN.
  store.release();
  EXPECT_FALSE(store.contents.contains(u"local_bridge_pairing_pin"_qs));
}

TEST_F(BridgeTest, StoppingWhileAHandlerWaitsWritesNothing) {
  startService();
  test::await(service->openPairingWindow());
  PartyA a(service->pin(), kChrome);
  const Json start = pairStart(a);
  a.accept(fromB64(QByteArray::fromStdString(start["pB"].get<std::string>())),
           fromB64(QByteArray::fromStdString(start["cB"].get<std::string>())));
  const QByteArray body = "{\"v\":2,\"sid\":\"" + QByteArray::fromStdString(start["sid"].get<std::string>()) +
                          "\",\"cA\":\"" + b64(a.keys.clientConfirmation) + "\"}";
  // Start-up and opening the window may have written already, so only the difference counts.
  const int writesBefore = store.writes;
  // One finish waits for the rest of its body, one at its yield.
  RawHttpClient partial(service->port());
  ASSERT_TRUE(partial.waitConnected());
  QByteArray raw = request("/v2/pair/finish", kChrome, body);
  // Five bytes short of the Content-Length, so the service goes on waiting for this body.
  partial.send(raw.left(raw.size() - 5));
  RawHttpClient atYieldClient(service->port());
  ASSERT_TRUE(atYieldClient.waitConnected());
  // Stops the server from inside the finish handler, which then resumes on a server that is no
  // longer there.
  atYield = [this] { service->stopServer(); };
  atYieldClient.send(raw);
  // Both connections close without a single byte of answer, which also shows that stopping does
  // not wait for the unfinished body.
  EXPECT_TRUE(atYieldClient.readUntilClosed().isEmpty());
  EXPECT_TRUE(partial.readUntilClosed().isEmpty());
  EXPECT_FALSE(service->isListening());
  EXPECT_EQ(store.writes, writesBefore);
  EXPECT_TRUE(service->pairingKeys().empty());
}

TEST_F(BridgeTest, ConfiguredOriginsAndPatterns) {
  // Set before the start. Configured entries are tidied: the first loses its spaces and capitals,
  // the third its line feed. The second stays invalid because q is outside a to p.
  preferences->setStringList(u"local_bridge_extra_extension_origins"_qs,
                             {u"  ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOA "_qs, u"qbcdefghijklmnopabcdefghijklmnop"_qs,
                              u"abcdefghijklmnopabcdefghijklmnob\n"_qs, kFirefoxB});
  startService();
  EXPECT_TRUE(service->isOriginAllowed(u"chrome-extension://abcdefghijklmnopabcdefghijklmnoa"_qs));
  EXPECT_FALSE(service->isOriginAllowed(u"chrome-extension://qbcdefghijklmnopabcdefghijklmnop"_qs));
  // An origin from a request is matched as it stands, unlike a configured entry, where the same
  // line feed is trimmed. A pattern ending in $ would accept a final line feed, so the match must
  // cover the whole text.
  EXPECT_FALSE(service->isOriginAllowed(kFirefoxA + u"\n"_qs));
  EXPECT_FALSE(LocalBridgeService::isChromiumId(kChromeId + u"\n"_qs));
  EXPECT_EQ(LocalBridgeService::_normalizeConfiguredOrigin(u"abcdefghijklmnopabcdefghijklmnob\n"_qs),
            u"chrome-extension://abcdefghijklmnopabcdefghijklmnob"_qs);
  EXPECT_FALSE(LocalBridgeService::isFirefoxOrigin(kFirefoxA + u"\n"_qs));
}

TEST_F(BridgeTest, PortInUse) {
  startService();
  const quint16 taken = service->port();
  // Built by hand because makeService() asks for port 0. The second service shares the
  // preferences, where startService() has already switched the bridge on, so it does try to
  // listen.
  LocalBridgeService::Dependencies deps;
  deps.preferences = preferences.get();
  deps.storage = [this]() -> SecureKeyValueStore& { return store; };
  deps.clock = &clock;
  deps.timers = &timers;
  deps.limits.port = taken;
  LocalBridgeService second(std::move(deps));
  // Initialization completes even when the port is taken; the failure shows in serverError(),
  // while port() still gives the requested number.
  test::await(second.initialized());
  EXPECT_FALSE(second.isListening());
  EXPECT_TRUE(second.serverError().has_value());
  EXPECT_EQ(second.port(), taken);
}

}  // namespace
}  // namespace kv

