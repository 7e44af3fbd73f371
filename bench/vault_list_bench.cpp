// Speeds of the vault list over 10,000 items: one load with the index pass (the read itself is an in-memory
// copy, so only the pass is measured), one search keystroke through the visible rows (goal: median under
// 2 ms), and the tag facets of the whole list.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "app/features/vault/tag_facets.h"
#include "app/features/vault/vault_list_state.h"
#include "platform/async/testing/test_clock.h"
#include "platform/log/log.h"

namespace {

using namespace kv;

constexpr int kItems = 10'000;

const char* const kWords[] = {"mail", "bank", "shop", "cloud", "game", "news", "travel", "music", "code", "photo"};
const char* const kTags[] = {"Work", "Travel", "Family", "Finance", "Games", "Shopping"};

VaultItemsWithPayloads makeVault() {
  VaultItemsWithPayloads vault;
  for (int i = 0; i < kItems; ++i) {
    VaultItem item;
    item.id = QStringLiteral("item-%1").arg(i, 5, 10, QLatin1Char('0'));
    // The units digit picks the first word and the tens digit the second, so a word pair comes
    // back every 100 items and only the number keeps titles distinct.
    item.title = QStringLiteral("%1 %2 account %3").arg(QString::fromUtf8(kWords[i % 10]),
                                                       QString::fromUtf8(kWords[(i / 10) % 10])).arg(i);
    item.encryptedPayload = QStringLiteral("sealed");
    Json payload = Json::object();
    payload["username"] = toUtf8(QStringLiteral("user%1@example.com").arg(i));
    payload["password"] = toUtf8(QStringLiteral("Pw-%1-secret").arg(i * 7919));
    payload["url"] = toUtf8(QStringLiteral("https://%1%2.example.com/login").arg(QString::fromUtf8(kWords[i % 10])).arg(i));
    payload["notes"] = "Some longer note text that a user might keep with an account.";
    Json tags = Json::array();
    tags.push_back(kTags[i % 6]);
    // Every third item gets a second tag. When i is a multiple of 9 both picks agree, as for i = 9
    // (9 % 6 = 3 and 3 % 6 = 3), so that payload lists the same tag twice.
    if (i % 3 == 0) tags.push_back(kTags[(i / 3) % 6]);
    payload["tags"] = tags;
    vault.payloads.insert(item.id, payload);
    vault.items.append(item);
  }
  return vault;
}

struct Env {
  Env() {
    // QCoreApplication keeps references to argc and argv, so they must outlive it; locals of the
    // constructor would dangle.
    static int argc = 1;
    static char name[] = "vault_list_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    log::setSink([](const QString&) {});
    vault = makeVault();
  }
  VaultListSources sources() {
    VaultListSources s;
    s.loadTemplates = [] { return QList<PasswordTemplate>(); };
    s.readItems = [this]() -> QCoro::Task<VaultItemsWithPayloads> {
      // A named copy: the stored vault must stay whole for the next load.
      VaultItemsWithPayloads copy;
      copy.items = vault.items;
      copy.payloads = vault.payloads;
      co_return copy;
    };
    s.writeItem = [](VaultItem) -> QCoro::Task<> { co_return; };
    s.encrypt = [](QString text) -> QCoro::Task<QString> { co_return text; };
    s.decryptPayload = [](VaultItem) -> QCoro::Task<Json> { co_return Json::object(); };
    s.yieldToLoop = []() -> QCoro::Task<> { co_return; };
    return s;
  }
  std::unique_ptr<QCoreApplication> app;
  VaultItemsWithPayloads vault;
  testing::TestClock clock;
};

// Built on the first call, which each benchmark makes before its timed loop, and then shared.
Env& env() {
  static Env e;
  return e;
}

void BM_LoadAndIndex(benchmark::State& st) {
  Env& e = env();
  for (auto _ : st) {
    // A fresh state per iteration makes each load start from nothing; its construction and
    // destruction are timed too.
    VaultListState state(e.sources(), e.clock);
    QCoro::waitFor(state._loadItems());
    benchmark::DoNotOptimize(state.index().searchBlob.size() + state.index().searchBytes.size());
  }
  st.SetItemsProcessed(st.iterations() * kItems);
}
BENCHMARK(BM_LoadAndIndex)->Unit(benchmark::kMillisecond);

// One keystroke: the query grows by one letter each time, as a user types.
void BM_SearchKeystroke(benchmark::State& st) {
  Env& e = env();
  VaultListState state(e.sources(), e.clock);
  QCoro::waitFor(state._loadItems());
  // One iteration runs one query and the list wraps after nine, so the time is an average over
  // short and long queries. "example.com" is in every username and url.
  const QStringList queries = {QStringLiteral("m"),     QStringLiteral("ma"),     QStringLiteral("mai"),
                               QStringLiteral("mail"),  QStringLiteral("mail "),  QStringLiteral("mail b"),
                               QStringLiteral("user1"), QStringLiteral("user12"), QStringLiteral("example.com")};
  qsizetype i = 0;
  for (auto _ : st) {
    const QList<qsizetype> rows =
        state.visibleRows(queries.at(i++ % queries.size()), {}, QStringLiteral("title_asc"));
    benchmark::DoNotOptimize(rows.size());
  }
  st.counters["items"] = static_cast<double>(state.items().size());
}
// The median is taken over the averages of five repetitions, not over single keystrokes.
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TagFacets(benchmark::State& st) {
  Env& e = env();
  VaultListState state(e.sources(), e.clock);
  QCoro::waitFor(state._loadItems());
  QStringList ids;
  for (const VaultItem& item : state.items()) ids.append(item.id);
  // Work is the first tag of items with i % 6 == 0, and its second-tag cases (i % 18 == 0) fall
  // among them, so 1,667 items carry it.
  const QSet<QString> selected = {VaultTagNames::keyOf(QStringLiteral("Work"))};
  for (auto _ : st) {
    const TagFacets facets = TagFacets::compute(ids, state.index().itemTagKeys, selected);
    benchmark::DoNotOptimize(facets.matchingIds().size());
  }
}
BENCHMARK(BM_TagFacets)->Unit(benchmark::kMillisecond);

}  // namespace
