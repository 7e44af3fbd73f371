/*
 * Drives the icon and colour sheet with a two-template data set and checks the tab it opens on,
 * the marked cells, the brand search and the choice reported after a pick. The fixture replaces
 * the template repository and records each onApply call, so a test can compare what was reported
 * with what the sheet shows. Template data lives in a cache shared by the whole class, which is
 * cleared before and after each test. Tests that need brand names or colours from the start call
 * preload before building the sheet; one test leaves it out to watch the names arrive later.
 */
#include "app/ui/parts/avatar_widgets.h"
#include "app/features/item_icon/item_icon_picker_sheet.h"
#include "app/features/templates/template_providers.h"
#include "app/models/category_presets.h"
#include "app/models/item_icon.h"
#include "tests/support/await_task.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

// GitHub has a brand colour, Apple Music takes its category's; no other logo has a template.
const char* kTemplateData = R"({
  "templates": [
    {"id": "github", "categoryId": "development", "name": "GitHub", "icon": "github.svg", "color": "#181717",
     "urls": [], "fields": []},
    {"id": "applemusic", "categoryId": "entertainment", "name": "Apple Music", "icon": "applemusic.svg",
     "urls": [], "fields": []}
  ],
  "categories": []
})";

// Sheets report into this fixture through a captured pointer, so a sheet must not outlive the test
// that made it.
class ItemIconPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is static and would otherwise carry templates over from an earlier test, which
    // would hide the unloaded state that the background loading test depends on.
    TemplateRepository::clearCachesForTest();
    // A load started by the sheet itself goes through this provider, so it gets the small data set
    // as well.
    scope.override<TemplateRepository>(templateRepositoryProvider, std::make_shared<TemplateRepository>(reader()));
  }
  void TearDown() override { TemplateRepository::clearCachesForTest(); }

  static TemplateRepository::AssetReader reader() {
    // The path is ignored: whichever asset is asked for, the answer is the same JSON.
    return [](const QString&) -> std::optional<QByteArray> { return QByteArray(kTemplateData); };
  }
  // The repository object is a temporary; what remains is the static cache that
  // getTemplateByIdSync and loadedTemplates read.
  static void preload() { TemplateRepository(reader()).loadTemplates(); }

  // The title carries spaces at both ends on purpose, so that the tests can see the preview title
  // trimmed.
  ItemIconPickerParams params(std::optional<QString> icon, std::uint32_t color) {
    ItemIconPickerParams p;
    p.title = QStringLiteral("  My account ");
    p.icon = std::move(icon);
    p.color = color;
    p.fallbackGlyph = ItemGlyph::padlockFilled;
    p.onApply = [this](const std::optional<QString>& i, std::uint32_t c) { applied.emplace_back(i, c); };
    return p;
  }

  template <typename T = QAbstractButton>
  static T* part(const QWidget& sheet, const QString& name) {
    // Gives null when no child has both this name and this type, so the same helper also proves
    // that a part is absent.
    return sheet.findChild<T*>(name);
  }

  static QStringList selectedCells(const QWidget& sheet) {
    QStringList names;
    for (QAbstractButton* b : sheet.findChildren<QAbstractButton*>()) {
      // The name prefixes keep out other checkable buttons, such as the tabs and the default chip,
      // which have checks of their own.
      if (b->isChecked() && (b->objectName().startsWith(QStringLiteral("item_icon_sym_")) ||
                             b->objectName().startsWith(QStringLiteral("item_icon_brand_")) ||
                             b->objectName().startsWith(QStringLiteral("item_icon_color_")))) {
        names.append(b->objectName());
      }
    }
    // Sorted by name, so expected lists must put brand before color before sym, whatever order the
    // widgets were created in.
    names.sort();
    return names;
  }

  ScopedRootScope scope;
  // One entry per onApply call, oldest first. Its size shows how often the sheet reported, its
  // last entry what it reported.
  std::vector<std::pair<std::optional<QString>, std::uint32_t>> applied;
};

TEST_F(ItemIconPickerTest, OpensOnTheTabOfTheIconWithItsCellSelected) {
  preload();
  struct Case {
    std::optional<QString> icon;
    ItemIconTab tab;
    QStringList selected;
  } cases[] = {
      {std::nullopt, ItemIconTab::color, {"item_icon_color_7"}},
      {QStringLiteral("sym:bank"), ItemIconTab::symbols, {"item_icon_color_7", "item_icon_sym_bank"}},
      {QStringLiteral("brand:github.svg"), ItemIconTab::brands, {"item_icon_brand_github.svg", "item_icon_color_7"}},
      // A legacy logo outside the offered set: the brands tab, nothing marked there.
      {QStringLiteral("brand:adobe.svg"), ItemIconTab::brands, {"item_icon_color_7"}},
      {QStringLiteral("sym:nosuchsymbol"), ItemIconTab::color, {"item_icon_color_7"}},
      {QStringLiteral("not an icon"), ItemIconTab::color, {"item_icon_color_7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon.value_or(QStringLiteral("(none)")).toStdString());
    EXPECT_EQ(initialItemIconTab(c.icon), c.tab);
    // 0xFF2196F3 is the swatch at index 7, which is why item_icon_color_7 is expected in each
    // case, also when the icon cannot be resolved.
    ItemIconPickerSheet sheet(params(c.icon, 0xFF2196F3));
    EXPECT_EQ(sheet.currentTab(), c.tab);
    EXPECT_TRUE(sheet.tabButton(c.tab)->isChecked());
    EXPECT_EQ(selectedCells(sheet), c.selected);
    // The chip depends only on whether an icon is set. An unknown reference such as
    // sym:nosuchsymbol opens the colour tab like no icon does, yet leaves the chip unchecked.
    EXPECT_EQ(sheet.defaultChip()->isChecked(), !c.icon.has_value());
  }
}

// The steps run on one sheet and build on each other, so their order counts: the red of the first
// step is still the colour when zoom.svg is picked three steps later, and is replaced only by the
// brand colour of github.svg.
TEST_F(ItemIconPickerTest, EveryPickAppliesTheWholeChoiceAtOnce) {
  preload();
  ItemIconPickerSheet sheet(params(QStringLiteral("brand:github.svg"), 0xFF2196F3));
  // Apple Music has no colour in the test data, so its pick must give the light colour of its
  // category.
  const DualColor musicCategory = colorForTemplateCategory(QStringLiteral("entertainment"));
  struct Step {
    const char* control;
    std::optional<QString> icon;
    std::uint32_t color;
  } steps[] = {
      {"item_icon_color_0", QStringLiteral("brand:github.svg"), 0xFFF44336},  // a colour keeps the brand
      {"item_icon_default", std::nullopt, 0xFFF44336},                        // default keeps the colour
      {"item_icon_sym_bank", QStringLiteral("sym:bank"), 0xFFF44336},
      {"item_icon_brand_zoom.svg", QStringLiteral("brand:zoom.svg"), 0xFFF44336},      // no template: colour stays
      {"item_icon_brand_github.svg", QStringLiteral("brand:github.svg"), 0xFF181717},  // its brand colour
      {"item_icon_brand_applemusic.svg", QStringLiteral("brand:applemusic.svg"), musicCategory.light},
      {"item_icon_color_19", QStringLiteral("brand:applemusic.svg"), 0xFF607D8B},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.control);
    auto* control = part(sheet, QString::fromLatin1(s.control));
    ASSERT_NE(control, nullptr);
    const std::size_t before = applied.size();
    QTest::mouseClick(control, Qt::LeftButton);
    // One click must report exactly once; a second call, for instance one for the icon and one for
    // the colour, would fail here.
    ASSERT_EQ(applied.size(), before + 1);
    EXPECT_EQ(applied.back().first, s.icon);
    EXPECT_EQ(applied.back().second, s.color);
    EXPECT_EQ(sheet.icon(), s.icon);
    EXPECT_EQ(sheet.color(), s.color);
    EXPECT_EQ(sheet.defaultChip()->isChecked(), !s.icon.has_value());
    // The preview follows the pick.
    ItemAvatarInput expected;
    expected.title = QStringLiteral("  My account ");
    expected.itemColor = s.color;
    expected.iconRef = s.icon;
    expected.fallbackGlyph = ItemGlyph::padlockFilled;
    expected.size = 56;
    // The expected avatar is computed by chooseItemAvatar from the same inputs, so this checks
    // that the preview received the pick, not how an avatar is chosen.
    EXPECT_TRUE(sheet.preview()->choice() == chooseItemAvatar(expected, false));
  }
  // The last step replaced the category colour with swatch 19 and kept the brand, so one cell of
  // each kind stays marked.
  EXPECT_EQ(selectedCells(sheet), (QStringList{"item_icon_brand_applemusic.svg", "item_icon_color_19"}));
}

TEST_F(ItemIconPickerTest, NoColourLeavesSymbolsUntintedAndNoSwatchSelected) {
  preload();
  // 0xFF000000 is what a saved item stores when no colour was picked.
  for (std::uint32_t none : {0xFF111114u, 0u, 0xFF000000u}) {
    SCOPED_TRACE(none);
    ItemIconPickerSheet sheet(params(QStringLiteral("sym:bank"), none));
    EXPECT_EQ(selectedCells(sheet), QStringList{"item_icon_sym_bank"});
    auto* tile = part<QWidget>(sheet, QStringLiteral("item_icon_sym_bank"))->findChild<ItemGlyphTile*>();
    ASSERT_NE(tile, nullptr);
    // An absent colour is the reference here: all three values must look the same as no tint at
    // all.
    EXPECT_EQ(tile->look(), glyphTileLook(std::nullopt, false));
    // A swatch tints every symbol.
    QTest::mouseClick(part(sheet, QStringLiteral("item_icon_color_11")), Qt::LeftButton);
    // The tile is looked up again because the earlier pointer need not survive the click.
    tile = part<QWidget>(sheet, QStringLiteral("item_icon_sym_bank"))->findChild<ItemGlyphTile*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->look(), glyphTileLook(0xFF4CAF50, false));
  }
}

// Object names count from 0 and spoken labels from 1, so item_icon_color_19 is read as Color 20
// and is the last one.
TEST_F(ItemIconPickerTest, SwatchesAreLabelledByPosition) {
  ItemIconPickerSheet sheet(params(std::nullopt, 0));
  ASSERT_EQ(itemIconSwatches().size(), 20);
  EXPECT_EQ(part(sheet, QStringLiteral("item_icon_color_0"))->accessibleName(), QStringLiteral("Color 1"));
  EXPECT_EQ(part(sheet, QStringLiteral("item_icon_color_19"))->accessibleName(), QStringLiteral("Color 20"));
  EXPECT_EQ(part(sheet, QStringLiteral("item_icon_color_20")), nullptr);
  // The symbol cells are found although the sheet was not opened on the symbols tab, so they exist
  // from the start.
  EXPECT_EQ(sheet.findChildren<QAbstractButton*>(QRegularExpression("^item_icon_sym_")).size(), 78);
  EXPECT_EQ(part<QLabel>(sheet, QStringLiteral("item_icon_preview_title"))->text(), QStringLiteral("My account"));
  ItemIconPickerParams untitled = params(std::nullopt, 0);
  // A title of nothing but spaces is empty once trimmed, and the preview then falls back to the
  // word Icon.
  untitled.title = QStringLiteral("   ");
  ItemIconPickerSheet other(untitled);
  EXPECT_EQ(part<QLabel>(other, QStringLiteral("item_icon_preview_title"))->text(), QStringLiteral("Icon"));
}

TEST_F(ItemIconPickerTest, BrandSearchAndTheSuggestion) {
  preload();
  ItemIconPickerParams p = params(std::nullopt, 0);
  // Reads the cache synchronously, so it depends on the preload above. The value is dereferenced
  // further down, which needs the template to be found.
  p.suggestedTemplate = TemplateRepository::getTemplateByIdSync(QStringLiteral("github"));
  ItemIconPickerSheet sheet(p);
  EXPECT_NE(part(sheet, QStringLiteral("item_icon_brand_suggested")), nullptr);
  EXPECT_EQ(part<QLabel>(sheet, QStringLiteral("item_icon_suggested_caption"))->text(), QStringLiteral("Suggested"));

  struct Case {
    const char* search;
    std::optional<const char*> mustShow;  // none: nothing matches
  } cases[] = {
      {"Apple Music", "item_icon_brand_applemusic.svg"},
      {"  GITHUB", "item_icon_brand_github.svg"},
      {"battle.net", "item_icon_brand_battledotnet.svg"},
      {"dotcom", "item_icon_brand_gogdotcom.svg"},  // the file name counts as well
      {"zzzz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    // One sheet serves all the searches, so each text replaces the one before. Case and outer
    // spaces do not count: "  GITHUB" still finds github.svg.
    sheet.setBrandSearch(QString::fromUtf8(c.search));
    // Typing hides the suggestion.
    EXPECT_EQ(part(sheet, QStringLiteral("item_icon_brand_suggested")), nullptr);
    if (c.mustShow) {
      EXPECT_NE(part(sheet, QString::fromLatin1(*c.mustShow)), nullptr);
      EXPECT_EQ(sheet.noBrandResultsLabel(), nullptr);
    } else {
      ASSERT_NE(sheet.noBrandResultsLabel(), nullptr);
      EXPECT_EQ(sheet.noBrandResultsLabel()->text(), QStringLiteral("No matching brand"));
      // The pattern also covers item_icon_brand_suggested, so an empty result leaves no brand
      // button of either kind.
      EXPECT_TRUE(sheet.findChildren<QAbstractButton*>(QRegularExpression("^item_icon_brand_")).isEmpty());
    }
  }
  // Clearing the text must bring the suggestion back, so it is hidden by the search and not lost.
  sheet.setBrandSearch(QString());
  EXPECT_NE(part(sheet, QStringLiteral("item_icon_brand_suggested")), nullptr);

  // A suggested template whose logo is not in the offered set shows no suggestion.
  PasswordTemplate legacy = *p.suggestedTemplate;
  // Only the logo of the copy changes; id and name still belong to a known template, so the logo
  // alone decides.
  legacy.icon = QStringLiteral("adobe.svg");
  p.suggestedTemplate = legacy;
  ItemIconPickerSheet without(p);
  EXPECT_EQ(part(without, QStringLiteral("item_icon_brand_suggested")), nullptr);
  // The caption must go together with the cell, or a heading would stand over nothing.
  EXPECT_EQ(part<QLabel>(without, QStringLiteral("item_icon_suggested_caption")), nullptr);
}

TEST_F(ItemIconPickerTest, BrandListIsSortedByNameAndSearchedWithoutSpaces) {
  preload();
  const QList<ItemIconBrand> all = itemIconBrands(QString());
  // An empty search returns each offered logo once, including those without a template.
  ASSERT_EQ(all.size(), brandLogoFiles().size());
  for (qsizetype i = 1; i < all.size(); ++i) {
    // Compared in lower case, so capitals do not affect the order, and equal names are allowed
    // next to each other.
    EXPECT_LE(all[i - 1].name.toLower(), all[i].name.toLower()) << all[i].name.toStdString();
  }
  // Comparing the whole list also shows that nothing else matches. The brand is found by its name
  // with the space, although its file name has none.
  EXPECT_EQ(itemIconBrands(QStringLiteral("apple music")), (QList<ItemIconBrand>{{"applemusic.svg", "Apple Music"}}));
  EXPECT_EQ(itemIconBrands(QStringLiteral("battle")), (QList<ItemIconBrand>{{"battledotnet.svg", "Battle.net"}}));
}

TEST_F(ItemIconPickerTest, BrandNamesArriveWithTheTemplatesLoadedInTheBackground) {
  // Nothing loaded: names come from the file names until the load ends.
  ItemIconPickerSheet sheet(params(std::nullopt, 0));
  sheet.setCurrentTab(ItemIconTab::brands);
  // The wait runs the event loop, which lets the load finish. The cell is looked up afresh in each
  // round, since the list may be rebuilt when the names arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto* cell = part(sheet, QStringLiteral("item_icon_brand_applemusic.svg"));
    return cell && cell->accessibleName() == QStringLiteral("Apple Music");
  }));
  EXPECT_TRUE(TemplateRepository::loadedTemplates().has_value());
}

TEST_F(ItemIconPickerTest, DoneClosesTheSheetAndKeepsThePicks) {
  preload();
  QWidget window;
  window.resize(800, 900);
  window.show();
  QCoro::Task<void> task = showItemIconPicker(&window, params(std::nullopt, 0));
  auto* sheet = window.findChild<ItemIconPickerSheet*>();
  ASSERT_NE(sheet, nullptr);
  // The window is 800 wide, so this shows that the sheet keeps to its own limit and does not fill
  // the window.
  EXPECT_LE(sheet->width(), 650);
  QTest::mouseClick(part(*sheet, QStringLiteral("item_icon_color_3")), Qt::LeftButton);
  QTest::mouseClick(part(*sheet, QStringLiteral("item_icon_done")), Qt::LeftButton);
  // Returns only when the sheet's task has ended, which shows that Done closes it.
  test::await(std::move(task));
  // The swatch click made the single entry; Done itself must not report the choice again.
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied.back().second, 0xFFFF4081u);
}

}  // namespace
}  // namespace kv
