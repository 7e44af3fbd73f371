// The bridge's "read" of a vault of 10,000 items, as the extension asks it over the loopback address: hello,
// call, and the sealed vault in the authenticated answer. The longest stretch the event loop went without
// turning while the answer was made is reported as max_ui_slice_ms (goal: 50 ms or less), and the processor
// time the UI thread spent in its longest stretch as max_ui_busy_ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

#include "app/services/bridge/local_bridge_service.h"
#include "app/services/crypto_service.h"
#include "app/services/sync/sync_service.h"
#include "app/services/windows_database_service.h"
#include "app/state/preferences_store_provider.h"
#include "bench/bench_slice_probe.h"
#include "bench/bench_vault_items.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/app/bridge/bridge_test_support.h"
#include "tests/platform/net/raw_http_client.h"
#include "tests/support/await_task.h"

namespace {

using namespace kv;

// Builds the desktop side in one process, from the filled database to the listening bridge, pairs
// one client with it, and then times complete reads over HTTP. Env does this set-up once, in its
// constructor, and keeps the pairing key that later reads depend on. Each read makes two requests:
// a hello that exchanges fresh random values, and a call proved with the session key derived from
// them. The benchmark takes its loop figures from a probe that read() starts just before the call.
constexpr int kItems = 10'000;
const QString kOrigin = QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop");

// Throws when the value is not a string, so an unexpected answer stops the run here.
QByteArray text(const Json& value) { return QByteArray::fromStdString(value.get<std::string>()); }

struct Env {
  Env() {
    static int argc = 1;
    static char name[] = "bridge_read_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    // The entries are in the store before it becomes the backend, so whatever reads through the
    // facade finds them from the start.
    memory = std::make_shared<MemorySecureKeyValueStore>(QMap<QString, QString>{
        {QStringLiteral("recovery_salt"), QStringLiteral("bench-salt")},
        {QStringLiteral("wrapped_dek_recovery"), QStringLiteral("bench-wrap")},
        {QStringLiteral("verification_token"), QStringLiteral("bench-token")}});
    SecureStorageFacade::setBackend(memory);
    prefs = std::make_unique<PreferencesStore>(dir.path());
    CryptoService::setPreferencesSource([this] { return prefs.get(); });
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    // The deleter does nothing because `prefs` stays the owner; a plain shared_ptr would delete
    // the store a second time.
    scope.override<PreferencesStore>(preferencesStoreProvider,
                                     std::shared_ptr<PreferencesStore>(prefs.get(), [](PreferencesStore*) {}));
    // Must come before the loop, which seals the items under this key.
    CryptoService::_setDek(crypto::randomBytes(32));
    database = std::make_shared<WindowsDatabaseService>();
    const QString folder = dir.filePath(QStringLiteral("data"));
    database->setDataFolderForTesting([folder] { return folder; });
    // Registers the same database object under its interface, so services resolved through the
    // scope work on the rows written below.
    scope.override<DatabaseService>(databaseServiceProvider, std::static_pointer_cast<DatabaseService>(database));
    QList<VaultItem> items;
    for (int i = 0; i < kItems; ++i) {
      VaultItem item;
      bench::fillSealedItem(item, i, bench::realisticPayload(i), CryptoService::_requireDek());
      items << item;
    }
    test::await(database->writeImport(items, clock->nowMs(), {}));

    // Written before the bridge is constructed, so the setting is already there when it starts up.
    prefs->setBool(QStringLiteral("local_bridge_enabled"), true);
    LocalBridgeService::Dependencies deps;
    deps.preferences = prefs.get();
    // The bridge gets a store of its own, apart from `memory` with the vault's entries.
    deps.storage = [this]() -> SecureKeyValueStore& { return bridgeStore; };
    deps.clock = clock.get();
    deps.timers = timers.get();
    deps.languageCode = [] { return QStringLiteral("en"); };
    deps.limits.port = 0;
    deps.builtInExtensionIds = {kOrigin.mid(19)};
    // The sync service is looked up when an export is asked for, not here, and comes from the
    // scope with the overrides above.
    deps.vault.exportEnvelope = [this] { return scope.read(syncServiceProvider).exportCurrentVaultEnvelope(); };
    bridge = std::make_unique<LocalBridgeService>(std::move(deps));
    // Start-up has to finish before pair(), which needs the bridge's port and PIN.
    test::await(bridge->initialized());
    pair();
  }

  // Opens a new connection for each request and takes everything up to the server's close as the
  // answer, so it returns only once the server has closed.
  QByteArray post(const QByteArray& path, const QByteArray& body) {
    test::RawHttpClient client(bridge->port());
    client.waitConnected();
    // The Origin header carries the same kOrigin that goes into the pairing and session keys; both
    // sides must use one value for their keys to agree.
    client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kOrigin.toUtf8() +
                "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return client.readUntilClosed();
  }

  // The order is fixed: the window supplies the PIN, the PIN and origin give the client's share
  // pA, and the bridge answers with its share pB, its confirmation cB and the id sid. Only after
  // accept() has taken pB and cB are the client's keys used.
  void pair() {
    test::await(bridge->openPairingWindow());
    test::PartyA a(bridge->pin(), kOrigin);
    const Json start = parseJson(test::bodyOf(post("/v2/pair/start", "{\"v\":2,\"pA\":\"" + test::b64(byteView(a.pA)) + "\"}")));
    a.accept(test::fromB64(text(start["pB"])), test::fromB64(text(start["cB"])));
    // Sends back the sid from the start answer, so the bridge can match this confirmation to that
    // exchange.
    post("/v2/pair/finish",
         "{\"v\":2,\"sid\":\"" + text(start["sid"]) + "\",\"cA\":\"" + test::b64(a.keys.clientConfirmation) + "\"}");
    pairingKey = bridge::bridgePairingKey(a.keys.sharedKey, kOrigin);
  }

  // One read; the raw answer of the call. The probe, when given, lives only while the desktop works on it, so
  // the client's own reading of the answer is not counted.
  QByteArray read(std::unique_ptr<bench::SliceProbe>& probe) {
    // Fresh for each read. Together with the bridge's sn it goes into the session key, so no two
    // reads share one.
    const QByteArray cn = crypto::randomBytes(32).toByteArray();
    const Json hello = parseJson(test::bodyOf(post("/v2/hello", "{\"v\":2,\"cn\":\"" + test::b64(byteView(cn)) + "\"}")));
    const QByteArray sn = test::fromB64(text(hello["sn"]));
    const SecureBytes session = bridge::bridgeSessionKey(pairingKey.span(), kOrigin, byteView(cn), byteView(sn));
    // Kept as text because the MAC is computed over these exact characters; the same string is
    // sent as "req", and a different spacing would no longer match.
    const QString req = QStringLiteral(R"({"op":"read"})");
    const Json call{{"v", 2},
                    {"sn", test::b64(byteView(sn)).toStdString()},
                    {"cp", test::b64(bridge::bridgeRequestMac(session.span(), req)).toStdString()},
                    {"req", req.toStdString()}};
    const QByteArray body = dumpJson(call);
    // Started after the hello and after the body is built, so neither counts. The caller owns the
    // probe, takes its figures and then drops it.
    probe = std::make_unique<bench::SliceProbe>();
    QByteArray raw = post("/v2/call", body);
    return raw;
  }

  // The size of the vault in a call's answer, or 0.
  static qsizetype vaultSize(const QByteArray& raw) {
    // The answer is JSON within JSON: "res" holds a text that is parsed again, and "vaultData"
    // inside it is the string whose length is returned.
    const Json answer = parseJson(test::bodyOf(raw));
    if (!answer.contains("res")) return 0;
    const Json inner = parseJson(text(answer["res"]));
    // Takes a reference to the string, so the large vault text is not copied just to be measured.
    return inner.contains("vaultData") ? static_cast<qsizetype>(inner["vaultData"].get_ref<const std::string&>().size()) : 0;
  }

  std::unique_ptr<QCoreApplication> app;
  QTemporaryDir dir;
  std::shared_ptr<MemorySecureKeyValueStore> memory;
  MemorySecureKeyValueStore bridgeStore;
  std::unique_ptr<PreferencesStore> prefs;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<WindowsDatabaseService> database;
  std::unique_ptr<LocalBridgeService> bridge;
  SecureBytes pairingKey;
};

// The Env is never deleted, so its services are not torn down at exit, when other statics may
// already be gone.
Env& env() {
  static Env* instance = new Env();
  return *instance;
}

void BM_BridgeRead_10000Items(benchmark::State& state) {
  Env& e = env();
  double longest = 0;
  double busiest = 0;
  qsizetype size = 0;
  for (auto _ : state) {
    std::unique_ptr<bench::SliceProbe> probe;
    const QByteArray raw = e.read(probe);
    // Keeps the worst value over all iterations, not an average, since a single long stretch is
    // what a user would notice.
    longest = std::max(longest, probe->longestMs());
    busiest = std::max(busiest, probe->busiestMs());
    probe.reset();
    size = Env::vaultSize(raw);
    // A refused read is quick and would otherwise pass for a good time, so it is reported as an
    // error.
    if (size == 0) state.SkipWithError("the read sent no vault");
  }
  state.counters["max_ui_slice_ms"] = longest;
  state.counters["max_ui_busy_ms"] = busiest;
  // The size comes from the last read: 13,631,488 bytes are shown as 13 MiB.
  state.counters["vault_MiB"] = double(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BridgeRead_10000Items)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
