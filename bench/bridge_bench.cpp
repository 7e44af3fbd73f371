// Speeds of the browser bridge: site-key lookups against plain hash-set probes of the same names, a pairing
// start against the two P-256 multiplications it needs, and the memory of connections stalled in their heads.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/services/bridge/bridge_crypto.h"
#include "app/services/public_suffix.h"
#include "platform/crypto/random.h"
#include "platform/net/loopback_http_server.h"

namespace {

// Sets bridge operations beside the bare work under them, so that the gap between two figures
// shows what the bridge adds. The two lookup benchmarks walk the same list from sampleHosts(), and
// the two pairing benchmarks use the same P-256 code. The last one is different: it opens real
// loopback sockets to a server in this process, so it needs a Qt application and turns the event
// loop itself. Its results are the counters it sets, not its time.
constexpr int kLookups = 100'000;

// Repeats ten hosts in turn, so each appears 10,000 times among the 100,000: entry 12, for
// example, is hosts[2], "login.example.co.uk".
std::vector<QString> sampleHosts() {
  const char* const hosts[] = {"www.example.com",        "mail.google.com",        "login.example.co.uk",
                               "a.b.c.github.io",        "shop.jimdosite.com",     "intranet.corp.example.org",
                               "www.city.kawasaki.jp",   "foo.bar.ck",             "accounts.example.com.au",
                               "app.eastus.cloudapp.azure.com"};
  std::vector<QString> out;
  for (int i = 0; i < kLookups; ++i) out.push_back(QString::fromLatin1(hosts[i % std::size(hosts)]));
  return out;
}

void BM_SiteKey_100000(benchmark::State& state) {
  const std::vector<QString> hosts = sampleHosts();
  // Fetches the tables once before the loop, so that any work their first use takes is not timed.
  kv::PublicSuffix::_tables();
  for (auto _ : state) {
    for (const QString& host : hosts) benchmark::DoNotOptimize(kv::PublicSuffix::siteKey(host));
  }
}
BENCHMARK(BM_SiteKey_100000)->Unit(benchmark::kMillisecond);

// The floor: probing a hash set with every joined suffix of the same hosts, the names a lookup may try.
void BM_HashSetProbesOfJoinedNames_100000(benchmark::State& state) {
  const std::vector<QString> hosts = sampleHosts();
  const kv::_PslTables& tables = kv::PublicSuffix::_tables();
  // ICANN and private rules go into one set, so a single probe answers for both.
  std::unordered_set<std::string> names(tables.icann.rules.begin(), tables.icann.rules.end());
  names.insert(tables.private_.rules.begin(), tables.private_.rules.end());
  for (auto _ : state) {
    for (const QString& host : hosts) {
      const QStringList labels = host.split(u'.');
      // Drops one label from the left at a time: "login.example.co.uk" gives four probes, for
      // itself, "example.co.uk", "co.uk" and "uk". Splitting and joining the text is part of the
      // time.
      for (qsizetype i = 0; i < labels.size(); ++i) {
        const std::string joined = labels.mid(i).join(u'.').toStdString();
        benchmark::DoNotOptimize(names.find(joined) != names.end());
      }
    }
  }
}
BENCHMARK(BM_HashSetProbesOfJoinedNames_100000)->Unit(benchmark::kMillisecond);

void BM_PairingStart(benchmark::State& state) {
  const QString origin = QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop");
  // The password points are computed once per PIN and shared, as the service does.
  const kv::crypto::Spake2PasswordPoints points =
      kv::crypto::Spake2PasswordPoints::forScalar(kv::bridge::bridgePasswordScalar(QStringLiteral("ABC234")));
  // The client's share, a random multiple of the base point plus wM. It is made once, so the loop
  // times only the answering side.
  const QByteArray pA = kv::crypto::P256::encode(
      kv::crypto::P256::add(kv::crypto::P256::mulBase(kv::crypto::P256::randomScalar()), points.wM));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kv::bridge::spake2B(origin, kv::byteView(pA), points));
  }
}
BENCHMARK(BM_PairingStart)->Unit(benchmark::kMicrosecond);

void BM_TwoP256Multiplications(benchmark::State& state) {
  const kv::crypto::EcPoint x = kv::crypto::P256::mulBase(kv::crypto::P256::randomScalar());
  for (auto _ : state) {
    // A new scalar for each round, so drawing it is included in the figure along with the two
    // multiplications.
    const kv::SecureBytes y = kv::crypto::P256::randomScalar();
    benchmark::DoNotOptimize(kv::crypto::P256::mulBase(y));
    benchmark::DoNotOptimize(kv::crypto::P256::mul(x, y));
  }
}
BENCHMARK(BM_TwoP256Multiplications)->Unit(benchmark::kMicrosecond);

// The second field of statm is the resident size in pages, counted here as 4096 bytes each: 2,560
// pages give 10,485,760 bytes. Returns 0 when the file cannot be read.
qint64 residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// 100 clients each send most of a head and stall; the server holds at most its connection cap of them, drops
// those at the head deadline, and the counter reports what they held together.
void BM_StalledHeadConnections_100(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bridge_bench";
  static char* argv[] = {name, nullptr};
  // Made only when no application runs yet, since Qt allows one per process. It is not deleted and
  // lives until the process ends.
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  kv::QtTimerFactory timers;
  kv::net::HttpServerLimits limits;
  // Port 0 lets the system pick a free port; the clients ask server.port() for the real one.
  limits.port = 0;
  limits.headDeadlineMs = 300;
  // The blank line that ends an HTTP head is left out, so the server keeps waiting for more.
  const QByteArray partialHead =
      "POST /v2/pair/start HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + QByteArray(8000, 'a');
  double heldMiB = 0;
  qint64 dropMs = 0;
  for (auto _ : state) {
    // The handler is empty because no client ever completes a request.
    kv::net::LoopbackHttpServer server(limits, timers, [](std::shared_ptr<kv::net::HttpExchange>) {});
    if (!server.listen()) {
      state.SkipWithError("could not listen");
      return;
    }
    // Read after the server listens but before the first client exists, so the server's own set-up
    // is not counted as held memory.
    const qint64 before = residentBytes();
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 100; ++i) {
      clients.push_back(std::make_unique<QTcpSocket>());
      clients.back()->connectToHost(QHostAddress::LocalHost, server.port());
    }
    // One timer paces both phases: connecting until 100 ms, then sending until 200 ms. The memory
    // is read at about 200 ms, while the 300 ms head deadline has not yet passed and the
    // connections are still held.
    QElapsedTimer spin;
    spin.start();
    while (spin.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto& client : clients) client->write(partialHead);
    while (spin.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    heldMiB = static_cast<double>(residentBytes() - before) / (1024.0 * 1024.0);
    // Starts after the memory reading, so dropped_after_ms leaves out the roughly 200 ms already
    // spent above.
    QElapsedTimer drop;
    drop.start();
    // The 5-second limit keeps the run from hanging if connections stay open; the check below then
    // reports the error.
    while (server.connectionCount() > 0 && drop.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    dropMs = drop.elapsed();
    if (server.connectionCount() > 0) state.SkipWithError("stalled connections were not dropped");
  }
  state.counters["held_MiB"] = heldMiB;
  state.counters["dropped_after_ms"] = static_cast<double>(dropMs);
}
BENCHMARK(BM_StalledHeadConnections_100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
