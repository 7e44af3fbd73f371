// Every offered language through the real app at 1280 px: the desktop shell's toolbar with its List/Table switch
// and search field, the sidebar's entries, the table's header and rows, and the status bar hold each text's whole
// line in the face that draws it (Urdu's Nastaliq stands far taller than the text font), and the layout check
// finds nothing else cut short. Pictures go to the build folder (screenshots/layout/<language>_desktop_1280_*.png).
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>

#include <tuple>

#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/settings/settings_screen.h"
#include "app/state/appearance_settings.h"
#include "tests/support/layout_check.h"
#include "tests/support/pixels.h"

namespace kv::test {
namespace {

// The rows of `image` holding ink, top to bottom: a pixel unlike `background`.
QList<int> inkRows(const QImage& image, QRgb background) {
  QList<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!nearColour(image.pixel(x, y), background, 40)) {
        rows.append(y);
        break;
      }
    }
  }
  return rows;
}

class DeskScriptLinesAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      storeItem(QStringLiteral("i%1").arg(i), QStringLiteral("Item %1").arg(i), QStringLiteral("user%1").arg(i),
                i % 2 ? QStringLiteral("correct-Horse-battery-staple-9") : QStringLiteral("pw"),
                i == 0 ? QStringList{QStringLiteral("Work")} : QStringList{});
    }
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == 4; }));
    widen(1280);
    ASSERT_TRUE(until([&] { return shellShown(); }));
    dismissHelpSheet();
  }
  void speak(const QString& code) {
    scope->read(localeProvider).setLocale(AppLocale::fromTag(code));
    settle();
    ASSERT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), code);
  }
  // The layout switch's segment for the list (false) or the table (true).
  void showTable(bool table) {
    QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
    ASSERT_NE(toggle, nullptr);
    tap(toggle->findChild<QWidget*>(table ? QStringLiteral("desk_seg_true") : QStringLiteral("desk_seg_false")));
    ASSERT_TRUE(until([&] { return (shell()->itemTable() && shell()->itemTable()->isVisible()) == table; }));
  }
  // The window's picture is saved; `part` (the window unless named) is checked.
  void check(const QString& code, const char* view, QWidget* part = nullptr) {
    const QString folder =
        QDir(binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/layout"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QWidget* window = shell()->window();
    const QString variant = QStringLiteral("%1_desktop_1280_%2").arg(code, QString::fromLatin1(view));
    EXPECT_TRUE(window->grab().save(QStringLiteral("%1/%2.png").arg(folder, variant)));
    LayoutCheckOptions options;
    options.wholeLines = true;
    const QStringList faults = layoutFaults(part != nullptr ? part : window, options);
    EXPECT_TRUE(faults.isEmpty()) << variant.toStdString() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
  }
};

TEST_F(DeskScriptLinesAppTest, EveryLanguageHoldsTheShellsTextsWholeInTheFacesThatDrawThem) {
  for (const AppLocale& locale : supportedAppLocales()) {
    const QString code = locale.languageCode;
    SCOPED_TRACE(code.toStdString());
    speak(code);
    ASSERT_TRUE(shellShown());
    showTable(false);
    // The layout switch paints its labels itself: each segment as high as its label's line.
    for (QAbstractButton* segment : shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"))
                                        ->findChildren<QAbstractButton*>()) {
      EXPECT_GE(segment->height(), ui::lineHeightOf(segment->accessibleName(), DeskText::base(12.5, 600)))
          << segment->accessibleName().toStdString();
    }
    // The mode switch speaks the new language too.
    const AppLocalizations t = appLocalizationsForLanguage(code);
    QWidget* vaultMode = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.vault"));
    QWidget* securityMode = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_seg_DeskMode.security"));
    ASSERT_NE(vaultMode, nullptr);
    ASSERT_NE(securityMode, nullptr);
    EXPECT_EQ(vaultMode->accessibleName(), t.vault());
    EXPECT_EQ(securityMode->accessibleName(), t.deskGroupSecurity());
    check(code, "list");
    showTable(true);
    check(code, "table");
  }
  speak(QStringLiteral("en"));
}


// Whole in every language at 1280 px: the pane of an item with a field of every kind, its info section, the inline
// editor of the same item with its add rows and the one-time-code hint, the new-item picker, a new login's empty
// editor and the settings column. A field's hint must fit its field, and every entry of the settings column must hold its label's lines.
TEST_F(DeskScriptLinesAppTest, EveryLanguageHoldsThePaneTheEditorThePickerAndTheSettingsColumnWhole) {
  Json fields = Json::array();
  const char* kinds[] = {"text", "multiline", "password", "number", "email", "url", "phone", "cardNumber", "cardExpiry",
                         "cvv", "cardPin", "pin", "iban", "date", "expiryDate", "port", "wifiSecurity", "country"};
  for (const char* kind : kinds) {
    const std::string value = std::string(kind) == "url" ? "https://example.org/a" : std::string("12");
    fields.push_back(Json{{"label", std::string("F ") + kind}, {"value", value}, {"type", kind}});
  }
  storePayload(QStringLiteral("every"), Json{{"title", "Every"},
                                             {"username", "ann@example.org"},
                                             {"password", "pw"},
                                             {"url", "https://example.org"},
                                             {"notes", "a note"},
                                             {"field_totp_seed", ""},
                                             {"category_type", "credential"},
                                             {"customFields", fields},
                                             {"updated_at", 1'700'000'000'000LL},
                                             {"created_at", 1'600'000'000'000LL}});
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 5; }));
  const auto placeholdersFit = [](QWidget* root) {
    QStringList cut;
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
      if (!edit->isVisible() || !edit->text().isEmpty() || edit->placeholderText().isEmpty()) continue;
      const int room = edit->contentsRect().width() - edit->textMargins().left() - edit->textMargins().right() - 4;
      if (ui::lineWidthOf(edit->placeholderText(), edit->font()) > room) cut << edit->objectName() + QStringLiteral(": ") + edit->placeholderText();
    }
    return cut;
  };
  for (const AppLocale& locale : supportedAppLocales()) {
    const QString code = locale.languageCode;
    SCOPED_TRACE(code.toStdString());
    speak(code);
    showTable(false);
    QWidget* viewport = shell()->itemList()->view()->viewport();
    const QPoint row = rowCentre(QStringLiteral("every"));
    QTest::mousePress(viewport, Qt::LeftButton, {}, row);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, row);
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_sec_info")) != nullptr; }));
    settle();
    check(code, "pane");
    clickOn(shown(QStringLiteral("desk_view_edit")));
    ASSERT_TRUE(until([&] {
      for (DeskItemEditor* e : shell()->findChildren<DeskItemEditor*>()) {
        if (e->isVisible() && !e->form().isLoadingPayload) return true;
      }
      return false;
    }));
    settle();
    // The editing bar's hint ends in an ellipsis where it has too little room, by design (a test of its own
    // holds it to that); the editor below it is checked whole.
    QWidget* editorBody = nullptr;
    for (DeskItemEditor* e : shell()->findChildren<DeskItemEditor*>()) {
      if (e->isVisible()) editorBody = e->findChild<QScrollArea*>();
    }
    ASSERT_NE(editorBody, nullptr);
    check(code, "editor", editorBody);
    // The add rows paint their label and hint: on one line where both fit, else each on lines of its own below
    // the other, never shortened ("リンクのみ、自動入力には使われません" kept its "not used").
    const AppLocalizations t = appLocalizationsForLanguage(code);
    for (const auto& [name, label, hint] : {std::tuple{"desk_edit_add_field", t.deskAddFieldHint(), QString()},
                                            std::tuple{"desk_edit_add_address", t.deskAddAddress(), t.deskUrlLinkOnly()}}) {
      QWidget* row = shown(QString::fromLatin1(name));
      ASSERT_NE(row, nullptr) << name;
      const QFont labelFont = DeskText::base(12.5, 500), hintFont = DeskText::base(11.5);
      const int room = row->width() - 46;
      double oneLine = ui::lineWidthOf(label, labelFont);
      if (!hint.isEmpty()) oneLine += 8 + ui::lineWidthOf(hint, hintFont);
      if (oneLine <= room) continue;
      const auto wrapped = [&](const QString& text, const QFont& font) {
        return QFontMetrics(font).boundingRect(QRect(0, 0, room, 1 << 16), Qt::TextWordWrap, text).height();
      };
      const int need = 8 + wrapped(label, labelFont) + (hint.isEmpty() ? 0 : 2 + wrapped(hint, hintFont)) + 8;
      EXPECT_GE(row->height(), need) << name << ": " << (label + u' ' + hint).toStdString();
    }
    EXPECT_EQ(placeholdersFit(shell()), QStringList());
    clickOn(shown(QStringLiteral("desk_edit_cancel")));
    if (shown(QStringLiteral("desk_discard_confirm"))) clickOn(shown(QStringLiteral("desk_discard_confirm")));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_cancel")) == nullptr; }));
    clickOn(shown(QStringLiteral("desk_new_item")));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_new_picker")) != nullptr; }));
    settle();
    check(code, "picker");
    EXPECT_EQ(placeholdersFit(shell()), QStringList());
    // A new login's editor, every field empty, shows each field's hint.
    clickOn(shown(QStringLiteral("desk_new_type_credential")));
    QWidget* fresh = nullptr;
    ASSERT_TRUE(until([&] {
      for (DeskItemEditor* e : shell()->findChildren<DeskItemEditor*>()) {
        if (e->isVisible() && !e->form().isLoadingPayload) fresh = e->findChild<QScrollArea*>();
      }
      return fresh != nullptr && shown(QStringLiteral("desk_edit_field_title")) != nullptr;
    }));
    settle();
    check(code, "new", fresh);
    EXPECT_EQ(placeholdersFit(fresh), QStringList());
    clickOn(shown(QStringLiteral("desk_edit_cancel")));
    if (shown(QStringLiteral("desk_discard_confirm"))) clickOn(shown(QStringLiteral("desk_discard_confirm")));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_cancel")) == nullptr; }));
    tap(shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_settings_button")));
    SettingsScreen* settings = shell()->settingsScreen();
    ASSERT_TRUE(settings != nullptr && settings->isVisible());
    settle();
    check(code, "settings");
    QWidget* column = settings->findChild<QWidget*>(QStringLiteral("settings_desk_nav"));
    ASSERT_NE(column, nullptr);
    int entries = 0;
    for (QWidget* entry : column->findChildren<QWidget*>()) {
      if (!entry->objectName().startsWith(u"settings_desk_nav_") || entry->objectName() == u"settings_desk_nav_list") continue;
      if (!entry->isVisible() || entry->accessibleName().isEmpty()) continue;
      ++entries;
      const QFont font = DeskText::base(13, 600);
      const int room = entry->width() - 42;
      const int lines = QFontMetrics(font).boundingRect(QRect(0, 0, room, 1 << 16), Qt::TextWordWrap, entry->accessibleName()).height();
      EXPECT_LE(std::max(lines, ui::lineHeightOf(entry->accessibleName(), font)), entry->height() - 4)
          << entry->accessibleName().toStdString();
      // A word longer than the room would be broken inside itself.
      for (const QString& word : entry->accessibleName().split(u' ', Qt::SkipEmptyParts)) {
        EXPECT_LE(ui::lineWidthOf(word, font), room) << word.toStdString();
      }
    }
    EXPECT_GT(entries, 4);
    tap(shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_settings_button")));
    ASSERT_FALSE(shell()->state().settingsOpen);
  }
  speak(QStringLiteral("en"));
}

// The new-item picker's type tiles share the pane's width alike in every language: a long type name
// ("Водительское удостоверение") wraps inside its tile, and no column runs under the scroll bar.
TEST_F(DeskScriptLinesAppTest, ThePickersTypeColumnsShareTheWidthAndLongNamesWrapInTheirTiles) {
  for (const char* code : {"ru", "de", "en"}) {
    SCOPED_TRACE(code);
    speak(QString::fromLatin1(code));
    showTable(false);
    clickOn(shown(QStringLiteral("desk_new_item")));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_new_picker")) != nullptr; }));
    settle();
    QWidget* picker = shown(QStringLiteral("desk_new_picker"));
    auto* scroll = picker->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QList<QWidget*> tiles;
    for (QWidget* w : picker->findChildren<QWidget*>()) {
      if (w->isVisible() && w->objectName().startsWith(QStringLiteral("desk_new_type_"))) tiles << w;
    }
    ASSERT_GE(tiles.size(), 6);
    const QWidget* viewport = scroll->viewport();
    for (QWidget* tile : tiles) {
      SCOPED_TRACE(tile->objectName().toStdString());
      EXPECT_NEAR(tile->width(), tiles.first()->width(), 1);
      const QRect inView(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
      EXPECT_LE(inView.right(), viewport->width() - 1);
      for (QLabel* label : tile->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        EXPECT_LE(label->geometry().right(), tile->width() - 1) << label->text().toStdString();
      }
    }
    clickOn(shown(QStringLiteral("desk_new_cancel")));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_new_picker")) == nullptr; }));
  }
}

// The picker's tiles hold every line of their texts in Urdu and Bengali at the window's narrowest, a middle and
// the usual width: a Latin line that ends an Urdu hint ("(Private Key)") keeps its descenders. Each label's text
// painted in a box with room to spare ends inside the label's height, and the label shows its rows of ink.
TEST_F(DeskScriptLinesAppTest, ThePickersTilesHoldTheirLastLinesWholeInUrduAndBengali) {
  for (const char* code : {"ur", "bn"}) {
    speak(QString::fromLatin1(code));
    showTable(false);
    for (const int width : {760, 1000, 1280}) {
      SCOPED_TRACE(std::string(code) + " at " + std::to_string(width));
      widen(width);
      settle();
      clickOn(shown(QStringLiteral("desk_new_item")));
      ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_new_picker")) != nullptr; }));
      settle();
      int labels = 0;
      for (QWidget* tile : shown(QStringLiteral("desk_new_picker"))->findChildren<QWidget*>()) {
        if (!tile->isVisible() || !tile->objectName().startsWith(QStringLiteral("desk_new_type_"))) continue;
        for (QLabel* label : tile->findChildren<QLabel*>()) {
          if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
          SCOPED_TRACE(label->text().toStdString());
          ++labels;
          const QImage shown = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
          const QRgb background = commonestColour(shown);
          QImage roomy(label->width(), label->height() + 40, QImage::Format_ARGB32);
          roomy.fill(background);
          {
            QPainter p(&roomy);
            p.setLayoutDirection(label->layoutDirection());
            p.setFont(label->font());
            p.setPen(label->palette().color(label->foregroundRole()));
            p.drawText(QRect(0, 0, roomy.width(), roomy.height()),
                       int(Qt::AlignTop | Qt::AlignLeading) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0), label->text());
          }
          const QList<int> whole = inkRows(roomy, background);
          ASSERT_FALSE(whole.isEmpty());
          EXPECT_LT(whole.last(), label->height());
          // A row may differ where the label's centring puts the text half a pixel off the box's.
          EXPECT_GE(inkRows(shown, background).size() + 1, whole.size());
        }
      }
      EXPECT_GT(labels, 20);
      clickOn(shown(QStringLiteral("desk_new_cancel")));
      ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_new_picker")) == nullptr; }));
    }
  }
  speak(QStringLiteral("en"));
}

}  // namespace
}  // namespace kv::test
