// The shell's trash view with 1,000 entries: from the entries' arrival to the first painted frame of the view
// (goal: 50 ms), and the most icon reads it had running at once until all 1,000 ended (goal: its bound), with the
// time those reads took.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/features/desktop_shell/desk_trash_view.h"
#include "app/services/crypto_service.h"
#include "bench/bench_await.h"
#include "bench/bench_widgets.h"
#include "platform/json/json.h"

namespace {

using namespace kv;

constexpr int kCount = 1'000;

// The trash list as the view sees it, set by hand.
class BenchEntries final : public DeskTrashEntries {
 public:
  BenchEntries() : DeskTrashEntries(AsyncValue<QList<TrashEntry>>::loading()) {}
  void publish(QList<TrashEntry> entries) { setState(AsyncValue<QList<TrashEntry>>::data(std::move(entries))); }
};

QList<TrashEntry> sampleTrash() {
  const char* const kinds[] = {"credential", "creditCard", "note", "identity"};
  QList<TrashEntry> out;
  const std::int64_t day = 86'400'000;
  for (int n = 0; n < kCount; ++n) {
    TrashEntry e;
    e.item.id = QStringLiteral("trash-%1").arg(n, 4, 10, QLatin1Char('0'));
    e.item.title = QStringLiteral("Trashed login %1").arg(n);
    e.item.categoryType = QString::fromLatin1(kinds[n % 4]);
    e.item.deleted = true;
    e.item.updatedAt = 1'700'000'000'000LL + n;
    e.item.trashedAt = 1'700'000'000'000LL - (n % 30) * day;
    // Sealed under the vault key, as stored: every read opens its payload on the key service's worker.
    const Json payload{{"title", toUtf8(e.item.title)}, {"password", "pw"}, {"icon", n % 3 == 0 ? "sym:star" : ""}};
    e.item.encryptedPayload = bench::await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload))));
    e.daysLeft = 30 - n % 30;
    e.expiresAt = *e.item.trashedAt + 30 * day;
    out.append(std::move(e));
  }
  return out;
}

void BM_TrashViewFirstPaint(benchmark::State& state) {
  auto app = bench::startWidgetApplication();
  const QByteArray key(32, '\x5a');
  CryptoService::_setDek(byteView(key));
  const QList<TrashEntry> entries = sampleTrash();
  int peak = 0;
  qint64 readsMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = std::make_shared<BenchEntries>();
    DeskTrashSources sources;
    sources.entries = source;
    QWidget window;
    window.resize(1280, 800);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new DeskTrashView(sources, &window);
    column->addWidget(view);
    window.show();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    source->publish(entries);
    // The frame as the window system would get it.
    const QPixmap frame = window.grab();
    benchmark::DoNotOptimize(frame.cacheKey());
    state.PauseTiming();
    peak = std::max(peak, view->iconReadsPeak());
    // The queued reads run out before the window goes.
    QElapsedTimer drain;
    drain.start();
    while ((view->iconReadsRunning() > 0 || view->iconReadsWaiting() > 0) && drain.elapsed() < 10'000) {
      QCoreApplication::processEvents();
      peak = std::max(peak, view->iconReadsRunning());
    }
    peak = std::max(peak, view->iconReadsPeak());
    readsMs += drain.elapsed();
    state.ResumeTiming();
  }
  state.counters["icon_reads_all_ms"] = double(readsMs) / double(state.iterations());
  state.counters["entries"] = kCount;
  state.counters["icon_reads_at_once_peak"] = peak;
  state.counters["icon_reads_bound"] = DeskTrashView::kIconReadsAtOnce;
}
BENCHMARK(BM_TrashViewFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
