// Speeds of the desktop item view: an item with 1,000 custom fields and 100 password-history entries opened
// until its payload is in and the first frame is painted, the later custom rows still to come in batches (goal:
// 100 ms), and an ordinary login opened and painted with its field rows, as a newly selected row shows it (goal:
// one frame, 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <memory>

#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/vault/vault_desktop_host.h"
#include "bench/bench_widgets.h"

namespace {

using namespace kv;

class PaneHost final : public VaultDesktopHost {
 public:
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
  QHash<QString, QStringList> tags_;
  QHash<QString, QSet<QString>> keys_;
};

VaultItem login(const QString& id) {
  VaultItem item;
  item.id = id;
  item.title = QStringLiteral("Login ") + id;
  item.categoryType = QStringLiteral("credential");
  item.createdAt = 1'700'000'000'000LL;
  item.updatedAt = 1'700'100'000'000LL;
  return item;
}

struct Fixture {
  Fixture() {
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
      f["isObscured"] = n % 5 == 0;
      fields.push_back(f);
    }
    big["customFields"] = fields;
    Json history = Json::array();
    for (int n = 0; n < 100; ++n) {
      Json h = Json::object();
      h["password"] = "Older-password-" + std::to_string(n);
      h["changedAt"] = 1'700'000'000'000LL + std::int64_t(n + 1) * 86'400'000LL;
      history.push_back(h);
    }
    big["passwordHistory"] = history;
    host.payloads.insert(QStringLiteral("big"), big);

    Json plain = Json::object();
    plain["username"] = "bob@example.org";
    plain["password"] = "pass-phrase-42";
    plain["url"] = "https://example.org/login";
    host.payloads.insert(QStringLiteral("plain"), plain);
  }
  // Shows the item in the pane until its payload is in and a frame is painted.
  void show(const QString& id) {
    auto* view = new DeskItemView(host, login(id), std::nullopt, {}, std::nullopt, {}, {}, window.get());
    window->layout()->addWidget(view);
    while (!view->loaded()) QCoreApplication::processEvents();
    const QPixmap frame = window->grab();
    benchmark::DoNotOptimize(frame.width());
    delete view;
  }
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QWidget> window;
  PaneHost host;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenItemWith1000FieldsAnd100History(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.show(QStringLiteral("big"));
}
BENCHMARK(BM_OpenItemWith1000FieldsAnd100History)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ShowNextLogin(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.show(QStringLiteral("plain"));
}
BENCHMARK(BM_ShowNextLogin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
