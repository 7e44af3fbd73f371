/*
 * Builds the category sheet and checks its tiles, captions, selection mark, row dividers and
 * answer against one list of preset ids. Most tests construct the sheet directly and read it
 * through object names such as category_tile_ followed by the id, so those names are part of what
 * is tested. The last test goes through the static show call instead: it starts a task, finds the
 * sheet under the host window, acts on it and then awaits the answer. There each round must see
 * its sheet destroyed before the next one starts, because the sheet is looked up by type alone.
 */
#include "app/features/vault/category_picker_sheet.h"
#include "platform/ui/modal_route.h"
#include "tests/support/await_task.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace kv {
namespace {

// The order matters: it is compared as it stands with the tiles found in the sheet, and the
// divider count is derived from its length. A new preset has to be added here at the place where
// the sheet shows it.
const QStringList kPresetOrder{"credential",    "creditCard",    "identity",     "secureNote",
                               "driverLicense", "passport",      "vehicle",      "bankAccount",
                               "cryptoWallet",  "investmentFund", "emailAccount", "database",
                               "server",        "webHosting",    "softwareLicense", "wifiPassword"};

// Returns the marked ids in preset order, whatever order they were marked in. A tile that does not
// exist, or lacks the selectedTile property, counts as unmarked, since an invalid variant converts
// to false.
QStringList checkedTiles(const CategoryPickerSheet& sheet) {
  QStringList checked;
  for (const QString& id : kPresetOrder) {
    if (sheet.tile(id) && sheet.tile(id)->property("selectedTile").toBool()) checked.append(id);
  }
  return checked;
}

TEST(CategoryPicker, GroupsInOrderWithUpperCaseCaptionsAndEveryPreset) {
  CategoryPickerSheet sheet;
  const QList<QAbstractButton*> tiles = sheet.findChildren<QAbstractButton*>(QRegularExpression("^category_tile_"));
  QStringList ids;
  // Cutting off the prefix leaves the bare id, so category_tile_passport becomes passport. The
  // list is not sorted, so a tile in the wrong place fails as surely as a missing one.
  for (QAbstractButton* tile : tiles) ids.append(tile->objectName().mid(QStringLiteral("category_tile_").size()));
  EXPECT_EQ(ids, kPresetOrder);
  EXPECT_EQ(sheet.tile(QStringLiteral("credential"))->accessibleName(), QStringLiteral("Login"));
  EXPECT_EQ(sheet.tile(QStringLiteral("wifiPassword"))->accessibleName(), QStringLiteral("Wi-Fi Password"));
  EXPECT_EQ(sheet.tile(QStringLiteral("driverLicense"))->accessibleName(), QStringLiteral("Driver's License"));
  const struct {
    const char* group;
    const char* caption;
  } groups[] = {{"basic", "BASIC"}, {"finance", "FINANCE"}, {"network", "NETWORK & IT"}};
  for (const auto& g : groups) {
    auto* caption = sheet.findChild<QLabel*>(QStringLiteral("category_group_") + QLatin1String(g.group));
    ASSERT_NE(caption, nullptr) << g.group;
    EXPECT_EQ(caption->text(), QString::fromUtf8(g.caption));
  }
  EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("category_picker_title"))->text(),
            QStringLiteral("Select Category"));
}

// A selection marks a tile only on an exact match: a template id marks nothing, and neither does
// Identity with a capital letter.
TEST(CategoryPicker, OnlyTheSelectedPresetIsChecked) {
  struct Case {
    std::optional<QString> selected;
    QStringList checked;
  } cases[] = {
      {std::nullopt, {}},
      {QStringLiteral("identity"), {"identity"}},
      {QStringLiteral("template_facebook"), {}},
      {QStringLiteral("Identity"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.value_or(QStringLiteral("(none)")).toStdString());
    CategoryPickerSheet sheet(c.selected);
    EXPECT_EQ(checkedTiles(sheet), c.checked);
    // The visible check marks are counted apart from the property, so a tile that is marked but
    // draws no check, or a check left on another tile, is caught.
    EXPECT_EQ(sheet.findChildren<QLabel*>(QStringLiteral("category_check")).size(), c.checked.size());
  }
}

// The hairline between rows starts under the title, past the icon: at the leading edge in either direction.
TEST(CategoryPicker, TheRowDividersAreInsetAtTheLeadingEdge) {
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
    CategoryPickerSheet sheet;
    sheet.setLayoutDirection(direction);
    sheet.resize(400, 900);
    sheet.show();
    // The geometry read below is settled only once the sheet has been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const QList<QWidget*> dividers = sheet.findChildren<QWidget*>(QStringLiteral("picker_divider"));
    // One between each pair of rows of the three groups.
    ASSERT_EQ(dividers.size(), kPresetOrder.size() - 3);
    for (QWidget* divider : dividers) {
      const QList<QWidget*> lines = divider->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      ASSERT_EQ(lines.size(), 1);
      const QRect line = lines.first()->geometry();
      // Guards the gap checks against a divider that was never given a real width.
      ASSERT_GT(divider->width(), 100);
      // QRect::right() is the last pixel inside the rectangle, hence the extra 1. Right to left,
      // in a divider 400 wide, a line from 0 to 335 leaves 400 - 1 - 335 = 64 at the leading edge.
      const int leadingGap = direction == Qt::RightToLeft ? divider->width() - 1 - line.right() : line.left();
      const int trailingGap = direction == Qt::RightToLeft ? line.left() : divider->width() - 1 - line.right();
      EXPECT_EQ(leadingGap, 64);
      EXPECT_EQ(trailingGap, 0);
    }
  }
}

TEST(CategoryPicker, ShowAnswersTheTappedIdOrNothing) {
  QWidget window;
  window.resize(420, 800);
  window.show();
  struct Case {
    const char* action;
    std::optional<QString> selected;
    std::optional<QString> expected;
  } cases[] = {
      {"category_tile_bankAccount", std::nullopt, QStringLiteral("bankAccount")},
      // The checked tile answers its id again.
      {"category_tile_identity", QStringLiteral("identity"), QStringLiteral("identity")},
      // A selection that names no preset restricts nothing.
      {"category_tile_server", QStringLiteral("template_github"), QStringLiteral("server")},
      {"category_picker_close", QStringLiteral("identity"), std::nullopt},
      {"outside", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The task runs at once up to its first suspension, so the sheet can already be found before
    // anything is awaited.
    QCoro::Task<std::optional<QString>> task = CategoryPickerSheet::show(&window, c.selected);
    auto* sheet = window.findChild<CategoryPickerSheet*>();
    ASSERT_NE(sheet, nullptr);
    if (QLatin1String(c.action) == QLatin1String("outside")) {
      // Leaves the sheet without touching a button, which must give the same empty answer as the
      // close button.
      ui::ModalRoute::of(sheet)->dismissFromOutside();
    } else {
      auto* button = sheet->findChild<QAbstractButton*>(QString::fromLatin1(c.action));
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(test::await(std::move(task)), c.expected);
    // Waits for the sheet to be destroyed, not just answered; otherwise the next round's findChild
    // could return this one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<CategoryPickerSheet*>() == nullptr; }));
  }
}

}  // namespace
}  // namespace kv
