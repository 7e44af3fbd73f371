// The security view over a set health index: the breached card's three states and its scan button, the score's
// colour, the spinner before the index is ready, and the layout chosen by the view's own width.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "app/features/desktop_shell/desk_security_view.h"
#include "tests/app/desktop_shell/fake_desktop_host.h"

namespace kv::test {
namespace {

class DeskSecurityViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"a", "b", "c"}) {
      VaultItem item;
      item.id = QString::fromLatin1(id);
      item.title = item.id.toUpper();
      host.list.append(item);
    }
    view = std::make_unique<DeskSecurityView>(host);
    view->onScan = [this] { ++scans; };
    view->onShowHealth = [this](DeskHealthFilter f) { shown.append(f); };
    view->resize(1200, 800);
    view->show();
  }
  DeskHealth ready() const {
    DeskHealth h;
    h.ready = true;
    h.total = 3;
    h.weak.insert("a");
    return h;
  }
  void show(DeskHealth health, bool scanning = false, bool canScan = true) {
    view->setInput({std::move(health), scanning, canScan});
    drainEvents();
  }
  template <typename T = QWidget>
  T* part(const QString& name) const {
    return view->findChild<T*>(name);
  }
  QString textOf(const QString& name) const {
    auto* l = part<QLabel>(name);
    return l ? l->text() : QStringLiteral("<none>");
  }
  DeskButton* scanButton() const { return part<DeskButton>(QStringLiteral("desk_breach_scan")); }

  FakeDesktopHost host;
  std::unique_ptr<DeskSecurityView> view;
  int scans = 0;
  QList<DeskHealthFilter> shown;
};

TEST_F(DeskSecurityViewTest, NotReadyShowsOnlyTheSpinner) {
  show(DeskHealth{});
  EXPECT_NE(part(QStringLiteral("desk_security_loading")), nullptr);
  EXPECT_EQ(part(QStringLiteral("desk_score_card")), nullptr);
}

TEST_F(DeskSecurityViewTest, TheBreachedCardFollowsTheScan) {
  // Never scanned: a dash, "Not checked yet", Start Breach Scan.
  show(ready());
  EXPECT_EQ(textOf("desk_find_breached_value"), QStringLiteral("—"));
  EXPECT_EQ(textOf("desk_find_breached_hint"), QStringLiteral("Not checked yet"));
  ASSERT_NE(scanButton(), nullptr);
  EXPECT_EQ(scanButton()->spec().label, QStringLiteral("Start Breach Scan"));
  EXPECT_TRUE(scanButton()->spec().enabled);
  QTest::mouseClick(scanButton(), Qt::LeftButton);
  EXPECT_EQ(scans, 1);
  EXPECT_TRUE(shown.isEmpty());

  // Running: "Scanning...", no icon, not pressable; the card still opens the filter.
  show(ready(), true);
  EXPECT_EQ(scanButton()->spec().label, QStringLiteral("Scanning..."));
  EXPECT_TRUE(scanButton()->spec().icon.isEmpty());
  EXPECT_FALSE(scanButton()->spec().enabled);
  QTest::mouseClick(scanButton(), Qt::LeftButton);
  EXPECT_EQ(scans, 1);
  QTest::mouseClick(part(QStringLiteral("desk_find_breached")), Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_EQ(shown, QList<DeskHealthFilter>{DeskHealthFilter::breached});

  // Done and nothing found: 0 in the success colour, Rescan (0 Breached).
  DeskHealth clean = ready().copyWith({}, true);
  show(clean);
  EXPECT_EQ(textOf("desk_find_breached_value"), QStringLiteral("0"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("desk_find_breached_value"))->palette().color(QPalette::WindowText),
            DeskPalette::of(view.get()).successText());
  EXPECT_EQ(scanButton()->spec().label, QStringLiteral("Rescan (0 Breached)"));

  // Found: the count in the danger colour, and the item heads the fix-first list.
  show(ready().copyWith({{QStringLiteral("c"), {1, 12}}}, true));
  EXPECT_EQ(textOf("desk_find_breached_value"), QStringLiteral("1"));
  EXPECT_EQ(textOf("desk_find_breached_hint"), QStringLiteral("Found in known data breaches"));
  EXPECT_EQ(scanButton()->spec().label, QStringLiteral("Rescan (1 Breached)"));
  ASSERT_EQ(view->fixFirst().size(), 2);
  EXPECT_EQ(view->fixFirst()[0].item.id, QStringLiteral("c"));
  EXPECT_EQ(textOf("desk_fix_reason_c"), QStringLiteral("Found in a data breach"));

  // Without a bound scanner the button stays hidden.
  show(ready(), false, false);
  EXPECT_EQ(scanButton(), nullptr);
}

TEST_F(DeskSecurityViewTest, TheViewsOwnWidthChoosesTheLayout) {
  show(ready());
  view->resize(979, 800);
  drainEvents();
  EXPECT_FALSE(view->wideLayout());
  EXPECT_GT(part(QStringLiteral("desk_score_card"))->width(), 220);
  view->resize(980, 800);
  drainEvents();
  EXPECT_TRUE(view->wideLayout());
  EXPECT_EQ(part(QStringLiteral("desk_score_card"))->width(), 220);
}

}  // namespace
}  // namespace kv::test
