// Speeds of the desktop item view: an item with 1,000 custom fields and 100 password-history entries opened
// until its payload is in and the first frame is painted, the later custom rows still to come in batches (goal:
// 100 ms), an ordinary login opened and painted with its field rows, as a newly selected row shows it, and,
// through the real shell, a click on the next row of a 10,000-item list until the pane shows that login's
// field rows (not the loading state) and the window is painted (goal for both: one frame, 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <memory>

#include <QTest>

#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/features/vault/vault_list_state.h"
#include "platform/async/testing/test_clock.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "bench/bench_widgets.h"

namespace {

using namespace kv;

// Stands in for the vault with an empty item list and fixed answers, so that an opened item costs
// the view's own work and no list or index work. The one answer with content is openPayload, which
// looks the item's id up in payloads.
class PaneHost final : public VaultDesktopHost {
 public:
  // Keyed by item id and filled by Fixture before the first show(). An id with no entry is no
  // error: openPayload then returns a default-constructed Json.
  QHash<QString, Json> payloads;
  const QList<VaultItem>& items() const override { return items_; }
  bool isLoading() const override { return false; }
  bool loadFailed() const override { return false; }
  std::uint64_t itemsRevision() const override { return 1; }
  int trashCount() const override { return 0; }
  void onChanged(const QObject*, std::function<void()>) override {}
  QCoro::Task<> reload() override { co_return; }
  void retryLoad() override {}
  bool matchesSearch(const VaultItem&, const QString&) const override { return true; }
  QList<qsizetype> searchedRows(const QString&) const override { return {}; }
  QCoro::Task<DeskVaultIndex> buildIndex() override { co_return DeskVaultIndex{}; }
  DeskCredentials credentialsOf(const VaultItem&, const Json&) const override { return {}; }
  // QHash::value returns a copy, so the stored payload is untouched and each iteration opens the
  // same content. The coroutine has nothing to wait for, which leaves decryption and parsing out
  // of the pane's time.
  QCoro::Task<Json> openPayload(VaultItem item) override { co_return payloads.value(item.id); }
  QCoro::Task<> copySecret(VaultItem) override { co_return; }
  QCoro::Task<> keepOnScreen(VaultItem) override { co_return; }
  QCoro::Task<> share(VaultItem) override { co_return; }
  QCoro::Task<> trashItem(VaultItem) override { co_return; }
  QCoro::Task<> trashItems(QStringList) override { co_return; }
  QStringList tagsOf(const QString&) const override { return {}; }
  const QHash<QString, QStringList>& allItemTags() const override { return tags_; }
  const QHash<QString, QSet<QString>>& tagKeys() const override { return keys_; }
  std::optional<QString> chosenIconOf(const QString&) const override { return std::nullopt; }
  bool hasPasskey(const QString&) const override { return false; }
  QString typeLabelOf(const VaultItem&) const override { return QStringLiteral("Login"); }
  QCoro::Task<QList<VaultHealthEntry>> collectHealthEntries() override { co_return QList<VaultHealthEntry>{}; }

 private:
  QList<VaultItem> items_;
  // Empty, but kept as members because allItemTags() and tagKeys() return references, which need
  // an object that outlives the call.
  QHash<QString, QStringList> tags_;
  QHash<QString, QSet<QString>> keys_;
};

// Carries the list's metadata and no payload text. The id is the link to the content: it must
// match a key in PaneHost::payloads.
VaultItem login(const QString& id) {
  VaultItem item;
  item.id = id;
  item.title = QStringLiteral("Login ") + id;
  item.categoryType = QStringLiteral("credential");
  item.createdAt = 1'700'000'000'000LL;
  item.updatedAt = 1'700'100'000'000LL;
  return item;
}

// Members are destroyed in reverse order, so the window goes while the application still exists,
// as Qt requires of widgets. The host goes before the window, which works because show() deletes
// its view before it returns and no view is left holding the host.
struct Fixture {
  Fixture() {
    // Has to come before the window: Qt aborts when a QWidget is built without a QApplication.
    app = bench::startWidgetApplication();
    window = std::make_unique<QWidget>();
    window->resize(700, 800);
    (new QVBoxLayout(window.get()))->setContentsMargins(0, 0, 0, 0);
    window->show();

    Json big = Json::object();
    big["username"] = "person@example.net";
    big["password"] = "Correct-Horse-Battery";
    big["url"] = "https://example.net";
    Json fields = Json::array();
    for (int n = 0; n < 1000; ++n) {
      Json f = Json::object();
      f["label"] = "Field " + std::to_string(n);
      f["value"] = "value number " + std::to_string(n);
      // Every fifth field is obscured, n = 0, 5, ... 995, which makes 200 of the 1,000, so both
      // kinds of row are part of the measured work.
      f["isObscured"] = n % 5 == 0;
      fields.push_back(f);
    }
    big["customFields"] = fields;
    Json history = Json::array();
    for (int n = 0; n < 100; ++n) {
      Json h = Json::object();
      h["password"] = "Older-password-" + std::to_string(n);
      // Entries lie one day apart, in milliseconds, oldest first: n = 0 gives 1'700'086'400'000, a
      // day after the item's createdAt, and n = 99 a hundred days after it.
      h["changedAt"] = 1'700'000'000'000LL + std::int64_t(n + 1) * 86'400'000LL;
      history.push_back(h);
    }
    big["passwordHistory"] = history;
    // The hash stores a copy, so the fields and the history have to be in the object before this
    // line; later changes to big would not reach the host.
    host.payloads.insert(QStringLiteral("big"), big);

    Json plain = Json::object();
    plain["username"] = "bob@example.org";
    plain["password"] = "pass-phrase-42";
    plain["url"] = "https://example.org/login";
    host.payloads.insert(QStringLiteral("plain"), plain);
  }
  // Shows the item in the pane until its payload is in and a frame is painted.
  void show(const QString& id) {
    // A new view for each call, so nothing loaded for an earlier item is reused. The loop below
    // must turn events until loaded() holds, since the payload arrives through a coroutine and not
    // from the constructor.
    auto* view = new DeskItemView(host, login(id), std::nullopt, {}, std::nullopt, {}, {}, window.get());
    window->layout()->addWidget(view);
    while (!view->loaded()) QCoreApplication::processEvents();
    // grab() lays out and paints the window and its children synchronously, so the frame is
    // complete when it returns and does not depend on when the window system sends a paint event.
    const QPixmap frame = window->grab();
    benchmark::DoNotOptimize(frame.width());
    // Leaves the window empty for the next call; otherwise the views would pile up in the layout
    // and every later frame would paint them all. The deletion runs inside the timed loop, so its
    // cost is part of the result.
    delete view;
  }
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QWidget> window;
  PaneHost host;
};

// Built on the first call and shared by both pane benchmarks and all their repetitions. The
// callers fetch it before their timed loop, so building the payloads is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenItemWith1000FieldsAnd100History(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.show(QStringLiteral("big"));
}
BENCHMARK(BM_OpenItemWith1000FieldsAnd100History)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The same path as the big item, but the payload has just a user name, a password and a URL, so no
// custom or history rows are built.
void BM_ShowNextLogin(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.show(QStringLiteral("plain"));
}
BENCHMARK(BM_ShowNextLogin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- the next row through the real shell ----

constexpr int kListCount = 10'000;

// The list state as the shell's host sees it; a payload opens as the list opens it.
class ListHost final : public VaultDesktopHost {
 public:
  // Keeps a reference to the list but its own copy of the sources, whose readItems still points at
  // the fixture that made them.
  explicit ListHost(VaultListState& list, VaultListSources sources) : list_(list), sources_(std::move(sources)) {}
  const QList<VaultItem>& items() const override { return list_.items(); }
  bool isLoading() const override { return false; }
  bool loadFailed() const override { return false; }
  // Follows the list's load count, so a reader that compares revisions sees a new one after a
  // load. The fixture loads once, before the shell exists, so it stays put during the clicks.
  std::uint64_t itemsRevision() const override { return std::uint64_t(list_.installedLoads()); }
  int trashCount() const override { return 0; }
  void onChanged(const QObject*, std::function<void()>) override {}
  QCoro::Task<> reload() override { co_return; }
  void retryLoad() override {}
  bool matchesSearch(const VaultItem& item, const QString& query) const override {
    return list_.matchesSearch(item, query);
  }
  QList<qsizetype> searchedRows(const QString& query) const override { return list_.searchedRows(query); }
  QCoro::Task<DeskVaultIndex> buildIndex() override { co_return DeskVaultIndex{}; }
  DeskCredentials credentialsOf(const VaultItem&, const Json&) const override { return {}; }
  // Unlike PaneHost, this parses the item's stored text on every open, so a click pays for the
  // decoding. The item is taken by value and so lives in the coroutine's frame across the
  // co_await.
  QCoro::Task<Json> openPayload(VaultItem item) override { co_return co_await sources_.decryptPayload(item); }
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
  VaultListState& list_;
  VaultListSources sources_;
};

// Builds in dependency order: vault data, list, host, shell. Destruction runs the other way, so
// the window and the shell in it go before the scope, host and list they refer to.
struct ShellFixture {
  ShellFixture() {
    app = bench::startWidgetApplication();
    // Set before the list and the shell are built, so that anything they read through the facade
    // already meets this store.
    SecureStorageFacade::setBackend(std::make_shared<MemorySecureKeyValueStore>());
    for (int n = 0; n < kListCount; ++n) {
      VaultItem item;
      // Padded to five digits, so n = 2 becomes row-00002. The benchmark's ids depend on this
      // form, and the padded titles sort as text in the same order as by number.
      item.id = QStringLiteral("row-%1").arg(n, 5, 10, QLatin1Char('0'));
      item.title = QStringLiteral("Login %1").arg(n, 5, 10, QLatin1Char('0'));
      item.categoryType = QStringLiteral("credential");
      item.createdAt = 1'700'000'000'000LL;
      item.updatedAt = 1'700'000'000'000LL + n;
      Json payload = Json::object();
      payload["username"] = toUtf8(QStringLiteral("person%1@example.net").arg(n));
      payload["password"] = toUtf8(QStringLiteral("Secret-%1-phrase").arg(n * 31));
      payload["url"] = toUtf8(QStringLiteral("https://site%1.example.net").arg(n));
      // The field holds plain JSON text, which decryptPayload below hands to decodeVaultPayload.
      // Opening a row therefore costs a parse but no cipher work.
      item.encryptedPayload = QString::fromUtf8(dumpJson(payload));
      vault.payloads.insert(item.id, payload);
      vault.items.append(item);
    }
    list = std::make_unique<VaultListState>(sources(), clock);
    // Blocks until the load has finished, because the host and the shell built next read the
    // list's items straight away.
    QCoro::waitFor(list->_loadItems());
    host = std::make_unique<ListHost>(*list, sources());
    window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // The window is the parent and deletes the shell; the member is a plain pointer for access and
    // must not be deleted.
    shell = new DesktopShell(*host, scope, window.get());
    column->addWidget(shell);
    window->show();
    // Lets work queued by building and showing the shell run before the first click. The count is
    // fixed, so start-up cannot hang here.
    for (int n = 0; n < 20; ++n) QCoreApplication::processEvents();
  }
  // Called twice, for the list and for the host. The readItems lambda captures this, so the
  // fixture must stay at its address, which the static in shellFixture() ensures.
  VaultListSources sources() {
    VaultListSources s;
    s.loadTemplates = [] { return QList<PasswordTemplate>(); };
    s.readItems = [this]() -> QCoro::Task<VaultItemsWithPayloads> {
      VaultItemsWithPayloads copy;
      copy.items = vault.items;
      copy.payloads = vault.payloads;
      co_return copy;
    };
    s.writeItem = [](VaultItem) -> QCoro::Task<> { co_return; };
    s.encrypt = [](QString text) -> QCoro::Task<QString> { co_return text; };
    s.decryptPayload = [](VaultItem item) -> QCoro::Task<Json> { co_return decodeVaultPayload(item.encryptedPayload); };
    s.yieldToLoop = []() -> QCoro::Task<> { co_return; };
    return s;
  }
  // The shown view of the row, once its field rows are there.
  bool shows(const QString& id) const {
    DeskDetailPane* pane = shell->detailPane();
    DeskItemView* view = pane ? pane->view() : nullptr;
    // Right after a click the pane may still hold the previous row's view, which the id test
    // rejects. The user name widget is tested as well as loaded(), so the wait ends with the field
    // rows present.
    return view && view->item().id == id && view->loaded() &&
           view->findChild<QWidget*>(QStringLiteral("desk_field_username")) != nullptr;
  }
  // Presses and releases on the row, then runs the loop until the pane shows it and paints the window.
  void clickRow(const QString& id) {
    // A scroll area receives mouse events on its viewport, so the events go there. The row has to
    // be in view for its centre to be a point that can be clicked.
    QWidget* viewport = shell->itemList()->view()->viewport();
    const QPoint at = shell->itemList()->rowRect(id).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    while (!shows(id)) QCoreApplication::processEvents();
    const QPixmap frame = window->grab();
    benchmark::DoNotOptimize(frame.width());
  }
  std::unique_ptr<QApplication> app;
  VaultItemsWithPayloads vault;
  testing::TestClock clock;
  std::unique_ptr<VaultListState> list;
  std::unique_ptr<ListHost> host;
  ProviderScope scope;
  std::unique_ptr<QWidget> window;
  DesktopShell* shell = nullptr;
};

ShellFixture& shellFixture() {
  static ShellFixture f;
  return f;
}

// The next row of the list, alternating between two neighbours near the top so both stay in view.
void BM_SelectNextRowOf10000(benchmark::State& st) {
  ShellFixture& f = shellFixture();
  const QString first = QStringLiteral("row-00002"), second = QStringLiteral("row-00003");
  // Opens the first row before timing starts, so that the first timed click is a change from one
  // login to another and not the opening of an empty pane.
  f.clickRow(first);
  bool onFirst = true;
  for (auto _ : st) {
    // Each click must aim at the row not shown: for the row already open, shows() would be true at
    // once and the wait would measure nothing. The order is row 3, row 2, row 3 and so on.
    f.clickRow(onFirst ? second : first);
    onFirst = !onFirst;
  }
}
BENCHMARK(BM_SelectNextRowOf10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
