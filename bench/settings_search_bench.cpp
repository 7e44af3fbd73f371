// The wide settings search per keystroke, side by side in one run: a key typed into the search field of the
// real layout, with the column filtered, the page moved when the selected pane stops matching, the layout settled
// and the column painted, against the bare matching of the words over every pane's catalogue terms. A keystroke
// stays within one frame of 16 ms (the counter frame_share is its part of a frame).
#include <benchmark/benchmark.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

#include "app/features/settings/settings_desktop_layout.h"
#include "app/l10n/app_localizations.h"
#include "bench/bench_widgets.h"
#include "platform/ui/reduce_motion.h"

namespace {

using namespace kv;

constexpr double kFrameSeconds = 0.016;

// Pane bodies of the size of the real ones: one labelled row per search term.
QWidget* body(SettingsPane pane, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  for (const QString& term : deskPaneTerms(englishAppLocalizations(), pane)) {
    auto* row = new QLabel(term, box);
    row->setMinimumHeight(52);
    column->addWidget(row);
  }
  return box;
}

struct Env {
  Env() {
    app = bench::startWidgetApplication();
    layout = std::make_unique<SettingsDesktopLayout>(allSettingsPanes(), body, SettingsPane::appearance, nullptr);
    layout->resize(1280, 800);
    layout->show();
    layout->activateWindow();
    QCoreApplication::processEvents();
    // The field takes the keys as a user's click leaves it: with the keyboard focus.
    QApplication::setActiveWindow(layout.get());
    QTest::mouseClick(layout->searchField(), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  std::unique_ptr<QApplication> app;
  ui::ScopedReduceMotion still{true};
  std::unique_ptr<SettingsDesktopLayout> layout;
};

Env& env() {
  static Env* instance = new Env();
  return *instance;
}

// A press and a release, as the window system delivers them.
void key(QWidget* to, Qt::Key code, const QString& text) {
  if (text.isEmpty()) {
    QTest::keyClick(to, code);
  } else {
    QTest::keyClick(to, text.at(0).toLatin1());
  }
}

// "lock" typed and taken back letter by letter: every keystroke lists another set of panes.
const QString kWord = QStringLiteral("lock");

void BM_SettingsSearchKeystroke(benchmark::State& state) {
  SettingsDesktopLayout& layout = *env().layout;
  QLineEdit* field = layout.searchField();
  QWidget* column = layout.findChild<QWidget*>(QStringLiteral("settings_desk_nav"));
  // Each run starts from an empty field, whatever the run before left in it.
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  // The keys reach the search: the whole word narrows the column.
  for (const QChar letter : kWord) key(field, Qt::Key_A, QString(letter));
  const bool narrowed = layout.listedPanes().size() < layout.panes().size();
  for (qsizetype i = 0; i < kWord.size(); ++i) key(field, Qt::Key_Backspace, QString());
  if (!narrowed || !field->text().isEmpty()) {
    state.SkipWithError("the typed keys did not reach the search field");
    return;
  }
  int step = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int at = step % (2 * int(kWord.size()));
    if (at < kWord.size()) {
      key(field, Qt::Key_A, kWord.mid(at, 1));
    } else {
      key(field, Qt::Key_Backspace, QString());
    }
    ++step;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPixmap frame = column->grab();
    benchmark::DoNotOptimize(frame.width());
  }
  const double perKey =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(state.iterations());
  state.counters["frame_share"] = perKey / kFrameSeconds;
}
BENCHMARK(BM_SettingsSearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_SettingsSearchMatchOnly(benchmark::State& state) {
  const AppLocalizations& l10n = englishAppLocalizations();
  int step = 0;
  for (auto _ : state) {
    const int at = step % int(kWord.size());
    benchmark::DoNotOptimize(deskMatchingPanes(l10n, allSettingsPanes(), kWord.left(at + 1)));
    ++step;
  }
}
BENCHMARK(BM_SettingsSearchMatchOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
