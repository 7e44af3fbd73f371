// Speeds of the desktop shell over 10,000 items, each beside its floor measured in the same run: one search
// keystroke through filter, facets and sort against the list's own keystroke (goal: at most 1.5 times), the
// re-index (taking what the load worked out) against decrypting and parsing every payload (goal: at most 1.5
// times; a rebuild with the same list runs nothing), one layout pass of the item list and the sidebar, and the table's scroll steps and check
// passes (goal: one frame, 16 ms). The command palette's and quick access's results per keystroke (goal: median
// at most 2 ms), bare and with the overlay's rows built as the field's change builds them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QLineEdit>

#include <memory>

#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desk_overlays.h"
#include "app/features/desktop_shell/desk_sidebar.h"
#include "app/features/desktop_shell/desktop_shell_state.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/features/vault/vault_list_state.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/testing/test_clock.h"
#include "bench/bench_widgets.h"

namespace {

using namespace kv;

constexpr int kCount = 10'000;

// Indexed with % 10 in sampleVault, so the array must keep at least ten entries; kLabels likewise
// needs six for its % 6.
const char* const kNames[] = {"post", "savings", "store", "drive", "arcade", "paper", "flight", "radio", "repo",
                              "album"};
const char* const kLabels[] = {"Work", "Home", "Family", "Money", "Play", "Errands"};

QString sealed(const Json& payload) { return QString::fromUtf8(dumpJson(payload)); }

// Everything is derived from n, with no random source, so each run searches and sorts the same
// data and results can be compared.
VaultItemsWithPayloads sampleVault() {
  VaultItemsWithPayloads out;
  for (int n = 0; n < kCount; ++n) {
    const QString word = QString::fromLatin1(kNames[n % 10]);
    VaultItem item;
    item.id = QStringLiteral("desk-%1").arg(n, 5, 10, QLatin1Char('0'));
    // The second word moves on every seven items, so that title pairs vary. For n = 73 the words
    // are kNames[3] and kNames[10 % 10], giving "drive post login 73".
    item.title = QStringLiteral("%1 %2 login %3").arg(word, QString::fromLatin1(kNames[(n / 7) % 10])).arg(n);
    // Just 97 different times exist, so items 97 apart tie, and a sort by time has to deal with
    // many equal keys.
    item.updatedAt = 1'700'000'000'000LL + (n % 97) * 1000;
    Json payload = Json::object();
    payload["username"] = toUtf8(QStringLiteral("person%1@example.net").arg(n));
    payload["password"] = toUtf8(QStringLiteral("Secret-%1-phrase").arg(n * 31));
    payload["url"] = toUtf8(QStringLiteral("https://%1%2.example.net").arg(word).arg(n));
    Json tags = Json::array();
    tags.push_back(kLabels[n % 6]);
    // Every fourth item gets a second label, 2,500 in all. n = 4 has "Play" and "Home"; n = 8 has
    // index 2 both times, so "Family" stands twice in its tags and readers must cope with the
    // repeat.
    if (n % 4 == 0) tags.push_back(kLabels[(n / 4) % 6]);
    payload["tags"] = tags;
    // The stored form is the payload's text, so opening it costs a parse as the real one does.
    item.encryptedPayload = sealed(payload);
    // The parsed payload is kept next to its text: readItems hands both to the list's load, while
    // the decrypt floor works from the text.
    out.payloads.insert(item.id, payload);
    out.items.append(item);
  }
  return out;
}

// The list state as the shell's host sees it.
class BenchHost final : public VaultDesktopHost {
 public:
  explicit BenchHost(VaultListState& list) : list_(list) {}
  const QList<VaultItem>& items() const override { return list_.items(); }
  bool isLoading() const override { return false; }
  bool loadFailed() const override { return false; }
  std::uint64_t itemsRevision() const override { return std::uint64_t(list_.installedLoads()); }
  int trashCount() const override { return 0; }
  void onChanged(const QObject*, std::function<void()>) override {}
  QCoro::Task<> reload() override { co_return; }
  void retryLoad() override {}
  bool matchesSearch(const VaultItem& item, const QString& query) const override {
    return list_.matchesSearch(item, query);
  }
  QList<qsizetype> searchedRows(const QString& query) const override { return list_.searchedRows(query); }
  // Copies the index the list's load already worked out and opens no payload. This is what makes
  // BM_Reindex a measure of taking over finished results, to set against BM_DecryptParseFloor.
  QCoro::Task<DeskVaultIndex> buildIndex() override {
    DeskVaultIndex index = list_.index().desk;
    co_return index;
  }
  DeskCredentials credentialsOf(const VaultItem&, const Json&) const override { return {}; }
  // Always an empty object, so this host suits benchmarks of lists and overlays, not of an item's
  // contents.
  QCoro::Task<Json> openPayload(VaultItem) override { co_return Json::object(); }
  QCoro::Task<> copySecret(VaultItem) override { co_return; }
  QCoro::Task<> keepOnScreen(VaultItem) override { co_return; }
  QCoro::Task<> share(VaultItem) override { co_return; }
  QCoro::Task<> trashItem(VaultItem) override { co_return; }
  QCoro::Task<> trashItems(QStringList) override { co_return; }
  QStringList tagsOf(const QString& id) const override { return list_.tagsOf(id); }
  const QHash<QString, QStringList>& allItemTags() const override { return list_.index().itemTags; }
  const QHash<QString, QSet<QString>>& tagKeys() const override { return list_.index().itemTagKeys; }
  std::optional<QString> chosenIconOf(const QString&) const override { return std::nullopt; }
  bool hasPasskey(const QString&) const override { return false; }
  QString typeLabelOf(const VaultItem&) const override { return QStringLiteral("Login"); }
  QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries() override { co_return QList<VaultHealthEntry>{}; }

 private:
  // Not owned. Fixture declares the list before the host, so the list is still there when the host
  // is destroyed.
  VaultListState& list_;
};

// One loaded vault for all benchmarks in the file. The constructor waits for the load before it
// makes the host, so every benchmark starts from a filled list; the benchmarks keep their own
// shell state and widgets.
struct Fixture {
  Fixture() {
    app = bench::startWidgetApplication();
    vault = sampleVault();
    list = std::make_unique<VaultListState>(sources(), clock);
    QCoro::waitFor(list->_loadItems());
    host = std::make_unique<BenchHost>(*list);
  }
  VaultListSources sources() {
    VaultListSources s;
    s.loadTemplates = [] { return QList<PasswordTemplate>(); };
    // Gives the load a copy, so the fixture's vault stays whole whatever the list does with what
    // it receives.
    s.readItems = [this]() -> QCoro::Task<VaultItemsWithPayloads> {
      VaultItemsWithPayloads copy;
      copy.items = vault.items;
      copy.payloads = vault.payloads;
      co_return copy;
    };
    s.writeItem = [](VaultItem) -> QCoro::Task<> { co_return; };
    s.encrypt = [](QString text) -> QCoro::Task<QString> { co_return text; };
    s.decryptPayload = [](VaultItem item) -> QCoro::Task<Json> { co_return decodeVaultPayload(item.encryptedPayload); };
    // Returns at once, so where the load would give way to the event loop it carries straight on.
    s.yieldToLoop = []() -> QCoro::Task<> { co_return; };
    return s;
  }
  std::unique_ptr<QApplication> app;
  VaultItemsWithPayloads vault;
  testing::TestClock clock;
  std::unique_ptr<VaultListState> list;
  std::unique_ptr<BenchHost> host;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The first six grow as typing does, trailing space included. "person1" and "person12" occur in
// user names and not in titles, and "example.net" is in every item's user name and URL, so narrow
// and very wide searches are both in the mix.
const QStringList& keystrokes() {
  static const QStringList q = {QStringLiteral("p"),      QStringLiteral("po"),     QStringLiteral("pos"),
                                QStringLiteral("post"),   QStringLiteral("post "),  QStringLiteral("post s"),
                                QStringLiteral("person1"), QStringLiteral("person12"), QStringLiteral("example.net")};
  return q;
}

// The floor: the list's own keystroke.
void BM_SearchKeystroke(benchmark::State& st) {
  Fixture& f = fixture();
  qsizetype i = 0;
  for (auto _ : st) {
    // One iteration is one keystroke, and i wraps round the nine queries, so the reported time is
    // an average over the mix and not the cost of a single word.
    const QList<qsizetype> rows = f.list->visibleRows(keystrokes().at(i++ % keystrokes().size()), {},
                                                      QStringLiteral("title_asc"));
    benchmark::DoNotOptimize(rows.size());
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ShellKeystroke(benchmark::State& st) {
  Fixture& f = fixture();
  DeskShellState state(*f.host, {});
  qsizetype i = 0;
  for (auto _ : st) {
    state.query = keystrokes().at(i++ % keystrokes().size());
    // The same base rows feed the facet counts and the visible rows. Passing their address to
    // _visibleRows matters: TableBench::setInput calls it without them, and this benchmark is
    // about one pass over shared base rows.
    const QList<qsizetype> base = state._baseRows();
    const TagFacets facets = state._facetsOfRows(base);
    const QList<qsizetype> visible = state._visibleRows(&base);
    benchmark::DoNotOptimize(visible.size());
  }
}
BENCHMARK(BM_ShellKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor of a re-index: every payload opened and parsed once.
void BM_DecryptParseFloor(benchmark::State& st) {
  Fixture& f = fixture();
  const VaultListSources s = f.sources();
  for (auto _ : st) {
    std::size_t fields = 0;
    for (const VaultItem& item : f.list->items()) {
      Json payload = QCoro::waitFor(s.decryptPayload(item));
      // Summing the sizes gives the parse a result that is used, so it cannot be optimised away.
      // Wiping the payload is inside the timed loop and counts towards the floor.
      fields += payload.size();
      wipePayload(payload);
    }
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_DecryptParseFloor)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The re-index: the shell takes the facts and health marks the load worked out and counts its health sets.
void BM_Reindex(benchmark::State& st) {
  Fixture& f = fixture();
  // deskVaultUnlocked is a global hook shared by the whole process, so the old function is saved
  // here and put back after the loop; otherwise later benchmarks would run with this one's answer.
  const std::function<bool()> unlocked = deskVaultUnlocked;
  deskVaultUnlocked = [] { return true; };
  for (auto _ : st) {
    // A new state for each iteration, because a state that has already indexed this list starts no
    // further run. The loop below turns events until the health sets are ready, so work that
    // finishes later is timed too.
    DeskShellState state(*f.host, {});
    state._maybeReindex();
    while (!state.health().ready) QCoreApplication::processEvents();
    benchmark::DoNotOptimize(state.facts().size());
  }
  deskVaultUnlocked = unlocked;
}
BENCHMARK(BM_Reindex)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// A rebuild of the shell with the same list: no index run starts.
void BM_ReindexSameList(benchmark::State& st) {
  Fixture& f = fixture();
  DeskShellState state(*f.host, {});
  state._maybeReindex();
  QCoreApplication::processEvents();
  // Taken after the first _maybeReindex(), so that run is not counted. The extra_runs counter is
  // then the total of runs started by all iterations together, and 0 means none did.
  const int runs = state.indexRunsStarted();
  for (auto _ : st) {
    state._maybeReindex();
    benchmark::DoNotOptimize(state.indexRevision());
  }
  st.counters["extra_runs"] = double(state.indexRunsStarted() - runs);
}
BENCHMARK(BM_ReindexSameList);

void BM_LayoutPassWithList(benchmark::State& st) {
  Fixture& f = fixture();
  DeskShellState state(*f.host, {});
  const AppLocalizations& t = englishAppLocalizations();
  // Parent of the sidebar and the list, which it deletes at the end of the function. The layout,
  // the tag catalogue and the first show all happen before the timed loop.
  QWidget window;
  window.resize(1280, 800);
  auto* row = new QHBoxLayout(&window);
  auto* sidebar = new DeskSidebar(*f.host, &window);
  auto* list = new DeskItemList(*f.host, &window);
  row->addWidget(sidebar);
  row->addWidget(list);
  window.show();
  QList<QStringList> allTags;
  for (const VaultItem& item : f.list->items()) allTags.append(f.list->tagsOf(item.id));
  const DeskTags tags(VaultTagCatalog::build({}, allTags), f.host.get(), catalogueLookupOf(t));
  for (auto _ : st) {
    // Each iteration repeats the full chain: rows, facets, both widgets' inputs, then a painted
    // frame. The inputs are built anew every time, so copying them is part of the cost.
    const QList<qsizetype> base = state._baseRows();
    const TagFacets facets = state._facetsOfRows(base);
    DeskItemListInput in;
    in.title = state._viewTitle(t, tags);
    in.source = f.list->items();
    in.rows = state._visibleRows(&base);
    in.tags = tags;
    list->setInput(in);
    DeskSidebarInput side;
    side.tags = tags;
    side.facets = facets;
    sidebar->setInput(side);
    const QPixmap frame = window.grab();
    benchmark::DoNotOptimize(frame.width());
  }
  // Read once after the loop. It tells whether the number of widgets stays small or grows with the
  // 10,000 items.
  st.counters["widgets"] = double(window.findChildren<QWidget*>().size());
}
BENCHMARK(BM_LayoutPassWithList)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The palette's and quick access's keystrokes: the empty field first (every item a match), then the words.
const QStringList& overlayKeystrokes() {
  // Built once by the lambda called on the spot. It has 12 entries: the empty text, the nine
  // search words and two that start with ">". overlayKeystroke relies on the empty text being at
  // index 0.
  static const QStringList q = [] {
    QStringList out{QString()};
    out += keystrokes();
    out += {QStringLiteral(">"), QStringLiteral("> lock")};
    return out;
  }();
  return q;
}

QList<DeskCommand> benchCommands() {
  QList<DeskCommand> out;
  for (const char* id : {"new", "weak", "reused", "breached", "old", "trash", "manage_tags", "sidebar", "shortcuts",
                         "lock"}) {
    // Commands with empty actions, so the results can be built and matched without anything being
    // run. The labels differ by id, while the shortcut and the keyword are the same for all.
    out.append({QString::fromLatin1(id), QString::fromLatin1(id) + QStringLiteral(" command"),
                QStringLiteral("Ctrl K"), QStringLiteral("add"), [] {}});
  }
  return out;
}

void BM_PaletteResultsPerKeystroke(benchmark::State& st) {
  Fixture& f = fixture();
  DeskTitleOrder order;
  const QList<DeskCommand> commands = benchCommands();
  // An untimed first call with the same order object, so whatever the order keeps between calls is
  // ready before the loop. The empty text matches every item, which makes it the widest query to
  // prepare with.
  benchmark::DoNotOptimize(deskPaletteResults(*f.host, order, commands, QString()).size());
  qsizetype i = 0;
  for (auto _ : st) {
    const QList<DeskPaletteEntry> out =
        deskPaletteResults(*f.host, order, commands, overlayKeystrokes().at(i++ % overlayKeystrokes().size()));
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_PaletteResultsPerKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_QuickAccessResultsPerKeystroke(benchmark::State& st) {
  Fixture& f = fixture();
  DeskTitleOrder order;
  // Prepares the order before timing, as in the palette's benchmark; the loop then reuses that one
  // object for every query.
  benchmark::DoNotOptimize(deskQuickAccessResults(*f.host, order, QString()).size());
  qsizetype i = 0;
  for (auto _ : st) {
    const QList<qsizetype> out =
        deskQuickAccessResults(*f.host, order, overlayKeystrokes().at(i++ % overlayKeystrokes().size()));
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_QuickAccessResultsPerKeystroke)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole keystroke of the open overlay: results and the rows they show.
template <typename Overlay>
void overlayKeystroke(benchmark::State& st, const std::function<Overlay*(QWidget*, DeskTitleOrder&)>& make) {
  // Declared before the window on purpose: the overlay holds on to the order and is deleted with
  // the window, which is destroyed first.
  DeskTitleOrder order;
  QWidget window;
  window.resize(1280, 800);
  Overlay* overlay = make(&window, order);
  overlay->setGeometry(window.rect());
  window.show();
  qsizetype i = 0;
  for (auto _ : st) {
    // The index runs from 1 to 11 and skips the empty text at 0, so i = 0 sets "p", i = 10 sets ">
    // lock" and i = 11 is back at "p". Neighbours always differ, which matters because QLineEdit
    // reports a change just when the text really changes. No frame is grabbed, so painting is not
    // included.
    overlay->field()->setText(overlayKeystrokes().at(1 + i++ % (overlayKeystrokes().size() - 1)));
    benchmark::DoNotOptimize(overlay->selectedIndex());
  }
}

void BM_PaletteKeystrokeWithRows(benchmark::State& st) {
  Fixture& f = fixture();
  overlayKeystroke<DeskCommandPalette>(st, [&f](QWidget* parent, DeskTitleOrder& order) {
    return new DeskCommandPalette(*f.host, order, benchCommands(), parent);
  });
}
BENCHMARK(BM_PaletteKeystrokeWithRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_QuickAccessKeystrokeWithRows(benchmark::State& st) {
  Fixture& f = fixture();
  // Static because the overlay is given the map from outside this function's lambda; an empty map
  // that lives to the end of the process cannot go out of scope under it.
  static const QHash<QString, DeskItemFacts> facts;
  overlayKeystroke<DeskQuickAccess>(st, [&f](QWidget* parent, DeskTitleOrder& order) {
    return new DeskQuickAccess(*f.host, order, facts, parent);
  });
}
BENCHMARK(BM_QuickAccessKeystrokeWithRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// ---- table layout ----

namespace {

// Table, window and shell state for one benchmark run, over the shared fixture's list. The state
// is declared before the window, so it outlives the table. A benchmark builds its own before the
// timed loop, so scroll position and checked rows do not carry over.
struct TableBench {
  TableBench() : state(*fixture().host, {}) {
    Fixture& f = fixture();
    const AppLocalizations& t = englishAppLocalizations();
    QList<QStringList> allTags;
    for (const VaultItem& item : f.list->items()) allTags.append(f.list->tagsOf(item.id));
    // Optional because the tags can be built just after the loop above has collected each item's
    // labels, which is later than member initialisation.
    tags.emplace(VaultTagCatalog::build({}, allTags), f.host.get(), catalogueLookupOf(t));
    window.resize(1280, 800);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    table = new DeskItemTable(*f.host, &window);
    row->addWidget(table);
    window.show();
    setInput();
  }
  // Pushes the state into the table: rows are worked out afresh and the checked ids copied from
  // bulkIds. After a change to the state this must be called again, since nothing else here passes
  // it on.
  void setInput() {
    DeskItemTableInput in;
    in.source = fixture().list->items();
    in.rows = state._visibleRows();
    in.tags = tags;
    in.checkedIds = state.bulkIds;
    table->setInput(std::move(in));
  }
  DeskShellState state;
  std::optional<DeskTags> tags;
  QWidget window;
  DeskItemTable* table = nullptr;
};

// One wheel step (three rows) and the frame it paints.
void BM_TableScrollStep(benchmark::State& st) {
  TableBench b;
  QScrollBar* bar = b.table->body()->verticalScrollBar();
  const int step = 3 * b.table->rowHeight();
  int top = 0;
  for (auto _ : st) {
    // Goes back to the top when the next step would pass the end. Without that, setValue would be
    // clamped at the maximum, the bar would stop moving and later iterations would repaint an
    // unchanged view.
    top = top + step > bar->maximum() ? 0 : top + step;
    bar->setValue(top);
    const QPixmap frame = b.window.grab();
    benchmark::DoNotOptimize(frame.width());
  }
  // Put side by side, the two counters show how many row widgets serve the whole list.
  st.counters["rows"] = double(b.table->input().rows.size());
  st.counters["row_widgets"] = double(b.table->findChildren<DeskTableRow*>().size());
}
BENCHMARK(BM_TableScrollStep)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A page down: every row in view is bound to a new item.
void BM_TableScrollPage(benchmark::State& st) {
  TableBench b;
  QScrollBar* bar = b.table->body()->verticalScrollBar();
  int top = 0;
  for (auto _ : st) {
    // The page step is read from the bar on each pass, so it follows the table's real height. The
    // wrap to 0 keeps every iteration a real move.
    top = top + bar->pageStep() > bar->maximum() ? 0 : top + bar->pageStep();
    bar->setValue(top);
    const QPixmap frame = b.window.grab();
    benchmark::DoNotOptimize(frame.width());
  }
}
BENCHMARK(BM_TableScrollPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A check box click: the shell's pass over 10,000 rows (pipeline, new input, the rows in view) and its frame.
void BM_TableCheckPass(benchmark::State& st) {
  TableBench b;
  const QList<VaultItem> visible = b.state._visibleItems();
  int i = 0;
  for (auto _ : st) {
    // Clicks go round the first twenty visible rows, so i = 20 is back at row 0, and the affected
    // rows stay near the top where the grabbed frame can show them. The visible list is taken
    // once, before timing.
    b.state._toggleBulk(visible.at(i++ % 20).id, false, visible);
    b.setInput();
    const QPixmap frame = b.window.grab();
    benchmark::DoNotOptimize(frame.width());
  }
}
BENCHMARK(BM_TableCheckPass)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
