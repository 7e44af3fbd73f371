/*
 * Drives an avatar row through the form's title and address models and checks the tile and the
 * brand suggestion it shows in return. The form is the shared state: typed text flows from it to
 * the row, while an accepted logo, a dismissed brand or a picked colour is written back to it. A
 * logo that already resolves rules out a suggestion, so the tests that expect an offer start with
 * a title that gives none. The last tests cover the button, first with a replaced picker opener
 * and then with the real sheet.
 */
#include "app/features/editor/add_item_avatar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/ui/parts/avatar_widgets.h"
#include "app/features/editor/text_field_model.h"
#include "app/features/item_icon/item_icon_picker_sheet.h"
#include "tests/app/editor_parts/editor_parts_fixture.h"

namespace kv {
namespace {

class AvatarTest : public test::EditorPartsTest {
 protected:
  AddItemForm form;

  // An empty result means the tile is not a logo tile, for example a glyph.
  std::optional<QString> shownLogo(AddItemAvatarRow& row) const {
    const auto* logo = std::get_if<LogoTileParams>(&row.iconButton()->avatar()->choice());
    if (!logo) return std::nullopt;
    return logo->assetPath;
  }
  // A suggestion counts only while its strip is not hidden. The check uses isHidden because most
  // tests never show the window, and isVisible would then be false for every child.
  std::optional<QString> suggested(AddItemAvatarRow& row) const {
    if (row.suggestion()->isHidden() || !row.suggestion()->suggestion()) return std::nullopt;
    return row.suggestion()->suggestion()->id;
  }
};

TEST_F(AvatarTest, TitleSpellingATemplateIdShowsItsLogoAndOffersNothing) {
  AddItemAvatarRow row(form, &window);
  EXPECT_FALSE(shownLogo(row).has_value());
  // Case and spaces, even the one inside the name, do not matter: " Git Hub " matches the template
  // id "github".
  form.titleController->setText(QStringLiteral(" Git Hub "));
  EXPECT_EQ(shownLogo(row), QStringLiteral("assets/logos/github.svg"));
  EXPECT_EQ(suggested(row), std::nullopt);
  form.urlController->setText(QStringLiteral("https://www.netflix.com"));
  EXPECT_EQ(suggested(row), std::nullopt);  // a logo already resolves
}

TEST_F(AvatarTest, BrandNamedByTheAddressIsOfferedAndAcceptingTakesItsLogoAndColour) {
  AddItemAvatarRow row(form, &window);
  form.titleController->setText(QStringLiteral("Work code"));
  EXPECT_EQ(suggested(row), std::nullopt);
  form.urlController->setText(QStringLiteral("https://github.com/org"));
  // Asserted, since the click further down needs an offer to accept.
  ASSERT_EQ(suggested(row), QStringLiteral("github"));
  EXPECT_EQ(row.suggestion()->objectName(), QStringLiteral("item_icon_suggestion"));
  EXPECT_EQ(row.suggestion()->textLabel()->text(), QStringLiteral("Use the GitHub logo"));
  EXPECT_GE(row.suggestion()->acceptButton()->minimumHeight(), 44);
  EXPECT_EQ(row.suggestion()->dismissButton()->toolTip(), QStringLiteral("Dismiss suggestion"));

  row.suggestion()->acceptButton()->click();
  // The form keeps a "brand:" prefix with the file name, while the tile resolves it to a path
  // under assets/logos.
  EXPECT_EQ(form.selectedIcon, QStringLiteral("brand:github.svg"));
  // The colour is kept as a positive 64-bit number; 0xFF24292E would turn negative in a signed
  // 32-bit integer.
  EXPECT_EQ(form.selectedColor, std::int64_t(0xFF24292E));
  EXPECT_EQ(suggested(row), std::nullopt);
  EXPECT_EQ(shownLogo(row), QStringLiteral("assets/logos/github.svg"));
}

TEST_F(AvatarTest, DismissedBrandStaysAwayWhileAnotherBrandCanStillBeOffered) {
  AddItemAvatarRow row(form, &window);
  form.urlController->setText(QStringLiteral("github.com"));
  ASSERT_EQ(suggested(row), QStringLiteral("github"));
  row.suggestion()->dismissButton()->click();
  EXPECT_EQ(form.dismissedSuggestionId, QStringLiteral("github"));
  EXPECT_EQ(suggested(row), std::nullopt);
  // Dismissing records the brand's id and must not choose an icon.
  EXPECT_FALSE(form.selectedIcon.has_value());

  form.urlController->setText(QStringLiteral("https://www.netflix.com/browse"));
  EXPECT_EQ(suggested(row), QStringLiteral("netflix"));
  EXPECT_EQ(row.suggestion()->textLabel()->text(), QStringLiteral("Use the Netflix logo"));
  // The offer of Netflix in between was not dismissed, so it must not replace the remembered
  // "github".
  form.urlController->setText(QStringLiteral("https://github.com/again"));
  EXPECT_EQ(suggested(row), std::nullopt);
}

TEST_F(AvatarTest, AddressModelCreatedAfterTheRowIsFollowedFromTheNextFrame) {
  AddItemAvatarRow row(form, &window);
  // The row of a stored "field_url" is built after the avatar in the same pass.
  TextFieldModel& fieldUrl = form.ensureDynamic(QStringLiteral("field_url"));
  // The row finds the new model in work that runs from the event loop. Without this call the text
  // could be set before the row listens.
  QCoreApplication::processEvents();
  fieldUrl.setText(QStringLiteral("https://github.com/login"));
  EXPECT_EQ(suggested(row), QStringLiteral("github"));
  fieldUrl.clear();
  EXPECT_EQ(suggested(row), std::nullopt);
}

TEST_F(AvatarTest, AvatarButtonIsOneAccessibleButtonThatOpensThePicker) {
  AddItemAvatarRow row(form, &window);
  AddItemIconButton* button = row.iconButton();
  EXPECT_EQ(button->objectName(), QStringLiteral("item_icon_button"));
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Change icon"));
  // A form for a new item has no id to build a tag from; the form for "item-7" below does.
  EXPECT_EQ(button->heroTag(), QString());
  const auto* glyph = std::get_if<GlyphTileParams>(&button->avatar()->choice());
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->size, 64);
  EXPECT_EQ(glyph->glyph, form.fallbackItemGlyph());

  int opened = 0;
  // Replacing the opener keeps the real sheet closed and lets the test check that the row passes
  // its own form, compared by address.
  row.setIconPickerOpener([&](QWidget*, AddItemForm& target) {
    ++opened;
    EXPECT_EQ(&target, &form);
  });
  button->click();
  EXPECT_EQ(opened, 1);

  VaultItem stored;
  stored.id = QStringLiteral("item-7");
  AddItemForm editing(stored);
  AddItemIconButton existing(editing);
  EXPECT_EQ(existing.heroTag(), QStringLiteral("vault_item_icon_item-7"));
}

TEST_F(AvatarTest, SharedPickerAppliesItsChoiceToTheFormAndTheAvatar) {
  window.resize(420, 800);
  window.show();
  // Created on the heap because the window, as its parent, deletes it.
  auto* row = new AddItemAvatarRow(form, &window);
  form.titleController->setText(QStringLiteral("Bank"));
  row->iconButton()->click();
  auto* sheet = window.findChild<ItemIconPickerSheet*>();
  ASSERT_NE(sheet, nullptr);
  // The number in the object name is the index into itemIconSwatches, so swatch 3 must give colour
  // 3.
  auto* swatch = sheet->findChild<QAbstractButton*>(QStringLiteral("item_icon_color_3"));
  ASSERT_NE(swatch, nullptr);
  swatch->click();
  ASSERT_TRUE(form.selectedColor.has_value());
  EXPECT_EQ(static_cast<std::uint32_t>(*form.selectedColor), itemIconSwatches().at(3));
  // Read straight after the click: the tile takes the colour with no further step to confirm it.
  const auto* glyph = std::get_if<GlyphTileParams>(&row->iconButton()->avatar()->choice());
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->tileColor, itemIconSwatches().at(3));
}

}  // namespace
}  // namespace kv
