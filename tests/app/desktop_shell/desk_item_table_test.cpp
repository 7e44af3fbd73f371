// The table layout's parts over a host the test fills: the tag cell's two forms and its separators, the header
// check box and sort arrow, the cells of items without facts, and the rows driven by real mouse input; only
// the rows in view exist as widgets however long the list.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/models/catalogue_lookup.h"
#include "tests/app/desktop_shell/fake_desktop_host.h"
#include "tests/support/text_order.h"

namespace kv::test {
namespace {

// The key comes from VaultTagNames::keyOf, and the label fills both of the next two fields, so
// these tags never carry differing spellings of one name.
DeskTag tag(const QString& label, std::uint32_t color = 0xFF3366CC) {
  return DeskTag{VaultTagNames::keyOf(label), label, label, color};
}

// Order is kept and duplicates are not dropped: the compact form is expected to name the first
// label given here.
QList<DeskTag> tagsNamed(const QStringList& labels) {
  QList<DeskTag> out;
  for (const QString& label : labels) out.append(tag(label));
  return out;
}

TEST(DeskTableTagCellTest, ChipsWhenTheyFitElseDotsTheFirstNameAndTheCountOfTheOthers) {
  struct Case {
    QStringList labels;
    int width;
    bool compact;
    int dots;       // compact form only
    QString more;   // compact form only; empty: no count
  };
  // Five tags are expected to draw four dots, yet the count leaves out only the tag that is named:
  // 5 - 1 gives "+4". Two tags give two dots and "+1".
  const QList<Case> cases = {
      {{"Work", "Home"}, 400, false, 0, {}},
      {{"Work", "Home"}, 60, true, 2, "+1"},
      // One tag that does not fit: one dot and the cut name, no count.
      {{"A rather long tag name"}, 50, true, 1, {}},
      {{"One", "Two", "Three", "Four", "Five"}, 90, true, 4, "+4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels.join(',').toStdString() + " at " + std::to_string(c.width));
    DeskTableTagCell cell(tagsNamed(c.labels));
    // The width is set before the cell is shown, and the pending events run before anything is
    // read, because the choice of form depends on the width.
    cell.resize(c.width, 24);
    cell.show();
    QCoreApplication::processEvents();
    const QList<DeskTag> tags = tagsNamed(c.labels);
    // This is the rule behind the choice: compact only when the full form is wider than the cell.
    // A cell of exactly the full width keeps its chips.
    EXPECT_EQ(cell.compactForm(), DeskTableTagCell::fullWidth(tags, &cell) > c.width);
    // An assertion and not an expectation, since the checks below look for widgets that belong to
    // one form only.
    ASSERT_EQ(cell.compactForm(), c.compact);
    if (!c.compact) {
      EXPECT_NE(cell.findChild<QWidget*>(QStringLiteral("desk_ttags_full")), nullptr);
      EXPECT_EQ(cell.findChildren<QWidget*>(QRegularExpression("^desk_tag_chip_")).size(), c.labels.size());
      continue;
    }
    QWidget* form = cell.findChild<QWidget*>(QStringLiteral("desk_ttags_compact"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChildren<QWidget*>(QStringLiteral("desk_ttags_dot")).size(), c.dots);
    auto* first = form->findChild<QLabel*>(QStringLiteral("desk_ttags_first"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), c.labels.first());
    auto* more = form->findChild<QLabel*>(QStringLiteral("desk_ttags_more"));
    // A missing count label reads as a null string, which Qt compares equal to the empty string in
    // the case table.
    EXPECT_EQ(more ? more->text() : QString(), c.more);
    // The tooltip and the accessible label name every tag.
    EXPECT_EQ(form->toolTip(), c.labels.join(QStringLiteral(", ")));
    EXPECT_EQ(form->accessibleName(), form->toolTip());
  }
  // The full form's measure is the labels plus what each chip adds: a wider cell never clips a chip.
  DeskTableTagCell fits(tagsNamed({"Work", "Home"}));
  // Rounded up to a whole pixel: a measure of 100.4 needs a cell of 101, while cutting it to 100
  // would leave the cell narrower than the measure and turn it compact.
  const int needed = int(std::ceil(DeskTableTagCell::fullWidth(tagsNamed({"Work", "Home"}), &fits)));
  fits.resize(needed, 24);
  fits.show();
  QCoreApplication::processEvents();
  ASSERT_FALSE(fits.compactForm());
  const QList<QWidget*> chips = fits.findChildren<QWidget*>(QRegularExpression("^desk_tag_chip_"));
  ASSERT_EQ(chips.size(), 2);
  for (QWidget* chip : chips) EXPECT_GE(chip->width(), chip->sizeHint().width());
  // Without tags nothing is drawn.
  DeskTableTagCell none({});
  EXPECT_TRUE(none.findChildren<QWidget*>().isEmpty());
}

TEST(DeskTableTagCellTest, TheTooltipSeparatorFollowsTheLanguage) {
  const std::pair<const char*, QString> cases[] = {
      {"ar", QStringLiteral("، ")}, {"ur", QStringLiteral("، ")}, {"ja", QStringLiteral("、")},
      {"zh", QStringLiteral("、")}, {"en", QStringLiteral(", ")}, {"de", QStringLiteral(", ")},
  };
  for (const auto& [code, separator] : cases) EXPECT_EQ(DeskTableTagCell::separatorFor(QString::fromLatin1(code)), separator) << code;
  // The locale is one instance shared by the whole process. It is set before the cell is built and
  // put back to English before the first assertion, because a failing ASSERT returns at once and
  // would leave later tests running in Chinese.
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("zh"), {}, {}});
  DeskTableTagCell cell(tagsNamed({"Work", "Home", "Play"}));
  // 40 pixels are too few for three chips, and the tooltip checked below sits on the compact form.
  cell.resize(40, 24);
  cell.show();
  QCoreApplication::processEvents();
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
  QWidget* form = cell.findChild<QWidget*>(QStringLiteral("desk_ttags_compact"));
  ASSERT_NE(form, nullptr);
  // The separator is still the Chinese one although the locale is English again by now: the
  // tooltip keeps the text it was given while the cell was laid out.
  EXPECT_EQ(form->toolTip(), QStringLiteral("Work、Home、Play"));
}

// Builds a shown table over three items that cover the two-factor cases: "a" has facts but neither
// code nor passkey, "b" a passkey and no facts, "c" both a code and a passkey. The table's
// callbacks only record what they were told, so a test compares these records after its clicks and
// passes new input itself when it wants the table to change.
class DeskItemTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.list = {makeItem("a", "Alpha", 1'700'000'000'000), makeItem("b", "Beta", 0), makeItem("c", "Gamma", 5)};
    host.passkeys = {"b", "c"};
    table = std::make_unique<DeskItemTable>(host);
    table->resize(900, 400);
    table->show();
    table->onToggleCheck = [this](const QString& id, bool shift) { checks.append({id, shift}); };
    table->onSelect = [this](const QString& id) { selected.append(id); };
    table->onSort = [this](DeskSortKey key) { sorts.append(key); };
    table->onToggleAll = [this] { ++toggleAlls; };
  }
  // Rows are positions in the source list, here all of them in order. The host's list is read at
  // the time of the call, so a test that refills it must do so first. "b" gets no facts on
  // purpose, and checked ids are passed on even when no row has them.
  DeskItemTableInput input(QSet<QString> checked = {}) const {
    DeskItemTableInput in;
    in.source = host.list;
    for (qsizetype i = 0; i < host.list.size(); ++i) in.rows.append(i);
    in.facts.insert("a", DeskItemFacts{QStringLiteral("alice"), QString(), false, 3});
    in.facts.insert("c", DeskItemFacts{QString(), QString(), true, 0});
    in.checkedIds = std::move(checked);
    return in;
  }
  // Events run after the input is set, so that rows exist and have their geometry before a test
  // looks them up or clicks them.
  void set(DeskItemTableInput in) {
    table->setInput(std::move(in));
    QCoreApplication::processEvents();
  }

  // Declared before the table, so it is destroyed after the table that was built over it.
  FakeDesktopHost host;
  std::unique_ptr<DeskItemTable> table;
  QList<std::pair<QString, bool>> checks;
  QStringList selected;
  QList<DeskSortKey> sorts;
  int toggleAlls = 0;
};

TEST_F(DeskItemTableTest, TheHeaderCheckBoxIsClearMixedOrCheckedByTheVisibleRowsOnly) {
  struct Case {
    QSet<QString> checked;
    // Three states in one optional: false is clear, true is checked and no value is mixed. One
    // checked row out of three gives no value.
    std::optional<bool> value;
    const char* label;
  };
  const QList<Case> cases = {
      {{}, false, "Select All"},
      {{"a"}, std::nullopt, "Select All"},
      {{"a", "b", "c"}, true, "Deselect All"},
      // A checked id that is not among the rows does not count.
      {{"gone"}, false, "Select All"},
  };
  for (const Case& c : cases) {
    set(input(c.checked));
    EXPECT_EQ(table->checkAll()->value(), c.value);
    EXPECT_EQ(table->checkAll()->accessibleName(), QString::fromLatin1(c.label));
  }
  QTest::mouseClick(table->checkAll(), Qt::LeftButton);
  // Exactly one call also shows that the four inputs set above, which changed the box's state, did
  // not report a toggle themselves.
  EXPECT_EQ(toggleAlls, 1);
  // No rows: the header still shows, unchecked, and the body says so.
  DeskItemTableInput empty = input({"a"});
  // Only the rows go: the source still holds "a" and its id is still checked. The header must
  // therefore judge by the rows, and must not take "no row is unchecked" for "all are checked".
  empty.rows.clear();
  set(std::move(empty));
  EXPECT_EQ(table->checkAll()->value(), std::optional<bool>(false));
  auto* text = table->findChild<QLabel*>(QStringLiteral("desk_table_empty"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ(text->text(), QStringLiteral("No items in this view"));
}

// Cells are addressed by column number: 1 is the user name, 4 two-factor and 5 the time of the
// last change.
TEST_F(DeskItemTableTest, CellsShowDashesWithoutFactsAndTwoFactorPrefersTheCode) {
  set(input());
  DeskTableRow* a = table->rowOf("a");
  DeskTableRow* b = table->rowOf("b");
  DeskTableRow* c = table->rowOf("c");
  ASSERT_TRUE(a && b && c);
  // A user's own text is set apart from the row around it.
  EXPECT_EQ(a->cellLabel(1)->text(), setApart(QStringLiteral("alice")));
  // "a" has facts that say no code, and it is not among the host's passkeys, so neither word
  // applies.
  EXPECT_EQ(a->cellLabel(4)->text(), QStringLiteral("—"));
  EXPECT_NE(a->findChild<QWidget*>(QStringLiteral("desk_tstrength_bar")), nullptr);
  // No facts: empty user name, "—" as strength and, with a passkey, "Passkey".
  EXPECT_EQ(b->cellLabel(1)->text(), QString());
  EXPECT_EQ(b->findChild<QWidget*>(QStringLiteral("desk_tstrength_bar")), nullptr);
  EXPECT_EQ(b->findChild<QLabel*>(QStringLiteral("desk_tstrength_none"))->text(), QStringLiteral("—"));
  EXPECT_EQ(b->cellLabel(4)->text(), QStringLiteral("Passkey"));
  // "b" was made with a change time of 0, which counts as no date. For "a", with a real time, the
  // test only asks for some text other than the dash and leaves the date's format open.
  EXPECT_EQ(b->cellLabel(5)->text(), QStringLiteral("—"));
  // A code and a passkey: "On".
  EXPECT_EQ(c->cellLabel(4)->text(), QStringLiteral("On"));
  EXPECT_FALSE(a->cellLabel(5)->text().isEmpty());
  EXPECT_NE(a->cellLabel(5)->text(), QStringLiteral("—"));
  EXPECT_EQ(a->checkBox()->accessibleName(), QStringLiteral("Select ") + setApart(QStringLiteral("Alpha")));
}

TEST_F(DeskItemTableTest, OnlyTheCurrentSortColumnShowsItsArrowAndTagsAndTwoFactorIgnoreClicks) {
  DeskItemTableInput in = input();
  in.sortKey = DeskSortKey::strength;
  set(std::move(in));
  for (const char* key : {"name", "username", "strength", "changed"}) {
    auto* cell = table->findChild<QAbstractButton*>(QStringLiteral("desk_th_") + QString::fromLatin1(key));
    ASSERT_NE(cell, nullptr) << key;
    // No new input is set between the clicks, so strength stays the sort column throughout, and a
    // click on the current column must be reported like the others.
    QTest::mouseClick(cell, Qt::LeftButton);
  }
  EXPECT_EQ(sorts, (QList<DeskSortKey>{DeskSortKey::name, DeskSortKey::username, DeskSortKey::strength,
                                       DeskSortKey::changed}));
  const QList<QLabel*> plain = table->findChildren<QLabel*>(QStringLiteral("desk_th_plain"));
  ASSERT_EQ(plain.size(), 2);
  EXPECT_EQ(plain.at(0)->text(), QStringLiteral("Tags"));
  EXPECT_EQ(plain.at(1)->text(), QStringLiteral("2FA"));
  for (QLabel* label : plain) {
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_NE(label->cursor().shape(), Qt::PointingHandCursor);
  }
  // Still the four from the sortable headers: the clicks on the two plain labels added nothing.
  EXPECT_EQ(sorts.size(), 4);
}

TEST_F(DeskItemTableTest, ACheckBoxClickTellsWhetherShiftWasHeldAndARowClickSelects) {
  set(input({"a"}));
  DeskTableRow* a = table->rowOf("a");
  DeskTableRow* b = table->rowOf("b");
  ASSERT_TRUE(a && b);
  // Checked and open rows look the same.
  EXPECT_TRUE(a->checked());
  QTest::mouseClick(b->checkBox(), Qt::LeftButton);
  QTest::mouseClick(a->checkBox(), Qt::LeftButton, Qt::ShiftModifier);
  // The callback carries the id and the Shift state, not a new check state: "a" was already
  // checked, and its true stands for Shift.
  EXPECT_EQ(checks, (QList<std::pair<QString, bool>>{{"b", false}, {"a", true}}));
  // The point is relative to the cells widget, 40 pixels in and at half height, so the click lands
  // on the row's content and not on its check box.
  QTest::mouseClick(b->cells(), Qt::LeftButton, {}, QPoint(40, b->height() / 2));
  EXPECT_EQ(selected, QStringList{"b"});
  // The row click selected "b" without toggling it.
  EXPECT_TRUE(checks.size() == 2);
}

TEST_F(DeskItemTableTest, HeaderAndRowColumnsLineUpSideBySideAndTheFixedOnesKeepTheirWidth) {
  for (const int width : {760, 1058, 1400}) {
    SCOPED_TRACE(width);
    table->resize(width, 400);
    set(input());
    DeskTableRow* row = table->rowOf("a");
    ASSERT_NE(row, nullptr);
    // Direct children only: a cell's own labels and bars would otherwise be counted as columns.
    const QList<QWidget*> cells = row->cells()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QList<QWidget*> heads;
    for (QWidget* w : table->findChild<QWidget*>(QStringLiteral("desk_table_header"))->findChildren<QWidget*>()) {
      // The search in the header goes through all levels, so the name prefix picks out the column
      // heads, sortable and plain alike.
      if (w->objectName().startsWith(QStringLiteral("desk_th_"))) heads.append(w);
    }
    ASSERT_EQ(cells.size(), 6);
    ASSERT_EQ(heads.size(), 6);
    QList<QRect> rowRects, headRects;
    for (QWidget* c : cells) rowRects.append(c->geometry());
    for (QWidget* h : heads) headRects.append(h->geometry());
    // Child order need not be the order on screen. Sorting both lists by x makes index i the same
    // column in each.
    std::sort(rowRects.begin(), rowRects.end(), [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    std::sort(headRects.begin(), headRects.end(), [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    const int fixed[] = {96, 120, 140};
    for (int i = 0; i < 6; ++i) {
      // Each x is relative to the widget's own parent, so header and row are compared by their
      // offsets within the two strips.
      EXPECT_EQ(rowRects.at(i).x(), headRects.at(i).x()) << i;
      EXPECT_EQ(rowRects.at(i).width(), headRects.at(i).width()) << i;
      if (i > 0) {
        EXPECT_EQ(rowRects.at(i).x(), rowRects.at(i - 1).x() + rowRects.at(i - 1).width()) << i;
      }
      if (i >= 3) {
        EXPECT_EQ(rowRects.at(i).width(), fixed[i - 3]) << i;
      }
    }
    // The last column ends at the row's end: nothing is pushed out of view.
    EXPECT_EQ(rowRects.last().right(), row->cells()->width() - 1);
    // Name, user name and tags share the rest 30 : 26 : 16.
    const int flexible = rowRects.at(0).width() + rowRects.at(1).width() + rowRects.at(2).width();
    // The shares add up to 72: of 720 flexible pixels the name gets 300, the user name 260 and the
    // tags 160. The tolerance of 2 leaves room for rounding to whole pixels.
    EXPECT_NEAR(rowRects.at(0).width(), flexible * 30 / 72.0, 2);
    EXPECT_NEAR(rowRects.at(2).width(), flexible * 16 / 72.0, 2);
  }
}

TEST_F(DeskItemTableTest, TenThousandRowsKeepOnlyTheRowsInViewAsWidgetsAndScrollingRebindsThem) {
  host.list.clear();
  for (int i = 0; i < 10'000; ++i) {
    // Ids are padded to five digits, so 7 becomes id00007 and the last row is id09999.
    host.list.append(makeItem(QStringLiteral("id%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("Item %1").arg(i)));
  }
  set(input({"id09999"}));
  // 400 is the table height from SetUp. The 2 allows for rows cut off at the top and bottom: at a
  // row height of 40 this gives 12, and the checks accept 13 widgets.
  const int perView = 400 / table->rowHeight() + 2;
  EXPECT_LE(table->findChildren<DeskTableRow*>().size(), perView + 1);
  EXPECT_NE(table->rowOf("id00000"), nullptr);
  // A row outside the view has no widget, so rowOf gives null for it even though its id is in the
  // input.
  EXPECT_EQ(table->rowOf("id09999"), nullptr);
  table->scrollToRow(9'999);
  QCoreApplication::processEvents();
  DeskTableRow* last = table->rowOf("id09999");
  ASSERT_NE(last, nullptr);
  // This row had no widget when the input was set, so its check state must be applied when a
  // widget is bound to it.
  EXPECT_TRUE(last->checked());
  EXPECT_TRUE(last->isVisible());
  EXPECT_EQ(table->rowOf("id00000"), nullptr);
  EXPECT_LE(table->findChildren<DeskTableRow*>().size(), perView + 1);
  // The last row sits fully inside the view.
  EXPECT_LE(last->geometry().bottom(), table->body()->viewport()->height());
  QTest::mouseClick(last->checkBox(), Qt::LeftButton);
  // The click must report the item the widget shows now, not one it was bound to before scrolling.
  EXPECT_EQ(checks.last().first, QStringLiteral("id09999"));
}

}  // namespace
}  // namespace kv::test
