// The bridge's sessions and vault operations from outside, as the extension uses them: real HTTP on the
// loopback address, pairing by PIN, hello and call with their MACs, over a real vault and the sync engine.

#include "app/services/bridge/local_bridge_service.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "platform/crypto/random.h"
#include "tests/app/bridge/bridge_test_support.h"
#include "tests/app/sync/sync_test_support.h"
#include "tests/platform/net/raw_http_client.h"

namespace kv::test {
namespace {

const QString kChromeId = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
const QString kChrome = QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop");
const QString kFirefox = QStringLiteral("moz-extension://0a1b2c3d-0000-4000-8000-000000000001");

// Throws when the member is no text, which ends the test at the wrong answer.
QByteArray text(const Json& value) { return QByteArray::fromStdString(value.get<std::string>()); }

// What the extension keeps of one pairing.
struct Paired {
  // The key is derived from the origin too, so the two belong together.
  QString origin;
  SecureBytes key;
};

// The answer of a call: its status, its body and, when it carried one, the inner result it authenticated.
struct CallAnswer {
  int status = 0;
  Json body;
  // Filled for status 200 alone; a refusal has no authenticated result.
  std::optional<Json> inner;
};

class BridgeSessionTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // Set before the bridge is built, so that it is listening once initialized() is done.
    prefs->setBool(QStringLiteral("local_bridge_enabled"), true);
    LocalBridgeService::Dependencies deps;
    deps.preferences = prefs.get();
    // The bridge gets references and bare pointers to fixture members, so these must outlive it.
    // TearDown therefore has to destroy the bridge before the base cleans up.
    deps.storage = [this]() -> SecureKeyValueStore& { return bridgeStore; };
    deps.clock = clock.get();
    deps.timers = timers.get();
    deps.languageCode = [] { return QStringLiteral("en"); };
    // Port 0 lets the system pick a free port; post asks the bridge which one it got.
    deps.limits.port = 0;
    deps.builtInExtensionIds = {kChromeId};
    deps.vault.isUnlocked = [] { return CryptoService::isUnlocked(); };
    deps.vault.exportEnvelope = [this] {
      // The hook is taken out before it runs, so it fires once, at the start of the next export or
      // merge, and a later operation goes undisturbed.
      if (duringOperation) std::exchange(duringOperation, {})();
      return sync->exportCurrentVaultEnvelope();
    };
    deps.vault.mergeEnvelope = [this](QString envelope) -> QCoro::Task<LocalBridgeService::MergedVault> {
      if (duringOperation) std::exchange(duringOperation, {})();
      auto merging = sync->mergeExternalVaultEnvelope(std::move(envelope));
      ExternalMergeResult merged = co_await std::move(merging);
      co_return LocalBridgeService::MergedVault{merged.appliedLocally, merged.mergedEnvelope};
    };
    deps.vault.vaultChanged = [this] { ++vaultReloads; };
    bridge = std::make_unique<LocalBridgeService>(std::move(deps));
    await(bridge->initialized());
    ASSERT_TRUE(bridge->isListening());
  }

  void TearDown() override {
    bridge.reset();
    SyncTest::TearDown();
  }

  QByteArray post(const QByteArray& path, const QString& origin, const QByteArray& body) {
    RawHttpClient client(bridge->port());
    EXPECT_TRUE(client.waitConnected());
    // One connection serves one request. Content-Length counts the bytes of the body, and the
    // result is the raw answer with status line and headers, which statusOf and bodyOf take apart.
    client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:49192\r\nOrigin: " + origin.toUtf8() +
                "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n\r\n" + body);
    return client.readUntilClosed();
  }

  Paired pair(const QString& origin) {
    // The window is opened first to get a PIN. Start sends pA and brings back pB, the server's
    // confirmation cB and the sid; accept checks cB before finish sends the client's own
    // confirmation. The pairing key itself is not sent: it is computed here from the shared key
    // and the origin.
    await(bridge->openPairingWindow());
    PartyA a(bridge->pin(), origin);
    const Json start = parseJson(bodyOf(post("/v2/pair/start", origin, "{\"v\":2,\"pA\":\"" + b64(byteView(a.pA)) + "\"}")));
    EXPECT_TRUE(start.value("success", false)) << start.dump();
    EXPECT_TRUE(a.accept(fromB64(text(start["pB"])), fromB64(text(start["cB"]))));
    const QByteArray finish = post("/v2/pair/finish", origin,
                                   "{\"v\":2,\"sid\":\"" + text(start["sid"]) + "\",\"cA\":\"" +
                                       b64(a.keys.clientConfirmation) + "\"}");
    EXPECT_EQ(statusOf(finish), 200);
    return Paired{origin, bridge::bridgePairingKey(a.keys.sharedKey, origin)};
  }

  // A hello whose server proof is checked; the server nonce and the client nonce.
  std::pair<QByteArray, QByteArray> hello(const Paired& p) {
    const QByteArray cn = crypto::randomBytes(32).toByteArray();
    const QByteArray answer = post("/v2/hello", p.origin, "{\"v\":2,\"cn\":\"" + b64(byteView(cn)) + "\"}");
    EXPECT_EQ(statusOf(answer), 200) << answer.toStdString();
    const Json body = parseJson(bodyOf(answer));
    const QByteArray sn = fromB64(text(body["sn"]));
    // The server proves that it holds the pairing key, over both nonces, so a proof recorded from
    // another hello would not match.
    EXPECT_EQ(fromB64(text(body["sp"])),
              bridge::bridgeServerProof(p.key.span(), p.origin, byteView(cn), byteView(sn)).toByteArray());
    // Server nonce first: call relies on this order.
    return {sn, cn};
  }

  CallAnswer call(const Paired& p, const std::pair<QByteArray, QByteArray>& challenge, const QString& req,
                  bool rightMac = true, const QString& from = QString()) {
    // The key derivation takes the client nonce before the server nonce, the reverse of the pair's
    // order.
    const SecureBytes session =
        bridge::bridgeSessionKey(p.key.span(), p.origin, byteView(challenge.second), byteView(challenge.first));
    QByteArray cp = bridge::bridgeRequestMac(session.span(), req).toByteArray();
    // One flipped bit gives a MAC of the right length that is still wrong, so the refusal is about
    // its value.
    if (!rightMac) cp[0] = static_cast<char>(cp[0] ^ 1);
    // The inner request travels as a string and not as nested JSON, so the MAC covers its exact
    // characters, spaces included.
    const Json request{{"v", 2},
                       {"sn", b64(byteView(challenge.first)).toStdString()},
                       {"cp", b64(byteView(cp)).toStdString()},
                       {"req", req.toStdString()}};
    // With from set, the request carries another origin while key and MAC stay those of p.
    const QByteArray answer = post("/v2/call", from.isEmpty() ? p.origin : from, dumpJson(request));
    CallAnswer out{statusOf(answer), parseJson(bodyOf(answer)), std::nullopt};
    if (out.status == 200) {
      const QString res = QString::fromStdString(out.body["res"].get<std::string>());
      // Checked over the text as it arrived, before it is parsed.
      EXPECT_EQ(fromB64(text(out.body["rm"])), bridge::bridgeResponseMac(session.span(), res).toByteArray());
      out.inner = parseJson(res.toUtf8());
    }
    return out;
  }

  Json run(const Paired& p, const QString& req) {
    // A challenge serves one call, so each run begins with a hello.
    const CallAnswer answer = call(p, hello(p), req);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.inner.value_or(Json());
  }

  MemorySecureKeyValueStore bridgeStore;
  std::unique_ptr<LocalBridgeService> bridge;
  std::function<void()> duringOperation;
  int vaultReloads = 0;
};

TEST_F(BridgeSessionTest, StatusReadAndWriteAsTheExtensionUsesThem) {
  const VaultItem here = insert(QStringLiteral("here"), Json{{"title", "Here"}});
  const Paired chrome = pair(kChrome);
  EXPECT_EQ(run(chrome, QStringLiteral(R"({"op":"status"})")), (Json{{"success", true}, {"unlocked", true}}));

  const Json read = run(chrome, QStringLiteral(R"({"op":"read"})"));
  ASSERT_TRUE(read.value("success", false)) << read.dump();
  const RemoteVaultRead opened = await(sync->readRemote(QString::fromStdString(read["vaultData"].get<std::string>())));
  EXPECT_EQ(opened.state, RemoteKeyState::current);
  ASSERT_TRUE(opened.items);
  ASSERT_EQ(opened.items->size(), 1);
  EXPECT_EQ(opened.items->at(0).id, here.id);

  // The extension's own item merges in and reloads the list; the same envelope again changes nothing.
  const QString theirs = await(sync->_encryptVaultItems({here, item(QStringLiteral("theirs"), Json{{"title", "T"}})}));
  const Json writeReq{{"op", "write"}, {"fileContent", theirs.toStdString()}};
  const Json wrote = run(chrome, QString::fromUtf8(dumpJson(writeReq)));
  ASSERT_TRUE(wrote.value("success", false)) << wrote.dump();
  // Two items were sent, but here matches the stored one, so one is applied.
  EXPECT_EQ(wrote["appliedLocally"], 1);
  EXPECT_EQ(vaultReloads, 1);
  EXPECT_TRUE(storedText(QStringLiteral("theirs")).has_value());
  const RemoteVaultRead merged = await(sync->readRemote(QString::fromStdString(wrote["vaultData"].get<std::string>())));
  ASSERT_TRUE(merged.items);
  EXPECT_EQ(merged.items->size(), 2);
  EXPECT_EQ(run(chrome, QString::fromUtf8(dumpJson(writeReq)))["appliedLocally"], 0);
  EXPECT_EQ(vaultReloads, 1);
}

TEST_F(BridgeSessionTest, ReplaysForeignNoncesWrongMacsAndOldChallengesAreRefused) {
  const Paired chrome = pair(kChrome);
  const Paired firefox = pair(kFirefox);
  const QString status = QStringLiteral(R"({"op":"status"})");
  const auto refusedWith = [](const CallAnswer& answer, const char* code) {
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body.value("error", ""), code);
    EXPECT_FALSE(answer.body.contains("rm"));  // refusals carry no MAC
  };

  // One challenge, one call: the replay of a good call is refused.
  const auto once = hello(chrome);
  EXPECT_EQ(call(chrome, once, status).status, 200);
  refusedWith(call(chrome, once, status), "CHALLENGE_EXPIRED");

  // Another origin's nonce is refused and used up by that attempt.
  const auto firefoxChallenge = hello(firefox);
  // Key and nonce fit each other, and just the Origin header is wrong.
  refusedWith(call(firefox, firefoxChallenge, status, true, kChrome), "CHALLENGE_EXPIRED");
  refusedWith(call(firefox, firefoxChallenge, status), "CHALLENGE_EXPIRED");

  refusedWith(call(chrome, hello(chrome), status, false), "BAD_PROOF");

  const auto late = hello(chrome);
  // One second past the end of the challenge's life; the test clock makes waiting unnecessary.
  clock->advance(LocalBridgeService::kChallengeMs + 1'000);
  refusedWith(call(chrome, late, status), "CHALLENGE_EXPIRED");

  // The 65th open hello drops the oldest; the second still serves.
  std::vector<std::pair<QByteArray, QByteArray>> open;
  // The earlier challenges are used up or past their lifetime, so one more than the limit pushes
  // out open[0] and leaves open[1] the oldest.
  for (int i = 0; i < LocalBridgeService::kMaxPendingChallenges + 1; ++i) open.push_back(hello(chrome));
  EXPECT_EQ(bridge->pendingChallengeCount(), LocalBridgeService::kMaxPendingChallenges);
  refusedWith(call(chrome, open[0], status), "CHALLENGE_EXPIRED");
  EXPECT_EQ(call(chrome, open[1], status).status, 200);

  // Hellos that are not paired or not well formed.
  const QByteArray shortNonce = "{\"v\":2,\"cn\":\"" + b64(byteView(QByteArray(31, 'n'))) + "\"}";
  EXPECT_EQ(parseJson(bodyOf(post("/v2/hello", chrome.origin, shortNonce))).value("error", ""), "BAD_REQUEST");
  await(bridge->regeneratePin());
  // A new PIN drops the open challenges and the pairings alike, so the well-formed hello below
  // fails for lack of a pairing.
  EXPECT_EQ(bridge->pendingChallengeCount(), 0);
  const QByteArray goodNonce = "{\"v\":2,\"cn\":\"" + b64(byteView(QByteArray(32, 'n'))) + "\"}";
  const QByteArray notPaired = post("/v2/hello", chrome.origin, goodNonce);
  EXPECT_EQ(statusOf(notPaired), 401);
  EXPECT_EQ(parseJson(bodyOf(notPaired)).value("error", ""), "NOT_PAIRED");
}

TEST_F(BridgeSessionTest, InnerRequestsThatCannotRunAreAnsweredUnderTheMac) {
  const Paired chrome = pair(kChrome);
  // These failures come back with HTTP status 200 and a valid MAC; the status inside the body is
  // the one that tells the failure.
  const auto failure = [](const char* code, int status) {
    return Json{{"success", false}, {"error", code}, {"status", status}};
  };
  // Valid JSON, but six levels deep: the object and five lists.
  const QString deep = QStringLiteral(R"({"op":"read","x":[[[[[1]]]]]})");
  struct Case {
    const char* name;
    QString req;
    Json inner;
  };
  const Case cases[] = {
      {"a list", QStringLiteral("[1,2]"), failure("INVALID_JSON", 400)},
      {"not JSON", QStringLiteral("{op"), failure("INVALID_JSON", 400)},
      {"over-deep", deep, failure("INVALID_JSON", 400)},
      {"unknown operation", QStringLiteral(R"({"op":"delete"})"), failure("NOT_FOUND", 404)},
      {"no operation", QStringLiteral(R"({})"), failure("NOT_FOUND", 404)},
      {"write without content", QStringLiteral(R"({"op":"write","fileContent":""})"),
       failure("MISSING_FILE_CONTENT", 400)},
      {"write of another vault", QString::fromUtf8(dumpJson(Json{{"op", "write"}, {"fileContent", ("DATA:" + foreignCipher()).toStdString()}})),
       failure("VAULT_MERGE_FAILED", 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(chrome, c.req), c.inner);
  }

  CryptoService::lock();
  // Status still succeeds on a locked vault and reports it; read fails with 423 and a message in
  // the language the set-up chose, en.
  EXPECT_EQ(run(chrome, QStringLiteral(R"({"op":"status"})")), (Json{{"success", true}, {"unlocked", false}}));
  Json locked = failure("DESKTOP_VAULT_LOCKED", 423);
  locked["message"] = englishAppLocalizations().localBridgeVaultLockedMessage().toStdString();
  EXPECT_EQ(run(chrome, QStringLiteral(R"({"op":"read"})")), locked);
}

// A lock while the engine works is said as a lock (the extension keeps its edits), never as a failed export
// or merge.
TEST_F(BridgeSessionTest, ALockDuringAReadOrAWriteAnswersLocked) {
  insert(QStringLiteral("here"));
  const Paired chrome = pair(kChrome);
  // Made while the vault is still open, as the loop locks it.
  const QString envelope = await(sync->_encryptVaultItems({item(QStringLiteral("theirs"), Json::object())}));
  const QString requests[] = {QStringLiteral(R"({"op":"read"})"),
                              QString::fromUtf8(dumpJson(Json{{"op", "write"}, {"fileContent", envelope.toStdString()}}))};
  for (const QString& req : requests) {
    SCOPED_TRACE(req.left(20).toStdString());
    // The previous round left the vault locked, so the key is set again; the hook has to be set
    // again too because it is emptied on use.
    CryptoService::_setDek(keyOf(1));
    duringOperation = [] { CryptoService::lock(); };
    const Json inner = run(chrome, req);
    EXPECT_EQ(inner.value("error", ""), "DESKTOP_VAULT_LOCKED") << inner.dump();
    EXPECT_EQ(inner.value("status", 0), 423);
    EXPECT_FALSE(inner.contains("vaultData"));
  }
}

TEST_F(BridgeSessionTest, APinChangeDuringAReadSendsNoVault) {
  insert(QStringLiteral("here"));
  const Paired chrome = pair(kChrome);
  // The hook cannot wait, so the started task is kept here and awaited after the call. That way
  // the renewal has finished before the pairing keys are checked.
  std::optional<QCoro::Task<QString>> renewing;
  duringOperation = [&] { renewing.emplace(bridge->regeneratePin()); };
  const CallAnswer answer = call(chrome, hello(chrome), QStringLiteral(R"({"op":"read"})"));
  // The pairing vanished while the read ran, so the answer is an outer refusal: no MAC-protected
  // result and no vault. call is used in place of run, which expects 200.
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body.value("error", ""), "NOT_PAIRED");
  EXPECT_FALSE(answer.body.contains("res"));
  ASSERT_TRUE(renewing.has_value());
  await(std::move(*renewing));
  EXPECT_TRUE(bridge->pairingKeys().empty());
}

}  // namespace
}  // namespace kv::test
