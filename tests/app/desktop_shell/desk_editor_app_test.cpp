// The inline editor through the real app root at 1280 px: every row it shows reaches the database, the generator
// panel, the one-time-code row's pill, the border of a field with an issue, the drop-downs' highlighted entry and
// the pane after a move to the trash.
#include "tests/app/desktop_shell/desk_pane_app_fixture.h"

#include <QAbstractItemView>
#include <QHash>

#include <cmath>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/features/tags/tag_widgets.h"
#include "app/models/category_presets.h"
#include "app/models/field_format/field_formatter.h"
#include "app/models/vault_tags.h"
#include "app/ui/theme/app_theme.h"
#include "tests/support/pixels.h"

namespace kv::test {
namespace {

class DeskEditorAppTest : public DeskPaneAppTest {
 protected:
  // The editor's shown inputs of its own rows (the custom fields' have names of their own), by key.
  QMap<QString, QWidget*> shownRows() const {
    QMap<QString, QWidget*> out;
    const QString prefix = QStringLiteral("desk_edit_field_");
    for (QWidget* w : editor()->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (!name.startsWith(prefix) || name.startsWith(prefix + QStringLiteral("custom_")) || !w->isVisible()) continue;
      out.insert(name.mid(prefix.size()), w);
    }
    return out;
  }
  // Opens the drop-down, highlights its second entry and checks that entry reads: dark text on a light fill or
  // the reverse, in the desk's own text colour.
  void expectReadableHighlight(QComboBox* combo);
  // A value of the field's format that saves; each key its own, so no value is found under another key.
  static QString sampleFor(const QString& key, std::optional<FieldFormat> format) {
    switch (format.value_or(FieldFormat::text)) {
      case FieldFormat::email:
        return key.toLower() + QStringLiteral("@example.org");
      case FieldFormat::url:
        return QStringLiteral("https://") + key.toLower() + QStringLiteral(".example.org/in");
      case FieldFormat::number:
      case FieldFormat::port:
        return QStringLiteral("8443");
      case FieldFormat::phone:
        return QStringLiteral("+15551234567");
      case FieldFormat::cardNumber:
        return QStringLiteral("4111111111111111");
      case FieldFormat::cardExpiry:
        return QStringLiteral("12/30");
      case FieldFormat::cvv:
        return QStringLiteral("123");
      case FieldFormat::cardPin:
      case FieldFormat::pin:
        return QStringLiteral("2468");
      case FieldFormat::iban:
        return QStringLiteral("DE89370400440532013000");
      case FieldFormat::date:
        return QStringLiteral("01/02/1990");
      case FieldFormat::expiryDate:
        return QStringLiteral("28/02/2031");
      case FieldFormat::totp:
        return QStringLiteral("JBSWY3DPEHPK3PXP");
      default:
        return QStringLiteral("v-") + key;
    }
  }
};

// Every category type: each row the editor shows filled by typing or picking, one custom field added, Save;
// the stored payload holds every value under its key (a card's and an identity's notes too).
TEST_F(DeskEditorAppTest, EveryRowTheEditorShowsIsSavedForEveryType) {
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    SCOPED_TRACE(preset.id.toStdString());
    chord(Qt::Key_N);
    ASSERT_TRUE(until([&] { return pickerShown(); }));
    clickNamed(QStringLiteral("desk_new_type_") + preset.id);
    ASSERT_TRUE(until([&] { return editor() != nullptr && !shownRows().isEmpty(); }));
    const QString title = QStringLiteral("Item ") + preset.id;
    clickNamed(QStringLiteral("desk_edit_add_field"));
    typeInto(QStringLiteral("desk_edit_custom_label_0"), QStringLiteral("Door"));
    typeInto(QStringLiteral("desk_edit_custom_value_0"), QStringLiteral("door-") + preset.id);

    QMap<QString, QString> expected;
    const QStringList keys = shownRows().keys();
    for (const QString& key : keys) {
      SCOPED_TRACE(key.toStdString());
      QWidget* input = shownRows().value(key);
      ASSERT_NE(input, nullptr);
      const QString name = QStringLiteral("desk_edit_field_") + key;
      if (qobject_cast<QComboBox*>(input)) {
        ASSERT_NO_FATAL_FAILURE(chooseFirstInDropDown(name));
        expected.insert(key, QStringLiteral("WPA3"));
      } else if (qobject_cast<QPushButton*>(input)) {
        ASSERT_NO_FATAL_FAILURE(chooseCountry(name, QStringLiteral("Norway")));
        expected.insert(key, QStringLiteral("Norway"));
      } else {
        const std::optional<FieldFormat> format = editor()->form().formatForKey(key);
        const QString typed = key == u"title" ? title : sampleFor(key, format);
        typeInto(name, typed);
        ASSERT_EQ(textOf(name).remove(u' ').remove(u'-'), QString(typed).remove(u' ').remove(u'-'));
        expected.insert(key, format ? FieldFormatter::toStorage(*format, typed, u"en") : typed);
      }
    }
    EXPECT_TRUE(expected.contains(QStringLiteral("title")));
    if (preset.id == u"credential" || preset.id == u"creditCard" || preset.id == u"identity") {
      EXPECT_TRUE(expected.contains(QStringLiteral("notes"))) << "no notes row";
    }

    clickNamed(QStringLiteral("desk_edit_save"));
    ASSERT_TRUE(until([&] { return itemTitled(title).has_value() && editor() == nullptr; }))
        << "not saved; rows: " << keys.join(u',').toStdString();
    const Json payload = storedPayload(itemTitled(title)->id);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
      EXPECT_EQ(text(payload, toUtf8(it.key()).c_str()), toUtf8(it.value())) << "under " << toUtf8(it.key());
    }
    EXPECT_EQ(customValue(payload, 0, "label"), "Door");
    EXPECT_EQ(customValue(payload, 0, "value"), toUtf8(QStringLiteral("door-") + preset.id));
  }
}

// The generator panel stays open under presses on its own text and its use button fills the field; a press
// outside it closes it and changes nothing.
TEST_F(DeskEditorAppTest, TheGeneratorPanelStaysOpenUnderPressesOnItsTextAndClosesOnlyOutside) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  clickNamed(QStringLiteral("desk_edit_gen_password"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_generator_panel")) != nullptr; }));
  QWidget* panel = shown(QStringLiteral("desk_generator_panel"));
  for (const char* part : {"generator_password", "generator_length_label", "generator_options"}) {
    SCOPED_TRACE(part);
    QWidget* target = panel->findChild<QWidget*>(QString::fromLatin1(part));
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isVisible());
    clickOn(target);
    EXPECT_NE(shown(QStringLiteral("desk_generator_panel")), nullptr) << "closed by a press on its own " << part;
  }
  // A press on the panel's own margin, beside its title.
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(4, 4));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(4, 4));
  settle();
  ASSERT_NE(shown(QStringLiteral("desk_generator_panel")), nullptr) << "closed by a press on its margin";
  auto* sheet = panel->findChild<PasswordGeneratorSheet*>();
  ASSERT_NE(sheet, nullptr);
  const QString password = sheet->password();
  ASSERT_FALSE(password.isEmpty());
  clickOn(sheet->useButton());
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_generator_panel")) == nullptr; }));
  EXPECT_EQ(editor()->form().passwordController->text(), password);

  clickNamed(QStringLiteral("desk_edit_gen_password"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_generator_barrier")) != nullptr; }));
  QWidget* barrier = shown(QStringLiteral("desk_generator_barrier"));
  const QRect place = shown(QStringLiteral("desk_generator_panel"))->geometry();
  const QPoint outside(place.left() > 40 ? 20 : barrier->width() - 20, barrier->height() / 2);
  ASSERT_FALSE(place.contains(outside));
  QTest::mousePress(barrier, Qt::LeftButton, {}, outside);
  QTest::mouseRelease(barrier, Qt::LeftButton, {}, outside);
  settle();
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_generator_panel")) == nullptr; })) << "outside press";
  EXPECT_EQ(editor()->form().passwordController->text(), password);
}

// "2FA on" stands under the one-time-code row while its seed is usable, for a new item and a stored one.
TEST_F(DeskEditorAppTest, TheOneTimeCodeRowShowsTheTwoFactorPillWhileItsSeedIsUsable) {
  const QString pillName = QStringLiteral("desk_edit_2fa_field_totp_seed");
  const auto pillShown = [&] {
    auto* pill = dynamic_cast<DeskPill*>(shown(pillName));
    return pill != nullptr && editor()->isAncestorOf(pill);
  };
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  EXPECT_FALSE(pillShown()) << "an empty seed";
  typeInto(QStringLiteral("desk_edit_field_field_totp_seed"), QStringLiteral("not a seed!"));
  EXPECT_FALSE(pillShown()) << "an unusable seed";
  typeInto(QStringLiteral("desk_edit_field_field_totp_seed"), QStringLiteral("JBSWY3DPEHPK3PXP"));
  ASSERT_TRUE(until(pillShown)) << "no pill under a usable seed in a new item";
  clickNamed(QStringLiteral("desk_edit_cancel"));
  if (shown(QStringLiteral("desk_discard_confirm"))) clickNamed(QStringLiteral("desk_discard_confirm"));
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));

  Json payload{{"title", "Mail"},          {"username", "ann"},
               {"password", "pw"},         {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
               {"category_type", "credential"}, {"updated_at", 1'700'000'000'000LL},
               {"created_at", 1'600'000'000'000LL}};
  storeAndSelect(QStringLiteral("mail"), QStringLiteral("Mail"), payload);
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  EXPECT_TRUE(until(pillShown)) << "no pill under the stored seed";
}

// An impossible date: once its issue shows, the field's border is the danger colour while it holds the focus,
// and the accent again once the date is right.
TEST_F(DeskEditorAppTest, AFocusedFieldWithAnIssueHasADangerBorder) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_identity"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  const QString name = QStringLiteral("desk_edit_field_dateOfBirth");
  typeInto(name, QStringLiteral("31/02/1990"));
  // Left once, the issue shows; back in the field, it holds the focus.
  clickNamed(QStringLiteral("desk_edit_field_fullName"));
  auto* issue = qobject_cast<FieldIssueLine*>(shown(QStringLiteral("desk_edit_issue_dateOfBirth")));
  ASSERT_NE(issue, nullptr);
  ASSERT_TRUE(until([&] { return issue->issue().has_value() && issue->issue()->blocking; }));
  clickNamed(name);
  QWidget* field = shown(name);
  ASSERT_TRUE(until([&] { return field->hasFocus(); }));
  const DeskPalette pal = DeskPalette::of(field);
  // The border is the only danger or accent ink of an input holding digits in the text colour.
  EXPECT_GT(pixelsNear(field, pal.danger(), 40), field->height()) << "the focused border is not the danger colour";
  EXPECT_LT(pixelsNear(field, pal.accent(), 40), field->height() / 2);

  typeInto(name, QStringLiteral("01/02/1990"));
  field = shown(name);
  ASSERT_TRUE(until([&] { return field->hasFocus() && !issue->issue(); }));
  EXPECT_EQ(pixelsNear(field, pal.danger(), 40), 0);
  EXPECT_GT(pixelsNear(field, pal.accent(), 40), field->height());
}

// The editor's own drawn controls show where the keyboard is: reached by Tab, each draws the accent ring it does
// not draw once the keyboard has moved on.
TEST_F(DeskEditorAppTest, TheAddControlsReachedByTabShowTheRing) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  // The header's chips follow the title, the address row the address.
  const struct {
    const char* from;
    Qt::KeyboardModifiers towards;
    const char* control;
  } cases[] = {{"desk_edit_field_title", Qt::NoModifier, "desk_edit_icon"},
               {"desk_edit_field_title", Qt::NoModifier, "desk_edit_add_tag"},
               {"desk_edit_field_url", Qt::NoModifier, "desk_edit_add_address"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    clickNamed(QString::fromLatin1(c.from));
    QWidget* control = shown(QString::fromLatin1(c.control));
    ASSERT_NE(control, nullptr);
    for (int tab = 0; tab < 8 && QApplication::focusWidget() != control; ++tab) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, c.towards);
      settle();
    }
    ASSERT_EQ(QApplication::focusWidget(), control) << "not reached by Tab";
    const QColor accent = DeskPalette::of(control).accent();
    const int held = pixelsNear(control, accent, 30);
    QTest::keyClick(control, Qt::Key_Tab);
    settle();
    ASSERT_NE(QApplication::focusWidget(), control);
    EXPECT_GT(held, pixelsNear(control, accent, 30) + control->height()) << "no ring while the keyboard is there";
  }
}

// Contrast of two colours as the reading of text on a fill is judged: 1 (one colour) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highlighted entry of an open drop-down as drawn: its fill (the commonest colour of its row) and its text
// (the colour of the row farthest from that fill).
std::pair<QColor, QColor> highlightedEntry(QComboBox* combo) {
  QAbstractItemView* view = combo->view();
  const QRect row = view->visualRect(view->currentIndex());
  const QImage picture = view->viewport()->grab(row).toImage().convertToFormat(QImage::Format_RGB32);
  QHash<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
  }
  const QRgb fill = commonestColour(picture);
  QColor text = QColor(fill);
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (contrast(QColor(it.key()), QColor(fill)) > contrast(text, QColor(fill))) text = QColor(it.key());
  }
  return {QColor(fill), text};
}

// The drop-downs of the desk screens (the Wi-Fi security picker of the editor, the language of the settings)
// show their highlighted entry in the desk palette's colours, readable in both themes.
TEST_F(DeskEditorAppTest, TheHighlightedEntryOfEveryDropDownReadsInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppTheme::installOnApplication(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
    settle();
    chord(Qt::Key_N);
    clickNamed(QStringLiteral("desk_new_type_wifiPassword"));
    ASSERT_TRUE(until([&] { return editor() != nullptr; }));
    ASSERT_TRUE(until([&] { return qobject_cast<QComboBox*>(shown(QStringLiteral("desk_edit_field_security"))); }));
    ASSERT_NO_FATAL_FAILURE(expectReadableHighlight(qobject_cast<QComboBox*>(shown(QStringLiteral("desk_edit_field_security")))));
    clickNamed(QStringLiteral("desk_edit_cancel"));
    if (shown(QStringLiteral("desk_discard_confirm"))) clickNamed(QStringLiteral("desk_discard_confirm"));
    ASSERT_TRUE(until([&] { return editor() == nullptr; }));

    DeskButton* gear = shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button"));
    ASSERT_NE(gear, nullptr);
    clickOn(gear);
    ASSERT_TRUE(until([&] { return qobject_cast<QComboBox*>(shown(QStringLiteral("settings_desk_language_box"))); }));
    ASSERT_NO_FATAL_FAILURE(expectReadableHighlight(qobject_cast<QComboBox*>(shown(QStringLiteral("settings_desk_language_box")))));
    clickOn(gear);
    ASSERT_FALSE(shell()->state().settingsOpen);
  }
}

void DeskEditorAppTest::expectReadableHighlight(QComboBox* combo) {
  ASSERT_NE(combo, nullptr);
  SCOPED_TRACE(combo->objectName().toStdString());
  clickOn(combo);
  ASSERT_TRUE(until([&] { return combo->view()->isVisible(); })) << "the drop-down did not open";
  QTest::keyClick(combo->view(), Qt::Key_Home);
  QTest::keyClick(combo->view(), Qt::Key_Down);
  settle();
  const auto [fill, text] = highlightedEntry(combo);
  const DeskPalette pal = DeskPalette::of(combo);
  EXPECT_GE(contrast(fill, text), 4.5) << "fill " << fill.name().toStdString() << " text " << text.name().toStdString();
  EXPECT_LE(contrast(text, pal.text()), 1.6) << "text " << text.name().toStdString() << " is not the desk's text";
  QTest::keyClick(combo->view(), Qt::Key_Escape);
  settle();
}

// After Move to trash in the inline editor the edit is over: picking another item asks nothing.
TEST_F(DeskEditorAppTest, AfterAMoveToTheTrashPickingAnotherItemAsksNothing) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("x"));
  storeItem(QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("acct-7"), QStringLiteral("pw"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 2; }));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("ann@example.org"));
  clickNamed(QStringLiteral("desk_edit_trash"));
  clickNamed(QStringLiteral("trash_move_confirm_delete"));
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 1 && editor() == nullptr; }));
  selectRow(QStringLiteral("bank"));
  settle();
  EXPECT_EQ(shown(QStringLiteral("desk_discard_dialog")), nullptr) << "asked to discard the trashed item's edit";
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_view_bank")) != nullptr; }));
}

// The header reads as drawn: the title, the icon, the tag chips, the add chip, then the fields. A tag removed
// from the keyboard leaves it on the next chip, and on the add chip once none is left.
TEST_F(DeskEditorAppTest, TheHeaderTabsAsDrawnAndARemovedTagLeavesTheKeyboardOnItsNeighbour) {
  Json payload{{"title", "Mail"}, {"username", "me"}, {"password", "pw"}, {"category_type", "credential"},
               {"tags", {"Work", "Home"}}, {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'600'000'000'000LL}};
  ASSERT_NO_FATAL_FAILURE(storeAndSelect(QStringLiteral("mail"), QStringLiteral("Mail"), payload));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  const QString work = QStringLiteral("desk_edit_tag_remove_") + VaultTagNames::keyOf(QStringLiteral("Work"));
  const QString home = QStringLiteral("desk_edit_tag_remove_") + VaultTagNames::keyOf(QStringLiteral("Home"));
  clickNamed(QStringLiteral("desk_edit_field_title"));
  QStringList reached;
  for (int tab = 0; tab < 5; ++tab) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    reached << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(reached, (QStringList{QStringLiteral("desk_edit_icon"), work, home, QStringLiteral("desk_edit_add_tag"),
                                  QStringLiteral("desk_edit_field_username")}));

  const struct {
    QString pressed;
    QString then;
  } removals[] = {{work, home}, {home, QStringLiteral("desk_edit_add_tag")}};
  for (const auto& r : removals) {
    SCOPED_TRACE(r.pressed.toStdString());
    QWidget* button = shown(r.pressed);
    ASSERT_NE(button, nullptr);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), r.then);
    EXPECT_TRUE(focus->isVisible());
  }
  EXPECT_TRUE(editor()->form().selectedTags.isEmpty());
}

// The tags dialog opens with the keyboard on a chip, a chip ticked keeps it, and Done gives it back to the add chip.
TEST_F(DeskEditorAppTest, TheTagsDialogKeepsTheKeyboardOnTheTickedChipAndGivesItBackToTheAddChip) {
  ASSERT_NO_FATAL_FAILURE(storeAndSelectLogin(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me")));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  clickNamed(QStringLiteral("desk_edit_add_tag"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tags_dialog")) != nullptr; }));
  ASSERT_TRUE(until([&] { return qobject_cast<TagChip*>(QApplication::focusWidget()) != nullptr; }))
      << "opened on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  const QString chip = QApplication::focusWidget()->objectName();
  const QStringList before = editor()->form().selectedTags;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  settle();
  EXPECT_NE(editor()->form().selectedTags, before) << "the chip did not tick";
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->objectName(), chip);
  EXPECT_TRUE(focus->isVisible());

  for (int tab = 0; tab < 30 && QApplication::focusWidget()->objectName() != u"desk_edit_tags_done"; ++tab) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
  }
  ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desk_edit_tags_done"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tags_dialog")) == nullptr; }));
  focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->objectName(), QStringLiteral("desk_edit_add_tag"));
  EXPECT_TRUE(focus->isVisible());
}

// Move to trash from an edit puts the item in the trash and nowhere else, whether the edit was opened here or
// brought back after a lock: the editor closes with it, a save finds nothing to write, picking another item asks
// nothing, and after a restart the item is in the trash once, holding what was stored.
TEST_F(DeskEditorAppTest, AnItemMovedToTheTrashFromAnEditIsInTheTrashAloneWhateverEditWasOpen) {
  struct Case {
    const char* name;
    bool lockBetween;
    // The vault's only item: the list empties with the move.
    bool alone;
  };
  // The cases of the only item come first, while the vault holds nothing else.
  const Case cases[] = {
      {"the only item's edit", false, true},
      {"the only item's edit brought back after a lock", true, true},
      {"an edit beside another item", false, false},
      {"an edit beside another item, brought back after a lock", true, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool lockBetween = c.lockBetween;
    const QString id = QStringLiteral("wifi-%1").arg(++round);
    const QString title = QStringLiteral("Home WiFi %1").arg(round);
    const QString other = QStringLiteral("bank-%1").arg(round);
    storeItem(id, title, QStringLiteral("home-network"), QStringLiteral("pw"));
    if (!c.alone) storeItem(other, QStringLiteral("Bank %1").arg(round), QStringLiteral("acct-7"), QStringLiteral("pw"));
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return itemTitled(title).has_value(); }));
    ASSERT_NO_FATAL_FAILURE(editRow(id));
    typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("guest-network"));
    if (lockBetween) {
      ASSERT_NO_FATAL_FAILURE(lockAndUnlock());
      ASSERT_TRUE(until([&] { return editor() != nullptr && itemTitled(title).has_value(); }))
          << "the edit did not come back";
      ASSERT_EQ(textOf(QStringLiteral("desk_edit_field_username")), QStringLiteral("guest-network"));
    }
    clickNamed(QStringLiteral("desk_edit_trash"));
    clickNamed(QStringLiteral("trash_move_confirm_delete"));
    ASSERT_TRUE(until([&] { return !itemTitled(title).has_value(); }));
    EXPECT_TRUE(until([&] { return editor() == nullptr; })) << "the editor stayed open on the trashed item";
    // A save now has nothing left to write.
    chord(Qt::Key_S);
    if (!c.alone) {
      selectRow(other);
      settle();
      EXPECT_EQ(shown(QStringLiteral("desk_discard_dialog")), nullptr) << "asked to discard the trashed item's edit";
      if (shown(QStringLiteral("desk_discard_dialog"))) clickNamed(QStringLiteral("desk_discard_confirm"));
      EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_view_") + other) != nullptr; }));
      chord(Qt::Key_S);
    }
    settle();
    EXPECT_FALSE(itemTitled(title).has_value()) << "the save brought the trashed item back";
  }
  quit();
  launch();
  ASSERT_FALSE(HasFatalFailure());
  unlockAgain();
  ASSERT_FALSE(HasFatalFailure());
  DatabaseService& db = WindowsDatabaseService::_instance();
  QStringList live;
  for (const VaultItem& item : await(db.getAllVaultItems())) live << item.id;
  QStringList trashed;
  for (const VaultItem& item : await(db.getTrashedItems())) trashed << item.id;
  for (int n = 1; n <= round; ++n) {
    const QString id = QStringLiteral("wifi-%1").arg(n);
    SCOPED_TRACE(id.toStdString());
    EXPECT_FALSE(live.contains(id)) << "the trashed item came back to life";
    EXPECT_EQ(trashed.count(id), 1);
    const VaultRow row = await(db.readVaultRow(id));
    ASSERT_TRUE(row.payload.has_value());
    EXPECT_EQ(text(*row.payload, "username"), "home-network") << "the trashed item holds the stored text";
    if (!cases[n - 1].alone) {
      EXPECT_TRUE(live.contains(QStringLiteral("bank-%1").arg(n)));
    }
  }
}

}  // namespace
}  // namespace kv::test
