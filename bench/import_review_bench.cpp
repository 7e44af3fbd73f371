// The import review: N imported logins against N vault logins, all of one site (every row lists every vault login
// as another account of the site) or of N distinct sites (one each); time and peak memory of the build.
#include "app/services/import/import_review.h"

#include "bench/bench_memory.h"

#include <benchmark/benchmark.h>

namespace {

QString siteUrl(int i, bool oneSite) {
  return oneSite ? QStringLiteral("https://login.example.com/account") : QStringLiteral("https://www.site%1.com/").arg(i);
}

kv::ImportParseResult candidates(int n, bool oneSite) {
  kv::ImportParseResult result;
  for (int i = 0; i < n; ++i) {
    kv::ImportCandidate c;
    c.number = i + 2;
    c.url = siteUrl(i, oneSite);
    c.title = QStringLiteral("Site %1").arg(i);
    c.username = QStringLiteral("imported%1@example.org").arg(i);
    c.password = QStringLiteral("Imported-Pa55-%1").arg(i);
    result.candidates.append(c);
  }
  return result;
}

// Vault logins with a sealed payload of the size the database benchmarks use, each its own text.
QList<kv::ExistingLogin> vault(int n, bool oneSite) {
  QList<kv::ExistingLogin> out;
  for (int i = 0; i < n; ++i) {
    kv::ExistingLogin e;
    e.id = QStringLiteral("item-%1").arg(i);
    e.url = siteUrl(i, oneSite);
    e.title = QStringLiteral("Account %1").arg(i);
    e.username = QStringLiteral("vault%1@example.org").arg(i);
    e.password = QStringLiteral("Vault-Pa55-%1").arg(i);
    e.updatedAt = 1'700'000'000'000 + i;
    e.encryptedPayload = QString(2000, u'S') + QString::number(i);
    out.append(e);
  }
  return out;
}

void BM_ReviewBuild(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool oneSite = state.range(1) != 0;
  state.SetLabel(oneSite ? "one site" : "distinct sites");
  const kv::ImportParseResult result = candidates(n, oneSite);
  const QList<kv::ExistingLogin> existing = vault(n, oneSite);
  long long peak = 0;
  qsizetype targets = 0;
  for (auto _ : state) {
    kv::bench::resetPeak();
    const long long before = kv::bench::residentKiB("VmRSS:");
    {
      const kv::ImportReview review = kv::ImportReview::build(result, existing);
      targets = 0;
      for (const kv::ImportReviewRow& row : review.rows) targets += row.targets.size();
      benchmark::DoNotOptimize(targets);
    }
    peak = std::max(peak, (kv::bench::residentKiB("VmHWM:") - before) * 1024);
  }
  if (targets != (oneSite ? qsizetype(n) * n : n)) state.SkipWithError("unexpected targets");
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["targets"] = static_cast<double>(targets);
}
BENCHMARK(BM_ReviewBuild)
    ->ArgsProduct({{2000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
