// The desktop pane through the real app root at 1280 px: new items from the empty vault, Ctrl N and the
// toolbar; a login, a card and a note created, shown, edited inline, saved and read back from the database;
// copies of the stored bytes; unsaved edits that survive a lock; and secrets that read left to right in Urdu.
#include "tests/app/desktop_shell/desk_pane_app_fixture.h"
#include "tests/support/memory_scan.h"

#include <QAccessible>
#include <QComboBox>
#include <QMimeData>
#include <QFontInfo>
#include <QPromise>

#include "app/services/database_service_write_chain.h"
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QHeaderView>
#include <QTextLayout>
#include <QWindow>

#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/desktop_shell/desk_item_editor.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_item_view.h"
#include "app/features/desktop_shell/desk_new_item.h"
#include "app/features/editor/add_item_form.h"
#include "app/features/editor/add_item_screen.h"
#include "app/features/home/share_text_dialog.h"
#include "app/features/settings/password_input_page.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/features/item_icon/item_icon_picker_sheet.h"
#include "app/models/vault_tags.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/l10n/localization_scope.h"
#include "app/ui/parts/toast.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/field_parts.h"
#include "app/ui/theme/material_icons.h"
#include "app/state/appearance_settings.h"
#include "platform/ui/text_line.h"
#include "tests/support/layout_check.h"
#include "tests/support/text_order.h"

namespace kv::test {
namespace {

TEST_F(DeskPaneAppTest, TheEmptyVaultsButtonCtrlNAndTheToolbarEachOpenTheTypePicker) {
  ASSERT_NE(shown(QStringLiteral("desk_empty_vault")), nullptr);
  clickNamed(QStringLiteral("desk_empty_new_item"));
  ASSERT_TRUE(until([&] { return pickerShown(); })) << "the empty vault's New item";
  EXPECT_NE(shown(QStringLiteral("desk_new_type_credential")), nullptr);
  clickNamed(QStringLiteral("desk_new_cancel"));
  ASSERT_TRUE(until([&] { return !pickerShown(); }));
  EXPECT_NE(shown(QStringLiteral("desk_empty_vault")), nullptr);

  chord(Qt::Key_N);
  ASSERT_TRUE(until([&] { return pickerShown(); })) << "Ctrl N";
  EXPECT_EQ(shown(QStringLiteral("category_picker")), nullptr) << "the narrow picker over the shell";
  // Esc ends a request with no edit running.
  chord(Qt::Key_Escape, Qt::NoModifier);
  ASSERT_TRUE(until([&] { return !pickerShown(); }));

  clickNamed(QStringLiteral("desk_new_item"));
  ASSERT_TRUE(until([&] { return pickerShown(); })) << "the toolbar's New item";
  // The search narrows the types: "email" keeps the login through its hint.
  typeInto(QStringLiteral("desk_new_search"), QStringLiteral("email"));
  EXPECT_NE(shown(QStringLiteral("desk_new_type_credential")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("desk_new_type_creditCard")), nullptr);
}

// A new item by the keyboard alone, from the empty vault and from a list with a row selected: after Ctrl N the
// typed letters filter the picker, the arrows walk from the search into the tiles, Enter picks the focused type
// and the editor's title field holds the focus for what is typed next.
TEST_F(DeskPaneAppTest, CtrlNTypingArrowsAndEnterPickATypeAndTheTitleTakesTheFocus) {
  for (const bool withItems : {false, true}) {
    SCOPED_TRACE(withItems ? "a row selected" : "the empty vault");
    if (withItems) {
      storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw"));
      scope->read(vaultRefreshProvider).bump();
      ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
      selectRow(QStringLiteral("mail"));
      settle();
    }
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(until([&] { return pickerShown(); }));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_EQ(focus->objectName().toStdString(), "desk_new_search");
    QTest::keyClicks(focus, QStringLiteral("bank"));
    settle();
    EXPECT_EQ(shown(QStringLiteral("desk_new_type_credential")), nullptr) << "the typed letters filtered nothing";
    ASSERT_NE(shown(QStringLiteral("desk_new_type_bankAccount")), nullptr);

    // Down leaves the search for the first tile; Right and Left walk the tiles in their order.
    press(Qt::Key_Down);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    const QString first = QApplication::focusWidget()->objectName();
    EXPECT_TRUE(first.startsWith(QStringLiteral("desk_new_"))) << first.toStdString();
    EXPECT_NE(first, QStringLiteral("desk_new_search"));
    press(Qt::Key_Right);
    EXPECT_NE(QApplication::focusWidget()->objectName(), first) << "Right kept the focus";
    press(Qt::Key_Left);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), first);
    ASSERT_EQ(first.toStdString(), "desk_new_type_bankAccount");

    press(Qt::Key_Return);
    ASSERT_TRUE(until([&] { return editor() != nullptr; }));
    focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName().toStdString(), "desk_edit_field_title");
    QTest::keyClicks(focus, QStringLiteral("Savings"));
    settle();
    EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_title")), QStringLiteral("Savings"));
    press(Qt::Key_Escape);
    clickNamed(QStringLiteral("desk_discard_confirm"));
    ASSERT_TRUE(until([&] { return editor() == nullptr && !pickerShown(); }));
  }
}

// The type picker's hints list a type's first fields joined as the language joins a list: the Arabic comma in
// Arabic and Urdu, the ideographic comma in Japanese and Chinese, a Latin comma elsewhere.
TEST_F(DeskPaneAppTest, TheTypePickersHintsJoinTheirFieldsAsTheLanguageWritesAList) {
  struct Case {
    const char* code;
    const char* separator;
  };
  const Case cases[] = {{"ar", "، "}, {"ur", "، "}, {"ja", "、"}, {"zh", "、"}, {"ru", ", "}, {"en", ", "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const QString code = QString::fromLatin1(c.code);
    scope->read(localeProvider).setLocale(AppLocale::fromTag(code));
    settle();
    chord(Qt::Key_N);
    ASSERT_TRUE(until([&] { return pickerShown(); }));
    const AppLocalizations t = appLocalizationsForLanguage(code);
    const QString sep = QString::fromUtf8(c.separator);
    const struct {
      const char* tile;
      QString hint;
    } hints[] = {
        {"desk_new_type_credential", t.usernameEmail() + sep + t.passwordLabel() + sep + t.totpVerificationCode()},
        {"desk_new_type_creditCard", t.cardNumber() + sep + t.cardExpiryLabel() + sep + QStringLiteral("CVV")},
        {"desk_new_type_identity", t.fullNameLabel() + sep + t.identityPassportNo() + sep + t.dateOfBirth()},
    };
    for (const auto& h : hints) {
      SCOPED_TRACE(h.tile);
      QWidget* tile = shown(QString::fromLatin1(h.tile));
      ASSERT_NE(tile, nullptr);
      QStringList texts;
      for (const QLabel* label : tile->findChildren<QLabel*>()) texts << label->text();
      EXPECT_TRUE(texts.contains(h.hint)) << texts.join(QStringLiteral(" | ")).toStdString();
      // A reader hears the type as the tile's name and the hint as its description.
      EXPECT_EQ(tile->accessibleDescription(), h.hint);
    }
    // Every other type's hint, read from its tile, joins its labels the same way.
    for (const QWidget* tile : shell()->findChildren<QWidget*>()) {
      if (!tile->isVisible() || !tile->objectName().startsWith(QStringLiteral("desk_new_type_"))) continue;
      const QString name = tile->accessibleName();
      if (sep != QStringLiteral(", ")) {
        EXPECT_FALSE(name.contains(QStringLiteral(", "))) << name.toStdString();
      }
    }
    chord(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(until([&] { return !pickerShown(); }));
  }
}

// While a new item is being made the list leads with a "New item / Not saved" row that looks selected; an empty
// vault shows only that row. Ending the request takes the row away and gives the selection back.
TEST_F(DeskPaneAppTest, AnOpenNewItemShowsItsPendingRowAtTheTopOfTheList) {
  QListView* view = shell()->itemList()->view();
  auto rows = [&] { return view->model()->rowCount(); };
  auto role = [&](int row, int r) { return view->model()->index(row, 0).data(r); };
  chord(Qt::Key_N);
  ASSERT_TRUE(until([&] { return pickerShown(); }));
  ASSERT_TRUE(until([&] { return view->isVisible(); })) << "the empty vault shows no list";
  EXPECT_EQ(shown(QStringLiteral("desk_list_empty")), nullptr);
  ASSERT_EQ(rows(), 1);
  EXPECT_TRUE(role(0, DeskItemListModel::pendingRole).toBool());
  EXPECT_TRUE(role(0, DeskItemListModel::selectedRole).toBool());
  EXPECT_EQ(role(0, Qt::AccessibleTextRole).toString(), QStringLiteral("New item, Not saved"));
  clickNamed(QStringLiteral("desk_new_cancel"));
  ASSERT_TRUE(until([&] { return !pickerShown(); }));
  EXPECT_NE(shown(QStringLiteral("desk_empty_vault")), nullptr);

  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw-1"));
  storeItem(QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("acct"), QStringLiteral("pw-2"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")) && itemTitled(QStringLiteral("Bank")); }));
  selectRow(QStringLiteral("mail"));
  settle();
  ASSERT_EQ(rows(), 2);
  chord(Qt::Key_N);
  ASSERT_TRUE(until([&] { return pickerShown(); }));
  ASSERT_TRUE(until([&] { return rows() == 3; }));
  EXPECT_TRUE(role(0, DeskItemListModel::pendingRole).toBool());
  EXPECT_TRUE(role(0, DeskItemListModel::selectedRole).toBool());
  for (int row = 1; row < rows(); ++row) {
    EXPECT_FALSE(role(row, DeskItemListModel::selectedRole).toBool()) << row;
  }
  // Through the picker into the editor, the row stays until the request ends.
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  EXPECT_EQ(rows(), 3);
  EXPECT_TRUE(role(0, DeskItemListModel::pendingRole).toBool());
  chord(Qt::Key_Escape, Qt::NoModifier);
  ASSERT_TRUE(until([&] { return editor() == nullptr && rows() == 2; }));
  EXPECT_FALSE(role(0, DeskItemListModel::pendingRole).toBool());
}

TEST_F(DeskPaneAppTest, ALoginACardAndANoteAreCreatedShownEditedInlineSavedAndReadBack) {
  struct Case {
    QString type;
    QString title;
    QList<std::pair<QString, QString>> fields;
    const char* checkKey;
    std::string expected;
    QString editField;
    QString edited;
    std::string expectedAfterEdit;
  };
  const QList<Case> cases = {
      {QStringLiteral("credential"), QStringLiteral("Mail"),
       {{QStringLiteral("desk_edit_field_username"), QStringLiteral("ann@example.org")},
        {QStringLiteral("desk_edit_field_password"), QStringLiteral("  spaced secret ")}},
       "password", "  spaced secret ", QStringLiteral("desk_edit_field_username"), QStringLiteral("bob@example.org"),
       "bob@example.org"},
      {QStringLiteral("creditCard"), QStringLiteral("Visa"),
       {{QStringLiteral("desk_edit_field_cardHolder"), QStringLiteral("Ann Smith")},
        {QStringLiteral("desk_edit_field_cardNumber"), QStringLiteral("4111111111111111")},
        {QStringLiteral("desk_edit_field_expiryDate"), QStringLiteral("1230")},
        {QStringLiteral("desk_edit_field_cvv"), QStringLiteral("123")}},
       "cardHolder", "Ann Smith", QStringLiteral("desk_edit_field_cardHolder"), QStringLiteral("Ann B Smith"),
       "Ann B Smith"},
      {QStringLiteral("secureNote"), QStringLiteral("Door codes"),
       {{QStringLiteral("desk_edit_field_note"), QStringLiteral("front 1234")}}, "note", "front 1234",
       QStringLiteral("desk_edit_field_note"), QStringLiteral("back 5678"), "back 5678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.toStdString());
    chord(Qt::Key_N);
    ASSERT_TRUE(until([&] { return pickerShown(); }));
    clickNamed(QStringLiteral("desk_new_type_") + c.type);
    ASSERT_TRUE(until([&] { return editor() != nullptr; }));
    EXPECT_TRUE(editor()->isNew());
    typeInto(QStringLiteral("desk_edit_field_title"), c.title);
    for (const auto& [field, value] : c.fields) typeInto(field, value);
    clickNamed(QStringLiteral("desk_edit_save"));
    ASSERT_TRUE(until([&] { return itemTitled(c.title).has_value() && editor() == nullptr; }))
        << "not saved: " << textOf(QStringLiteral("desk_edit_field_title")).toStdString();
    const VaultItem item = *itemTitled(c.title);
    EXPECT_EQ(item.categoryType, c.type);
    EXPECT_EQ(text(storedPayload(item.id), c.checkKey), c.expected);
    // The new item is selected and its view shows it.
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_") + item.id) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("desk_view_title")), c.title);

    // Edit inline: Ctrl E, a change, Ctrl S.
    shell()->setFocus();
    chord(Qt::Key_E);
    ASSERT_TRUE(until([&] { return editor() != nullptr; }));
    ASSERT_TRUE(until([&] { return !editor()->form().isLoadingPayload; }));
    EXPECT_FALSE(editor()->isNew());
    typeInto(c.editField, c.edited);
    chord(Qt::Key_S);
    ASSERT_TRUE(until([&] { return editor() == nullptr; })) << "Ctrl S did not save";
    const char* key = c.type == u"credential" ? "username" : c.checkKey;
    EXPECT_EQ(text(storedPayload(item.id), key), c.expectedAfterEdit);
    if (c.type == u"credential") {
      EXPECT_EQ(text(storedPayload(item.id), "password"), c.expected) << "kept as typed";
    }
  }
  EXPECT_EQ(vault()->listState().items().size(), 3);
}

TEST_F(DeskPaneAppTest, CopiesFromTheViewTheHistoryAndCtrlCGiveTheStoredBytes) {
  Json history = Json::array();
  history.push_back(Json{{"password", " old one "}, {"changedAt", 1'690'000'000'000LL}});
  Json payload{{"title", "Bank"},     {"username", "acct-7"},  {"password", "  p@ss word  "},
               {"category_type", "credential"}, {"passwordHistory", history}, {"updated_at", 1'700'000'000'000LL},
               {"created_at", 1'600'000'000'000LL}};
  storeAndSelect(QStringLiteral("bank"), QStringLiteral("Bank"), payload);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_copy_password")) != nullptr; }));
  // Hidden until revealed, then shown as stored.
  EXPECT_EQ(textOf(QStringLiteral("desk_value_password")), QStringLiteral("••••••••••••"));
  clickNamed(QStringLiteral("desk_reveal_password"));
  ASSERT_TRUE(until([&] { return textOf(QStringLiteral("desk_value_password")) == QStringLiteral("  p@ss word  "); }));

  clickNamed(QStringLiteral("desk_copy_password"));
  ASSERT_TRUE(until([&] { return clipboardText() == QStringLiteral("  p@ss word  "); })) << clipboardText().toStdString();
  clickNamed(QStringLiteral("desk_copy_username"));
  ASSERT_TRUE(until([&] { return clipboardText() == QStringLiteral("acct-7"); }));
  clickNamed(QStringLiteral("desk_hist_copy_0"));
  ASSERT_TRUE(until([&] { return clipboardText() == QStringLiteral(" old one "); })) << clipboardText().toStdString();
  shell()->setFocus();
  chord(Qt::Key_C);
  ASSERT_TRUE(until([&] { return clipboardText() == QStringLiteral("  p@ss word  "); })) << clipboardText().toStdString();
}

// Where the character at `index` of a text starts, as a widget in `font` lays it out.
qreal xOf(const QString& text, const QFont& font, qsizetype index) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return line.cursorToX(static_cast<int>(index));
}

TEST_F(DeskPaneAppTest, DirectionOverridesInATitleAndAUserNameShowAsMarksAndCopyAsStored) {
  const QString title = QStringLiteral("\u202EEvil");
  const QString user = QStringLiteral("Evil \u202Egnp.exe");
  storeAndSelectLogin(QStringLiteral("evil"), title, user);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_value_username")) != nullptr; }));

  // Each reads in the order it was typed: "E" before "vil", "gnp" before "exe", with a mark for the control.
  auto* shownTitle = qobject_cast<QLabel*>(shown(QStringLiteral("desk_view_title")));
  ASSERT_NE(shownTitle, nullptr);
  EXPECT_FALSE(shownTitle->text().contains(QChar(0x202E))) << "the override is not applied";
  EXPECT_TRUE(shownTitle->text().contains(QChar(0xFFFD)));
  // Inside a run, so that no edge of it is asked about: left to right, each next position lies further right.
  const qsizetype e = shownTitle->text().indexOf(u'E');
  EXPECT_LT(xOf(shownTitle->text(), shownTitle->font(), e + 1), xOf(shownTitle->text(), shownTitle->font(), e + 2));
  // The line draws its display text.
  auto* shownUser = qobject_cast<QLineEdit*>(shown(QStringLiteral("desk_value_username")));
  ASSERT_NE(shownUser, nullptr);
  const QString drawn = shownUser->displayText();
  const QFont face = shownUser->font();
  EXPECT_FALSE(drawn.contains(QChar(0x202E)));
  const qsizetype g = drawn.indexOf(QStringLiteral("gnp"));
  const qsizetype x = drawn.indexOf(QStringLiteral("exe"));
  ASSERT_GT(g, 0);
  EXPECT_LT(xOf(drawn, face, g + 1), xOf(drawn, face, g + 2));
  EXPECT_LT(xOf(drawn, face, g + 1), xOf(drawn, face, x + 1));
  EXPECT_LT(xOf(drawn, face, 1), xOf(drawn, face, g + 1)) << "the text before the override keeps its place";

  // The list row says the same, and the stored and copied text keep their characters.
  const auto rows = shell()->findChildren<QAbstractItemView*>();
  bool listed = false;
  for (QAbstractItemView* view : rows) {
    QAbstractItemModel* model = view->model();
    for (int r = 0; model && r < model->rowCount(); ++r) {
      const QString row = model->index(r, 0).data(Qt::DisplayRole).toString();
      if (!row.contains(QStringLiteral("Evil"))) continue;
      listed = true;
      EXPECT_FALSE(row.contains(QChar(0x202E))) << row.toStdString();
    }
  }
  EXPECT_TRUE(listed);
  clickNamed(QStringLiteral("desk_copy_username"));
  ASSERT_TRUE(until([&] { return clipboardText() == user; })) << clipboardText().toStdString();
  EXPECT_EQ(storedPayload(QStringLiteral("evil"))["title"], toUtf8(title));
}

// The editor's title and user name fields show the overrides as marks too, and save them where they were: an edit
// elsewhere changes neither text, an edit of the field keeps its control.
TEST_F(DeskPaneAppTest, TheEditorShowsDirectionOverridesAsMarksAndSavesThemAsStored) {
  const QString title = QStringLiteral("\u202EEvil");
  const QString user = QStringLiteral("Evil \u202Egnp.exe");
  storeAndSelectLogin(QStringLiteral("evil"), title, user);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
  clickNamed(QStringLiteral("desk_view_edit"));
  ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));

  for (const auto& [name, stored] : {std::pair{QStringLiteral("desk_edit_field_title"), title},
                                     std::pair{QStringLiteral("desk_edit_field_username"), user}}) {
    SCOPED_TRACE(name.toStdString());
    auto* field = qobject_cast<QLineEdit*>(shown(name));
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->displayText().contains(QChar(0x202E))) << "the override is not applied";
    EXPECT_EQ(field->displayText(), QString(stored).replace(QChar(0x202E), QChar(0xFFFD)));
  }
  // Drawn in the typed order: "gnp" left of "exe".
  auto* userField = qobject_cast<QLineEdit*>(shown(QStringLiteral("desk_edit_field_username")));
  const QString drawn = userField->displayText();
  EXPECT_LT(xOf(drawn, userField->font(), drawn.indexOf(QStringLiteral("gnp")) + 1),
            xOf(drawn, userField->font(), drawn.indexOf(QStringLiteral("exe")) + 1));

  typeInto(QStringLiteral("desk_edit_field_notes"), QStringLiteral("checked"));
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  EXPECT_EQ(storedPayload(QStringLiteral("evil"))["title"], toUtf8(title));
  EXPECT_EQ(storedPayload(QStringLiteral("evil"))["username"], toUtf8(user));
  EXPECT_EQ(text(storedPayload(QStringLiteral("evil")), "notes"), "checked");

  // Typed at the end of the field, the mark still stands for the override.
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
  clickNamed(QStringLiteral("desk_view_edit"));
  ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));
  clickNamed(QStringLiteral("desk_edit_field_title"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("X"));
  settle();
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  EXPECT_EQ(storedPayload(QStringLiteral("evil"))["title"], toUtf8(title + QStringLiteral("X")));
}

// The list's index, its search texts, the shown item's values and the line that shows the user name hold the
// decrypted user name; a lock wipes those buffers before they go, so no copy is left anywhere in memory once the
// lock has been processed.
TEST_F(DeskPaneAppTest, ALockWipesTheUserNamesTheListAndThePaneHeld) {
  // "Marigold-Otter-4417", each unit one higher.
  const char16_t* shifted = u"Nbsjhpme.Puufs.5528";
  {
    QString user = test::secretFromShifted(shifted);
    storeItem(QStringLiteral("otter"), QStringLiteral("Otter"), user, QStringLiteral("pw"));
    wipe(user);
  }
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Otter")).has_value(); }));
  selectRow(QStringLiteral("otter"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_value_username")) != nullptr; }));

  auto* list = shell()->findChild<DeskItemList*>();
  auto* view = shell()->findChild<DeskItemView*>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(view, nullptr);
  std::vector<const void*> held;
  held.push_back(list->model()->input().facts.value(QStringLiteral("otter")).username.constData());
  for (const DeskField& field : view->values()) {
    if (field.key == u"username") held.push_back(field.value.constData());
  }
  ASSERT_EQ(held.size(), 2u);
  for (const void* at : held) ASSERT_TRUE(test::memoryAtHoldsShifted(at, shifted)) << "the copies are there";

  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  clock->advance(3000);
  settle();
  for (const void* at : held) EXPECT_FALSE(test::memoryAtHoldsShifted(at, shifted)) << at;
  if (!test::kFreedBlocksQuarantined) {
    EXPECT_FALSE(test::memoryHoldsShifted(shifted));
    // The search text holds it lower-cased.
    EXPECT_FALSE(test::memoryHoldsShifted(u"nbsjhpme.puufs.5528")) << "a lower-cased copy";
  }
}

// The pane's view goes while the vault stays open, as another item is shown: the buffer of the user name it showed
// is wiped, not freed with a copy of it held by the row that goes with the view.
TEST_F(DeskPaneAppTest, TheViewsThatGoWhileTheVaultIsOpenLeaveNoCopyOfTheUserName) {
  // "Cormorant-Fern-6608", each unit one higher.
  const char16_t* shifted = u"Dpsnpsbou.Gfso.7719";
  storeShiftedItem(QStringLiteral("cormorant"), QStringLiteral("Cormorant"), {{"username", shifted}, {"password", u"qx"}});
  storeItem(QStringLiteral("dunlin"), QStringLiteral("Dunlin"), QStringLiteral("dun"), QStringLiteral("pw"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Cormorant")) && itemTitled(QStringLiteral("Dunlin")); }));
  selectRow(QStringLiteral("cormorant"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_value_username")) != nullptr; }));
  QPointer<DeskItemView> view = shell()->findChild<DeskItemView*>();
  ASSERT_NE(view, nullptr);
  const void* held = nullptr;
  for (const DeskField& field : view->values()) {
    if (field.key == u"username") held = field.value.constData();
  }
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(test::memoryAtHoldsShifted(held, shifted)) << "the view holds it";

  selectRow(QStringLiteral("dunlin"));
  ASSERT_TRUE(until([&] { return view.isNull(); })) << "the view went";
  settle();
  EXPECT_FALSE(test::memoryAtHoldsShifted(held, shifted));
}

// The whole way of an item through the screens, then a lock: nothing of its user name or password is left in
// the process's writable memory. Under the address sanitizer freed blocks wait in its quarantine and are never
// handed out again, so there the scan counts only what is still held; the plain build counts freed memory too.
TEST_F(DeskPaneAppTest, ALockLeavesNoCopyOfAnOpenedItemsUserNameOrPassword) {
  // "Kestrel-Harbour-9031" and "Violet-Anchor-Drift-6624!", each unit one higher.
  const char16_t* user = u"Lftusfm.Ibscpvs.:142";
  const char16_t* password = u"Wjpmfu.Bodips.Esjgu.7735\"";
  ASSERT_NO_FATAL_FAILURE(storeShiftedBeforeTheUnlock(QStringLiteral("heron"), QStringLiteral("Heron"),
                                                      {{"password", password}, {"username", user}}));

  selectRow(QStringLiteral("heron"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_reveal_password")) != nullptr; }));
  clickNamed(QStringLiteral("desk_reveal_password"));
  clickNamed(QStringLiteral("desk_copy_password"));
  ASSERT_TRUE(until([&] { return !clipboardText().isEmpty(); }));
  clickNamed(QStringLiteral("desk_view_edit"));
  ASSERT_TRUE(until([&] { return editor() != nullptr && shown(QStringLiteral("desk_edit_field_password")); }));
  for (const char16_t* secret : {user, password}) {
    ASSERT_TRUE(test::memoryHoldsShifted(secret, test::ScanScope::held)) << "the screens hold it now";
  }

  chord(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  clock->advance(3000);
  settle();
  EXPECT_TRUE(clipboardText().isEmpty()) << "the copied password went with the lock";
  EXPECT_FALSE(test::memoryHoldsShifted(user, test::ScanScope::held)) << "the user name";
  EXPECT_FALSE(test::memoryHoldsShifted(password, test::ScanScope::held)) << "the password";
}

// Quick access lists each item with its user name, and builds its rows anew at every letter typed: neither the
// rows that went nor those shown at the lock leave a copy of the user name behind.
TEST_F(DeskPaneAppTest, ALockLeavesNoCopyOfAUserNameTheQuickAccessRowsShowed) {
  // "Osprey-Lantern-5127", each unit one higher.
  const char16_t* user = u"Ptqsfz.Mboufso.6238";
  storeShiftedItem(QStringLiteral("otter"), QStringLiteral("Otter"), {{"username", u"puifs"}, {"password", u"qx"}});
  ASSERT_NO_FATAL_FAILURE(storeShiftedBeforeTheUnlock(QStringLiteral("osprey"), QStringLiteral("Osprey"),
                                                      {{"username", user}, {"password", u"qx"}}));

  clickNamed(QStringLiteral("desk_quick_button"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_quick_item_osprey")) != nullptr; }));
  ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shown(QStringLiteral("desk_quick_field")); }));
  // Each letter builds the rows again; the arrows move the selection over them.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("O"));
  settle();
  press(Qt::Key_Down);
  press(Qt::Key_Up);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("s"));
  settle();
  ASSERT_TRUE(until([&] {
    return shown(QStringLiteral("desk_quick_item_osprey")) && !shown(QStringLiteral("desk_quick_item_otter"));
  }));
  ASSERT_TRUE(test::memoryHoldsShifted(user, test::ScanScope::held)) << "the rows hold it now";

  chord(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  clock->advance(3000);
  settle();
  EXPECT_FALSE(test::memoryHoldsShifted(user, test::ScanScope::held)) << "the user name";
}

// A list row draws its user name from a copy of its own, with an isolate around it: each is wiped once drawn, so
// the freed memory keeps none of them while the vault is open either.
TEST_F(DeskPaneAppTest, TheListsRowsLeaveNoCopyOfTheUserNamesTheyDraw) {
  // "Plover-Quay-4410", each unit one higher; then set apart as a row draws it.
  const char16_t* user = u"Qmpwfs.Rvbz.5521";
  const char16_t* drawn = u"\u2069Qmpwfs.Rvbz.5521\u206A";
  ASSERT_NO_FATAL_FAILURE(storeShiftedBeforeTheUnlock(QStringLiteral("plover"), QStringLiteral("Plover"),
                                                      {{"username", user}, {"password", u"qx"}}));
  QWidget* viewport = shell()->itemList()->view()->viewport();
  ASSERT_TRUE(viewport->isVisible());
  for (int turn = 0; turn < 3; ++turn) viewport->repaint();
  ASSERT_TRUE(test::memoryHoldsShifted(user, test::ScanScope::held)) << "the list holds the user name";
  EXPECT_FALSE(test::memoryHoldsShifted(drawn)) << "a drawn copy";
}

// The share view shows the whole item in the clear. Its password's line selected by Ctrl A, by a double click and
// by a drag, then Ctrl C: the clipboard gets the selection as plain text only, through the secret clipboard that
// clears it; after the view is closed and the vault locked, the clipboard is empty and no copy of the user name,
// password or seed is left in the process's writable memory.
TEST_F(DeskPaneAppTest, TheShareViewsSelectionsAndCopyLeaveNoCopyOfTheItemAfterItClosesAndALock) {
  // "Osprey-Lagoon-5127", "Cobalt-Ember-Thistle-8043%" and "MFRGGZDFMZTWQ2LKNNWG23TP", each unit one higher.
  const char16_t* user = u"Ptqsfz.Mbhppo.6238";
  const char16_t* password = u"Dpcbmu.Fncfs.Uijtumf.9154&";
  const char16_t* seed = u"NGSHH[EGN[UXR3MLOOXH34UQ";
  storeShiftedItem(QStringLiteral("finch"), QStringLiteral("Finch"),
                   {{"username", user}, {"password", password}, {"field_totp_seed", seed}});
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Finch")).has_value(); }));
  selectRow(QStringLiteral("finch"));
  clickNamed(QStringLiteral("desk_view_share"));
  QLineEdit* master = nullptr;
  ASSERT_TRUE(until([&] {
    auto* page = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
    master = page ? page->passwordField() : nullptr;
    return master != nullptr;
  }));
  clickOn(master);
  QTest::keyClicks(master, QString::fromLatin1(kPassword));
  QTest::keyClick(master, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("share_text_dialog")) != nullptr; }));
  auto* dialog = qobject_cast<ShareTextDialog*>(shown(QStringLiteral("share_text_dialog")));
  ASSERT_NE(dialog, nullptr);
  QLineEdit* line = nullptr;
  const QString label = catalogueOrEnglish(shell()).passwordLabel() + QStringLiteral(": ");
  for (QLineEdit* each : dialog->lines()) {
    if (each->text().startsWith(label)) line = each;
  }
  ASSERT_NE(line, nullptr) << "no line of the password";
  const int y = line->height() / 2;
  const std::function<void()> gestures[] = {
      [&] {
        clickOn(line);
        QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
      },
      [&] {
        QTest::mouseDClick(line, Qt::LeftButton, {}, QPoint(line->width() - 12, y));
        QTest::mouseRelease(line, Qt::LeftButton, {}, QPoint(line->width() - 12, y));
      },
      [&] {
        QTest::mousePress(line, Qt::LeftButton, {}, QPoint(2, y));
        QTest::mouseMove(line, QPoint(line->width() / 2, y));
        QTest::mouseMove(line, QPoint(line->width() - 2, y));
        QTest::mouseRelease(line, Qt::LeftButton, {}, QPoint(line->width() - 2, y));
      },
  };
  for (const auto& gesture : gestures) {
    line->deselect();
    gesture();
    settle();
    EXPECT_TRUE(line->hasSelectedText()) << "the gesture selected nothing";
  }
  QTest::keyClick(line, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return !clipboardText().isEmpty(); })) << "Ctrl C copied nothing";
  {
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->formats(), QStringList{QStringLiteral("text/plain")}) << "only plain text";
    QString board = clipboardText();
    QString selected = line->selectedText();
    EXPECT_EQ(board, selected);
    wipe(board);
    wipe(selected);
  }
  EXPECT_TRUE(scope->readShared(clipboardServiceProvider)->clearPending()) << "the copy is cleared after its delay";

  clickOn(dialog->cancelButton());
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("share_text_dialog")) == nullptr; }));
  chord(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  clock->advance(3000);
  settle();
  EXPECT_TRUE(clipboardText().isEmpty()) << "the copy went with the lock";
  const struct {
    const char* name;
    const char16_t* shifted;
  } secrets[] = {{"the user name", user}, {"the password", password}, {"the seed", seed}};
  for (const auto& secret : secrets) {
    EXPECT_FALSE(test::memoryHoldsShifted(secret.shifted, test::ScanScope::held)) << secret.name;
  }
}

// Whether a picture holds any ink: a glyph name the icon font does not know draws nothing at all.
bool inked(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) return true;
    }
  }
  return false;
}

TEST_F(DeskPaneAppTest, TheIdentityDateButtonsAndTheReusePillDrawTheirGlyphs) {
  chord(Qt::Key_N);
  ASSERT_TRUE(until([&] { return pickerShown(); }));
  clickNamed(QStringLiteral("desk_new_type_identity"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  QList<DeskButton*> dates;
  ASSERT_TRUE(until([&] {
    dates.clear();
    for (DeskButton* b : editor()->findChildren<DeskButton*>()) {
      if (b->objectName().startsWith(QStringLiteral("desk_edit_date_")) && b->isVisible()) dates << b;
    }
    return dates.size() == 3;
  })) << dates.size();
  for (DeskButton* b : dates) {
    SCOPED_TRACE(b->objectName().toStdString());
    EXPECT_TRUE(MaterialIcons::codepoint(b->spec().icon).has_value()) << b->spec().icon.toStdString();
    EXPECT_TRUE(inked(MaterialIcons::icon(b->spec().icon, 16, Qt::black).pixmap(16, 16).toImage()));
  }
  clickNamed(QStringLiteral("desk_edit_cancel"));
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));

  // Two logins with one password: the view's reuse pill carries its two-arrow glyph.
  storeItem(QStringLiteral("a"), QStringLiteral("Alpha"), QStringLiteral("ann"), QStringLiteral("same-Secret-42x"));
  storeItem(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("bob"), QStringLiteral("same-Secret-42x"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Beta")).has_value(); }));
  selectRow(QStringLiteral("a"));
  const QString reused = catalogueOrEnglish(shell()).deskReasonReused();
  QLabel* glyph = nullptr;
  ASSERT_TRUE(until([&] {
    for (QLabel* label : shell()->findChildren<QLabel*>(QStringLiteral("desk_pill_label"))) {
      if (label->isVisible() && label->text() == reused) {
        for (QLabel* sibling : label->parentWidget()->findChildren<QLabel*>()) {
          if (sibling != label && !sibling->pixmap().isNull()) glyph = sibling;
        }
      }
    }
    return glyph != nullptr;
  }));
  EXPECT_TRUE(inked(glyph->pixmap().toImage())) << "the reuse pill shows no glyph";
}

TEST_F(DeskPaneAppTest, ATagMadeInTheEditorsTagDialogShowsItsOwnNameOnTheEditorsChip) {
  chord(Qt::Key_N);
  ASSERT_TRUE(until([&] { return pickerShown(); }));
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  clickNamed(QStringLiteral("desk_edit_add_tag"));
  clickNamed(QStringLiteral("tag_chip_new"));
  typeInto(QStringLiteral("tag_name_field"), QStringLiteral("Travel Plans"));
  press(Qt::Key_Return);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("tag_editor_sheet")) == nullptr; }));
  clickNamed(QStringLiteral("desk_edit_tags_done"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tags_dialog")) == nullptr; }));

  // The chip reads as the tag was written, in its chosen colour, not as its lower-cased key.
  const QString chipName = QStringLiteral("desk_edit_tag_") + VaultTagNames::keyOf(QStringLiteral("Travel Plans"));
  QStringList texts;
  ASSERT_TRUE(until([&] {
    texts.clear();
    if (QWidget* chip = shown(chipName)) {
      for (QLabel* label : chip->findChildren<QLabel*>()) texts << label->text();
    }
    return texts.contains(QStringLiteral("Travel Plans"));
  })) << texts.join(QLatin1Char('|')).toStdString();
}

// The date picker, opened by a click on a new identity's first date field.
class DeskDatePickerTest : public DeskPaneAppTest {
 protected:
  // A new identity's editor, or false with a failure.
  bool openIdentityEditor() {
    chord(Qt::Key_N);
    if (!until([&] { return pickerShown(); })) return false;
    clickNamed(QStringLiteral("desk_new_type_identity"));
    return until([&] { return editor() != nullptr; });
  }
  // The calendar of the open editor's first date field, or null.
  QWidget* clickDateField() {
    QWidget* date = nullptr;
    if (!until([&] {
          for (QWidget* w : editor()->findChildren<QWidget*>()) {
            if (!date && w->isVisible() && w->objectName().startsWith(QStringLiteral("desk_edit_date_"))) date = w;
          }
          return date != nullptr;
        })) {
      return nullptr;
    }
    clickOn(date);
    QWidget* calendar = nullptr;
    if (!until([&] { return (calendar = shown(QStringLiteral("fieldDatePickerCalendar"))) != nullptr; })) return nullptr;
    settle();
    return calendar;
  }
  QWidget* openDatePicker() { return openIdentityEditor() ? clickDateField() : nullptr; }
};

// In every language: each week of the month whole, the day names whole (Bengali's Thursday is long), and the day
// numbers and the year in ASCII digits, as the date field and the pane write them.
TEST_F(DeskDatePickerTest, TheDatePickerShowsWholeWeeksAndDayNamesAndWritesAsciiDigitsInEveryLanguage) {
  ASSERT_TRUE(openIdentityEditor());
  const QRegularExpression asciiDigits(QStringLiteral("^[0-9]+$"));
  for (const char* language : {"en", "ar", "ur", "bn", "ja"}) {
    SCOPED_TRACE(language);
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(language), {}, {}});
    settle();
    QWidget* calendar = clickDateField();
    ASSERT_NE(calendar, nullptr);
    auto* grid = calendar->findChild<QTableView*>();
    ASSERT_NE(grid, nullptr);
    // The day names and six weeks, each row whole inside the grid's visible area.
    EXPECT_GE(grid->viewport()->height(), grid->verticalHeader()->length())
        << "rows " << grid->verticalHeader()->length() << " in " << grid->viewport()->height();
    auto* cells = qobject_cast<QStyledItemDelegate*>(grid->itemDelegate());
    ASSERT_NE(cells, nullptr);
    QAbstractItemModel* model = grid->model();
    for (int column = 0; column < model->columnCount(); ++column) {
      // The first row names the days; the text is drawn inside the cell with a few pixels either side.
      const QString name = model->data(model->index(0, column)).toString();
      const double need = ui::lineWidthOf(name, grid->font()) + 6;
      EXPECT_GE(grid->columnWidth(column), need) << name.toStdString() << " is cut";
      QStringList names;
      for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        names << QLocale(QString::fromLatin1(language)).dayName(day, QLocale::ShortFormat);
      }
      EXPECT_TRUE(names.contains(name)) << name.toStdString() << " is not a day name of the language";
      for (int row = 1; row < model->rowCount(); ++row) {
        const QString shown = cells->displayText(model->data(model->index(row, column)), grid->locale());
        EXPECT_TRUE(asciiDigits.match(shown).hasMatch()) << "day " << shown.toStdString();
      }
    }
    auto* year = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
    ASSERT_NE(year, nullptr);
    EXPECT_TRUE(asciiDigits.match(year->text()).hasMatch()) << "year " << year->text().toStdString();
    clickNamed(QStringLiteral("fieldDatePickerCancel"));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("fieldDatePickerCalendar")) == nullptr; }));
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// A reader hears the dialog by its purpose and the month arrows, which show only an icon, by where they go.
TEST_F(DeskDatePickerTest, TheDatePickerAndItsMonthArrowsSayWhatTheyAre) {
  QWidget* calendar = openDatePicker();
  ASSERT_NE(calendar, nullptr);
  QWidget* dialog = shown(QStringLiteral("fieldDatePicker"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Choose date"));
  const std::pair<const char*, const char*> arrows[] = {{"qt_calendar_prevmonth", "Previous month"},
                                                        {"qt_calendar_nextmonth", "Next month"}};
  for (const auto& [key, name] : arrows) {
    auto* arrow = calendar->findChild<QWidget*>(QString::fromLatin1(key));
    ASSERT_NE(arrow, nullptr) << key;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(arrow);
    ASSERT_NE(node, nullptr) << key;
    EXPECT_EQ(node->text(QAccessible::Name), QString::fromLatin1(name)) << key;
  }
  clickNamed(QStringLiteral("fieldDatePickerCancel"));
}

TEST_F(DeskPaneAppTest, EveryOneOfManyCustomFieldsGetsItsRowAfterTheFirstOnesShowAtOnce) {
  Json fields = Json::array();
  // More than the rows shown at once, so the later ones arrive in batches.
  for (int n = 0; n < 200; ++n) {
    fields.push_back(Json{{"label", "Field " + std::to_string(n)}, {"value", " value " + std::to_string(n) + " "},
                          {"isObscured", n % 2 == 1}});
  }
  Json payload{{"title", "Many"}, {"username", "many"}, {"password", "pw"}, {"category_type", "credential"},
               {"customFields", fields}, {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'600'000'000'000LL}};
  storeAndSelect(QStringLiteral("many"), QStringLiteral("Many"), payload);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_copy_custom_0")) != nullptr; }));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_copy_custom_199")) != nullptr; }));
  EXPECT_EQ(shell()->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^desk_field_custom_\\d+$"))).size(), 200);
  // The last row copies its stored value, blanks and all, hidden or not.
  clickNamed(QStringLiteral("desk_copy_custom_199"));
  ASSERT_TRUE(until([&] { return clipboardText() == QStringLiteral(" value 199 "); })) << clipboardText().toStdString();
  clickNamed(QStringLiteral("desk_copy_custom_198"));
  ASSERT_TRUE(until([&] { return clipboardText() == QStringLiteral("value 198"); })) << clipboardText().toStdString();
}

TEST_F(DeskPaneAppTest, ALockWithTheEditorOpenBringsTheEditsBackAfterTheUnlock) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw-1"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  selectRow(QStringLiteral("mail"));
  settle();
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
  clickNamed(QStringLiteral("desk_view_edit"));
  ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("edited@example.org"));

  ASSERT_NO_FATAL_FAILURE(lockAndUnlock());
  ASSERT_TRUE(until([&] { return shellShown() && editor() != nullptr; })) << "the stored item's editor";
  ASSERT_TRUE(until([&] { return textOf(QStringLiteral("desk_edit_field_username")) == QStringLiteral("edited@example.org"); }))
      << textOf(QStringLiteral("desk_edit_field_username")).toStdString();
  EXPECT_FALSE(editor()->isNew());
  // Saved from the restored editor, the edit reaches the row.
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  EXPECT_EQ(text(storedPayload(QStringLiteral("mail")), "username"), "edited@example.org");

  // A new item's editor comes back too.
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Half done"));
  ASSERT_NO_FATAL_FAILURE(lockAndUnlock());
  ASSERT_TRUE(until([&] { return shellShown() && editor() != nullptr; })) << "the new item's editor";
  EXPECT_TRUE(editor()->isNew());
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_title")), QStringLiteral("Half done"));

  // Locked at the wide width and opened narrow: the narrow editor takes the draft, nothing is lost.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  widen(700);
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("add_item_screen")) != nullptr; })) << "no editor at 700 px";
  EXPECT_EQ(textOf(QStringLiteral("field-title")), QStringLiteral("Half done"));
}

TEST_F(DeskPaneAppTest, TheInlineEditorChangesTagsIconAndCustomFieldsAndTheSavedRowKeepsThem) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw-1"),
            {QStringLiteral("Work")});
  storeItem(QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("acct"), QStringLiteral("pw-2"),
            {QStringLiteral("Home")});
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")) && itemTitled(QStringLiteral("Bank")); }));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  const QString work = VaultTagNames::keyOf(QStringLiteral("Work"));
  const QString home = VaultTagNames::keyOf(QStringLiteral("Home"));
  EXPECT_NE(shown(QStringLiteral("desk_edit_tag_") + work), nullptr);
  EXPECT_FALSE(textOf(QStringLiteral("desk_edit_type")).isEmpty());

  // Tags: one added in the dialog, the stored one removed by its chip.
  clickNamed(QStringLiteral("desk_edit_add_tag"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("tag_chip_") + home) != nullptr; }));
  {
    // The picker sits at the top of the dialog on its surface, not centred on a grey block of its own.
    QWidget* picker = shown(QStringLiteral("desk_edit_tags_picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(picker->autoFillBackground());
    auto* card = picker->findChild<QWidget*>(QStringLiteral("tag_picker"));
    ASSERT_NE(card, nullptr);
    EXPECT_LT(card->y(), 40);
  }
  clickNamed(QStringLiteral("tag_chip_") + home);
  clickNamed(QStringLiteral("desk_edit_tags_done"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tags_dialog")) == nullptr; }));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tag_") + home) != nullptr; }));
  clickNamed(QStringLiteral("desk_edit_tag_remove_") + work);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tag_") + work) == nullptr; }));

  // Icon: a colour and a symbol from the picker.
  clickNamed(QStringLiteral("desk_edit_icon"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("item_icon_picker")) != nullptr; }));
  clickNamed(QStringLiteral("item_icon_color_3"));
  clickNamed(QStringLiteral("item_icon_tab_symbols"));
  QWidget* symbol = nullptr;
  ASSERT_TRUE(until([&] {
    for (QWidget* w : QApplication::allWidgets()) {
      // The cells are the buttons; each holds a tile whose name shares their prefix.
      if (!symbol && w->isVisible() && qobject_cast<QAbstractButton*>(w) &&
          w->objectName().startsWith(QStringLiteral("item_icon_sym_"))) {
        symbol = w;
      }
    }
    return symbol != nullptr;
  }));
  const QString symbolId = symbol->objectName().mid(QStringLiteral("item_icon_sym_").size());
  clickOn(symbol);
  clickNamed(QStringLiteral("item_icon_done"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("item_icon_picker")) == nullptr; }));

  // Custom fields: a text field, one retyped to e-mail, an address; the e-mail field dragged to the top.
  clickNamed(QStringLiteral("desk_edit_add_field"));
  clickNamed(QStringLiteral("desk_edit_add_field"));
  typeInto(QStringLiteral("desk_edit_custom_label_0"), QStringLiteral("Door"));
  typeInto(QStringLiteral("desk_edit_custom_value_0"), QStringLiteral("1234"));
  typeInto(QStringLiteral("desk_edit_custom_label_1"), QStringLiteral("Contact"));
  ASSERT_NO_FATAL_FAILURE(
      chooseInTypeMenu(QStringLiteral("desk_edit_custom_type_1"), QStringLiteral("desk_edit_custom_format_email")));
  ASSERT_TRUE(until([&] { return editor()->form().customFields.size() == 2 &&
                                 editor()->form().customFields[1]->format == FieldFormat::email; }));
  // Choosing the present format again changes nothing.
  ASSERT_NO_FATAL_FAILURE(
      chooseInTypeMenu(QStringLiteral("desk_edit_custom_type_1"), QStringLiteral("desk_edit_custom_format_email")));
  EXPECT_FALSE(editor()->form().customFields[1]->touched && editor()->form().customFields[1]->format != FieldFormat::email);
  typeInto(QStringLiteral("desk_edit_custom_value_1"), QStringLiteral("ann@example.org"));
  clickNamed(QStringLiteral("desk_edit_add_address"));
  typeInto(QStringLiteral("desk_edit_custom_value_2"), QStringLiteral("https://example.org/door"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_custom_drag_1")) != nullptr; }));
  EXPECT_EQ(shown(QStringLiteral("desk_edit_custom_drag_2")), nullptr) << "an address has no drag handle";
  {
    QWidget* handle = shown(QStringLiteral("desk_edit_custom_drag_1"));
    QWidget* first = shown(QStringLiteral("desk_edit_custom_0"));
    ASSERT_NE(first, nullptr);
    const QPoint start = handle->rect().center();
    // Dropped with its middle above the first entry's middle.
    const QPoint above = handle->mapFromGlobal(first->mapToGlobal(QPoint(first->width() / 2, -10)));
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, (start + above) / 2);
    QTest::mouseMove(handle, above);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, above);
    settle();
  }
  ASSERT_TRUE(until([&] { return textOf(QStringLiteral("desk_edit_custom_label_0")) == QStringLiteral("Contact"); }))
      << textOf(QStringLiteral("desk_edit_custom_label_0")).toStdString() << " form: "
      << editor()->form().customFields[0]->labelController->text().toStdString() << ","
      << editor()->form().customFields[1]->labelController->text().toStdString();
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_custom_label_1")), QStringLiteral("Door"));

  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return editor() == nullptr; })) << "Ctrl S did not save";
  const Json payload = storedPayload(QStringLiteral("mail"));
  EXPECT_EQ(VaultTags::tagsOf(payload), QStringList{QStringLiteral("Home")});
  EXPECT_EQ(text(payload, "icon"), "sym:" + symbolId.toStdString());
  const VaultRow row = await(WindowsDatabaseService::_instance().readVaultRow(QStringLiteral("mail")));
  ASSERT_TRUE(row.item.has_value());
  EXPECT_EQ(std::uint32_t(row.item->color), itemIconSwatches()[3]);
  EXPECT_EQ(customLabels(payload), (QStringList{"Contact", "Door", "Website"}));
  EXPECT_EQ(customValue(payload, 0, "value"), "ann@example.org");
  EXPECT_EQ(customValue(payload, 0, "type"), "email");
  EXPECT_EQ(customValue(payload, 1, "value"), "1234");
  EXPECT_EQ(customValue(payload, 2, "type"), "url");
  EXPECT_EQ(customValue(payload, 2, "value"), "https://example.org/door");

  // Opened again, the editor shows what was saved.
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_edit")) != nullptr; }));
  clickNamed(QStringLiteral("desk_view_edit"));
  ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_edit_tag_") + home) != nullptr; }));
  EXPECT_EQ(shown(QStringLiteral("desk_edit_tag_") + work), nullptr);
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_custom_label_0")), QStringLiteral("Contact"));
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_custom_value_0")), QStringLiteral("ann@example.org"));
  ASSERT_NE(shown(QStringLiteral("desk_edit_custom_type_0")), nullptr);
  EXPECT_EQ(static_cast<QAbstractButton*>(shown(QStringLiteral("desk_edit_custom_type_0")))->text(),
            FieldFormatL10n::fieldFormatName(englishAppLocalizations(), FieldFormat::email));
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_custom_value_2")), QStringLiteral("https://example.org/door"));
}

TEST_F(DeskPaneAppTest, TheViewsSyncLineFollowsTheStoreTheSettingAndTheLastSync) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw-1"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  selectRow(QStringLiteral("mail"));
  settle();
  const QString line = QStringLiteral("desk_info_") + englishAppLocalizations().deskInfoSync();
  ASSERT_TRUE(until([&] { return shown(line) != nullptr; }));
  EXPECT_EQ(textOf(line), QStringLiteral("Sync is off"));
  scope->read(autoSyncEnabledProvider).setEnabled(true);
  const CloudProviderChange change = await(scope->read(activeCloudProviderProvider).change(CloudProvider::oneDrive));
  ASSERT_FALSE(change.refusal.has_value());
  // The shown view follows without being built again.
  ASSERT_TRUE(until([&] { return textOf(line) == QStringLiteral("OneDrive · waiting to sync"); })) << textOf(line).toStdString();
  scope->read(cloudSyncStatusProvider).recordSuccess(CloudProvider::oneDrive);
  ASSERT_TRUE(until([&] { return textOf(line) == QStringLiteral("OneDrive · up to date"); })) << textOf(line).toStdString();
  scope->read(autoSyncEnabledProvider).setEnabled(false);
  ASSERT_TRUE(until([&] { return textOf(line) == QStringLiteral("Sync is off"); })) << textOf(line).toStdString();
}

TEST_F(DeskPaneAppTest, TheWifiSecurityAndCountryRowsPickTheirValuesAndAHiddenChoiceHidesAField) {
  storeItem(QStringLiteral("net"), QStringLiteral("Home net"), QStringLiteral("router"), QStringLiteral("pw-3"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Home net")).has_value(); }));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("net")));
  for (int n = 0; n < 3; ++n) clickNamed(QStringLiteral("desk_edit_add_field"));
  ASSERT_NO_FATAL_FAILURE(chooseInTypeMenu(QStringLiteral("desk_edit_custom_type_0"),
                                           QStringLiteral("desk_edit_custom_format_wifiSecurity")));
  ASSERT_NO_FATAL_FAILURE(chooseInTypeMenu(QStringLiteral("desk_edit_custom_type_1"),
                                           QStringLiteral("desk_edit_custom_format_country")));
  ASSERT_NO_FATAL_FAILURE(chooseInTypeMenu(QStringLiteral("desk_edit_custom_type_2"),
                                           QStringLiteral("desk_edit_custom_hidden")));
  ASSERT_TRUE(until([&] { return editor()->form().customFields[2]->isObscured; }));

  // Wi-Fi security: a drop-down whose first entry is WPA3.
  ASSERT_TRUE(until([&] { return qobject_cast<QComboBox*>(shown(QStringLiteral("desk_edit_field_custom_0"))) != nullptr; }));
  auto* combo = qobject_cast<QComboBox*>(shown(QStringLiteral("desk_edit_field_custom_0")));
  clickOn(combo);
  ASSERT_TRUE(until([&] { return combo->view()->isVisible(); })) << "the drop-down did not open";
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->itemText(3), englishAppLocalizations().fieldFmtWifiSecurityNone());
  // The first entry chosen from the open list by the keyboard.
  QTest::keyClick(combo->view(), Qt::Key_Home);
  QTest::keyClick(combo->view(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(until([&] { return editor()->form().customFields[0]->valueController->text() == QStringLiteral("WPA3"); }))
      << editor()->form().customFields[0]->valueController->text().toStdString();

  // Country: the box opens the sheet; a search and a click on the match pick it.
  ASSERT_NO_FATAL_FAILURE(chooseCountry(QStringLiteral("desk_edit_field_custom_1"), QStringLiteral("Norway")));
  ASSERT_TRUE(until([&] { return editor()->form().customFields[1]->valueController->text() == QStringLiteral("Norway"); }))
      << editor()->form().customFields[1]->valueController->text().toStdString();
  typeInto(QStringLiteral("desk_edit_custom_value_2"), QStringLiteral("s3cret"));
  EXPECT_EQ(qobject_cast<QLineEdit*>(shown(QStringLiteral("desk_edit_custom_value_2")))->echoMode(), QLineEdit::Password);

  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return editor() == nullptr; })) << "Ctrl S did not save";
  const Json payload = storedPayload(QStringLiteral("net"));
  EXPECT_EQ(customValue(payload, 0, "value"), "WPA3");
  EXPECT_EQ(customValue(payload, 0, "type"), "wifiSecurity");
  EXPECT_EQ(customValue(payload, 1, "value"), "Norway");
  EXPECT_EQ(customValue(payload, 1, "type"), "country");
  EXPECT_EQ(customValue(payload, 2, "value"), "s3cret");
  ASSERT_TRUE(payload["customFields"][2]["isObscured"].is_boolean());
  EXPECT_TRUE(payload["customFields"][2]["isObscured"].get<bool>());
}

// The columns of a picture that hold ink: anything unlike its corner.
std::pair<int, int> inkColumns(const QImage& image) {
  const QColor ground = image.pixelColor(0, 0);
  int left = image.width();
  int right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != ground) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

// Keys typed as the window system delivers them: to the window, which hands them to the widget holding the
// keyboard focus.
static void typeToWindow(QWidget* anyInWindow, const QString& text) {
  QWindow* window = anyInWindow->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  QApplication::processEvents();
}

// The opened editor takes the typing in its title at once: a new item's after its type is picked, a stored
// item's after Ctrl E.
TEST_F(DeskPaneAppTest, TheOpenedEditorTakesWhatIsTypedInItsTitle) {
  chord(Qt::Key_N);
  ASSERT_TRUE(until([&] { return pickerShown(); }));
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  settle();
  ASSERT_NO_FATAL_FAILURE(typeToWindow(shell(), QStringLiteral("Bank")));
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_title")), QStringLiteral("Bank"));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("ann"));
  typeInto(QStringLiteral("desk_edit_field_password"), QStringLiteral("pw-1"));
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Bank")).has_value() && editor() == nullptr; }));
  const QString id = itemTitled(QStringLiteral("Bank"))->id;

  shell()->setFocus();
  chord(Qt::Key_E);
  ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));
  settle();
  ASSERT_NO_FATAL_FAILURE(typeToWindow(shell(), QStringLiteral(" Co")));
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_title")), QStringLiteral("Bank Co")) << "the caret at the end";
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  EXPECT_EQ(text(storedPayload(id), "title"), "Bank Co");
}

// The header's type line is no control: Tab from a new card's title lands in its first field, and a card
// number typed there keeps every digit, the type unchanged.
TEST_F(DeskPaneAppTest, TabFromANewCardsTitleGoesToItsFirstFieldAndEveryDigitStaysInTheCardNumber) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_creditCard"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  settle();
  ASSERT_EQ(QApplication::focusWidget(), shown(QStringLiteral("desk_edit_field_title")));
  ASSERT_NO_FATAL_FAILURE(typeToWindow(shell(), QStringLiteral("Visa")));
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_type")), QStringLiteral("Credit Card"));
  // Each value typed after a Tab, as the window system delivers the keys; the Tabs from the title pass the
  // header's icon and tag chip, later ones a row's own buttons, on the way to the next field.
  const std::pair<const char*, QString> steps[] = {{"cardHolder", QStringLiteral("Ann")},
                                                   {"cardNumber", QStringLiteral("4111111111111111")},
                                                   {"expiryDate", QStringLiteral("1230")},
                                                   {"cvv", QStringLiteral("123")}};
  for (const auto& [key, value] : steps) {
    for (int tabs = 0; tabs < 4; ++tabs) {
      QTest::keyClick(shell()->window()->windowHandle(), Qt::Key_Tab);
      settle();
      if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) break;
    }
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, shown(QStringLiteral("desk_edit_field_") + QLatin1String(key)))
        << key << " expected, the focus is on " << (focus ? focus->objectName().toStdString() : "nothing");
    ASSERT_NO_FATAL_FAILURE(typeToWindow(shell(), value));
  }
  EXPECT_EQ(editor()->form().selectedCategoryType, QStringLiteral("creditCard"));
  EXPECT_EQ(QString(editor()->form().cardNumberController->text()).remove(QLatin1Char(' ')),
            QStringLiteral("4111111111111111"));
  // Nothing on the type line takes the focus.
  for (QWidget* w : shown(QStringLiteral("desk_edit_type_line"))->findChildren<QWidget*>()) {
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
  }
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Visa")).has_value() && editor() == nullptr; }));
  const Json stored = storedPayload(itemTitled(QStringLiteral("Visa"))->id);
  EXPECT_EQ(text(stored, "cardHolder"), "Ann");
  EXPECT_EQ(text(stored, "cardNumber"), "4111111111111111");
  EXPECT_EQ(text(stored, "cvv"), "123");
}

// An impossible date blocks the save and its own field says why; the other dates stay unmarked.
TEST_F(DeskPaneAppTest, AnImpossibleDateMarksItsFieldWhenTheSaveIsRefused) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_identity"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Me"));
  typeInto(QStringLiteral("desk_edit_field_fullName"), QStringLiteral("Ann Smith"));
  typeInto(QStringLiteral("desk_edit_field_identityNumber"), QStringLiteral("X123"));
  typeInto(QStringLiteral("desk_edit_field_dateOfBirth"), QStringLiteral("31/13/2020"));
  ASSERT_NE(textOf(QStringLiteral("desk_edit_field_dateOfBirth")), QString());
  const auto issueOf = [](const QString& key) -> QString {
    auto* line = qobject_cast<FieldIssueLine*>(shown(QStringLiteral("desk_edit_issue_") + key));
    return line && line->issue() ? line->messageLabel()->text() : QString();
  };
  EXPECT_EQ(issueOf(QStringLiteral("dateOfBirth")), QString()) << "marked while still typing";
  chord(Qt::Key_S);
  ASSERT_NE(editor(), nullptr) << "saved an impossible date";
  ASSERT_TRUE(until([&] { return !issueOf(QStringLiteral("dateOfBirth")).isEmpty(); })) << "no field marked";
  EXPECT_EQ(issueOf(QStringLiteral("dateOfIssue")), QString());
  EXPECT_EQ(issueOf(QStringLiteral("dateOfExpiry")), QString());
  EXPECT_FALSE(itemTitled(QStringLiteral("Me")).has_value());
  // Mended, the mark goes and the item saves.
  typeInto(QStringLiteral("desk_edit_field_dateOfBirth"), QStringLiteral("01/02/1990"));
  ASSERT_TRUE(until([&] { return issueOf(QStringLiteral("dateOfBirth")).isEmpty(); }))
      << issueOf(QStringLiteral("dateOfBirth")).toStdString();
  chord(Qt::Key_S);
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Me")).has_value() && editor() == nullptr; }));
}

// Ctrl S saves right after a value was chosen in a drop-down, while the drop-down still holds the focus; the
// chord arrives as the window system delivers it.
TEST_F(DeskPaneAppTest, CtrlSSavesWhileTheWifiSecurityDropDownHoldsTheFocus) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_wifiPassword"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Attic"));
  ASSERT_NO_FATAL_FAILURE(chooseFirstInDropDown(QStringLiteral("desk_edit_field_security")));
  ASSERT_TRUE(until([&] { return editor()->form().dynamicController(QStringLiteral("security")) &&
                                 editor()->form().dynamicController(QStringLiteral("security"))->text() == u"WPA3"; }));
  // The editor's rows are built again after the choice; the new drop-down takes the focus back.
  ASSERT_TRUE(until([&] { return qobject_cast<QComboBox*>(QApplication::focusWidget()) != nullptr; }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desk_edit_field_security"));
  QTest::keyClick(shell()->window()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
  settle();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Attic")).has_value() && editor() == nullptr; }))
      << "Ctrl S was swallowed by the drop-down";
  EXPECT_EQ(text(storedPayload(itemTitled(QStringLiteral("Attic"))->id), "security"), "WPA3");
}

// A new item saved by Ctrl S or by Save, beside another item: the keyboard goes on in the saved item's view (its
// first control), not in the list that shows it a moment after the editor closed.
TEST_F(DeskPaneAppTest, ANewItemSavedLeavesTheKeyboardInItsView) {
  storeAndSelectLogin(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"));
  for (const bool byChord : {true, false}) {
    SCOPED_TRACE(byChord ? "Ctrl S" : "Save");
    const QString title = byChord ? QStringLiteral("Chorded") : QStringLiteral("Pressed");
    chord(Qt::Key_N);
    clickNamed(QStringLiteral("desk_new_type_credential"));
    ASSERT_TRUE(until([&] { return editor() != nullptr; }));
    typeInto(QStringLiteral("desk_edit_field_title"), title);
    typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("bob"));
    typeInto(QStringLiteral("desk_edit_field_password"), QStringLiteral("pw-2"));
    if (byChord) {
      chord(Qt::Key_S);
    } else {
      QWidget* save = shown(QStringLiteral("desk_edit_save"));
      ASSERT_NE(save, nullptr);
      save->setFocus(Qt::TabFocusReason);
      QTest::keyClick(save, Qt::Key_Space);
    }
    ASSERT_TRUE(until([&] {
      DeskDetailPane* pane = shell()->detailPane();
      return itemTitled(title).has_value() && editor() == nullptr && pane && pane->view() && pane->view()->isVisible();
    })) << "the save did not finish";
    settle();
    QWidget* view = shell()->detailPane()->view();
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() && view->isAncestorOf(QApplication::focusWidget()); }))
        << "the keyboard is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() +
                                              std::string(" ") + QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
  }
}

// Esc closes a new item's editor and Ctrl N follows before the pane has changed: the second request opens its
// picker without asking to discard the closed editor, and its item saves.
TEST_F(DeskPaneAppTest, ANewItemStartedInTheTurnTheLastOneClosedOpensAndSaves) {
  chord(Qt::Key_N);
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  settle();
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell();
  QTest::keyClick(target, Qt::Key_Escape);
  target = QApplication::focusWidget() ? QApplication::focusWidget() : shell();
  QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier);
  settle();
  EXPECT_EQ(shown(QStringLiteral("desk_discard_dialog")), nullptr) << "asked to discard a closed editor";
  ASSERT_TRUE(until([&] { return pickerShown(); })) << "the second request was lost";
  clickNamed(QStringLiteral("desk_new_type_credential"));
  ASSERT_TRUE(until([&] { return editor() != nullptr; }));
  typeInto(QStringLiteral("desk_edit_field_title"), QStringLiteral("Second"));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("bob"));
  typeInto(QStringLiteral("desk_edit_field_password"), QStringLiteral("pw-2"));
  clickNamed(QStringLiteral("desk_edit_save"));
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Second")).has_value() && editor() == nullptr; }))
      << "the save did not finish";
  EXPECT_EQ(vault()->listState().items().size(), 1);
}

// A save held open at the database write while the user picks another item: no question offers to discard the
// running save (answering Discard used to drop the editor, yet the write still stored the edits and the list kept
// the old row). Once the write lands the item is stored, the list shows it and the pane moves to the item picked.
TEST_F(DeskPaneAppTest, PickingAnotherItemWhileASaveRunsWaitsForTheSaveAndAsksNothing) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("x"));
  storeItem(QStringLiteral("bank"), QStringLiteral("Bank"), QStringLiteral("acct-7"), QStringLiteral("pw"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 2; }));
  editRow(QStringLiteral("mail"));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("ann@example.org"));
  HeldWrites writes;
  ASSERT_TRUE(until([&] { return writes.held(); }));
  clickNamed(QStringLiteral("desk_edit_save"));
  ASSERT_TRUE(until([&] { return editor() && editor()->form().isSaving; }));

  selectRow(QStringLiteral("bank"));
  settle();
  EXPECT_EQ(shown(QStringLiteral("desk_discard_dialog")), nullptr) << "offered to discard a running save";
  ASSERT_NE(editor(), nullptr) << "the editor went while its save runs";
  EXPECT_TRUE(editor()->form().isSaving);
  // Answering Discard, were it asked, must not drop the save either.
  if (shown(QStringLiteral("desk_discard_confirm"))) clickNamed(QStringLiteral("desk_discard_confirm"));

  writes.open();
  ASSERT_TRUE(until([&] { return editor() == nullptr && shown(QStringLiteral("desk_view_bank")) != nullptr; }))
      << "the item picked was not shown after the save";
  EXPECT_EQ(shown(QStringLiteral("desk_discard_dialog")), nullptr);
  EXPECT_EQ(text(storedPayload(QStringLiteral("mail")), "username"), "ann@example.org");
  ASSERT_TRUE(until([&] {
    const std::optional<VaultItem> mail = itemTitled(QStringLiteral("Mail"));
    return mail && mail->updatedAt > 1'700'000'000'000LL;
  })) << "the list kept the row from before the save";
  EXPECT_TRUE(until([&] { return writes.done(); }));
}

}  // namespace

// In Urdu and Arabic: the values of secrets keep a left-to-right paragraph on the pane's side, in the view and
// in the inline editor; the shell is drawn into the build folder (screenshots/rtl/<language>_desktop_*.png).
void DeskPaneAppTest::checkSecretsReadLeftToRight(const QString& code) {
  scope->read(localeProvider).setLocale(AppLocale::fromTag(code));
  settle();
  ASSERT_EQ(shell()->layoutDirection(), Qt::RightToLeft);
  Json payload{{"title", "Bank"},
               {"username", "acct-7"},
               {"password", "ab-12 cd"},
               {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
               {"url", "https://bank.example.com/login"},
               {"notes", "Gate code, side door."},
               {"category_type", "credential"},
               {"updated_at", 1'700'000'000'000LL},
               {"created_at", 1'600'000'000'000LL}};
  storeAndSelect(QStringLiteral("bank"), QStringLiteral("Bank"), payload);
  clickNamed(QStringLiteral("desk_reveal_password"));
  ASSERT_TRUE(until([&] { return textOf(QStringLiteral("desk_value_password")) == QStringLiteral("ab-12 cd"); }));
  for (const char* name : {"desk_value_password", "desk_totp_code"}) {
    SCOPED_TRACE(name);
    auto* value = qobject_cast<QLabel*>(shown(QString::fromLatin1(name)));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->layoutDirection(), Qt::LeftToRight);
  }
  // "ab-12 cd" in a right-to-left paragraph would read "cd ab-12" or "12-ab cd": drawn here it is the same
  // picture as the text laid out left to right, on the right of the value's row.
  auto* password = qobject_cast<QLabel*>(shown(QStringLiteral("desk_value_password")));
  const QImage drawn = password->grab().toImage();
  const auto [left, right] = inkColumns(drawn);
  EXPECT_GT(right, password->width() - 12) << left << ".." << right << " of " << password->width();
  EXPECT_GT(left, password->width() / 2);
  QTextLayout ltr(password->text(), password->font());
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  ltr.setTextOption(option);
  ltr.beginLayout();
  ltr.createLine();
  ltr.endLayout();
  EXPECT_NEAR(right - left + 1, ltr.boundingRect().width(), 3);

  // A user's own Latin texts read in their own order on the same side, under their labels, not at the far left.
  QList<QWidget*> ownTexts{shown(QStringLiteral("desk_value_username")), shown(QStringLiteral("desk_value_notes")),
                           shown(QStringLiteral("desk_view_title"))};
  for (QLabel* label : shell()->detailPane()->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == QStringLiteral("https://bank.example.com/login")) ownTexts << label;
  }
  ASSERT_EQ(ownTexts.size(), 4);
  for (QWidget* text : ownTexts) {
    ASSERT_NE(text, nullptr);
    SCOPED_TRACE(text->objectName().toStdString());
    const QImage picture = text->grab().toImage();
    const auto [from, to] = inkColumns(picture);
    ASSERT_GE(to, 0) << "nothing drawn";
    EXPECT_GT(to, text->width() - 12) << from << ".." << to << " of " << text->width();
  }
  // "Gate code, side door." laid out right to left would draw its full stop first, at the left.
  auto* notes = qobject_cast<QLabel*>(shown(QStringLiteral("desk_value_notes")));
  ASSERT_NE(notes, nullptr);
  const QImage notesPicture = notes->grab().toImage();
  const QColor notesGround = notesPicture.pixelColor(0, 0);
  const auto strongInk = [&](int x, int y) {
    return std::abs(notesPicture.pixelColor(x, y).lightness() - notesGround.lightness()) > 60;
  };
  int notesLeft = notesPicture.width();
  for (int y = 0; y < notesPicture.height(); ++y) {
    for (int x = 0; x < notesPicture.width(); ++x) {
      if (strongInk(x, y)) notesLeft = std::min(notesLeft, x);
    }
  }
  ASSERT_LT(notesLeft, notesPicture.width() - 2);
  int top = notesPicture.height();
  int bottom = -1;
  for (int y = 0; y < notesPicture.height(); ++y) {
    for (int x = notesLeft; x < notesLeft + 2; ++x) {
      if (strongInk(x, y)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  EXPECT_GT(bottom - top, 5) << "the first ink is " << bottom - top + 1 << " px high";

  // The inline editor keeps the password and the seed left to right too; a plain text field follows the language.
  shell()->setFocus();
  chord(Qt::Key_E);
  ASSERT_TRUE(until([&] { return editor() != nullptr && !editor()->form().isLoadingPayload; }));
  for (const auto& [name, direction] : {std::pair{"desk_edit_field_password", Qt::LeftToRight},
                                        std::pair{"desk_edit_field_field_totp_seed", Qt::LeftToRight},
                                        std::pair{"desk_edit_field_title", Qt::RightToLeft}}) {
    SCOPED_TRACE(name);
    QWidget* field = shown(QString::fromLatin1(name));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->layoutDirection(), direction);
  }
  const QString folder = QDir(binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/rtl"));
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(shell()->window()->grab().save(QStringLiteral("%1/%2_desktop_editor.png").arg(folder, code)));
  chord(Qt::Key_Escape, Qt::NoModifier);
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  EXPECT_TRUE(shell()->window()->grab().save(QStringLiteral("%1/%2_desktop_pane.png").arg(folder, code)));
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("en")));
  settle();
}

namespace {

TEST_F(DeskPaneAppTest, InUrduPasswordsCodesAndCardNumbersReadLeftToRightOnThePanesSide) {
  checkSecretsReadLeftToRight(QStringLiteral("ur"));
}

TEST_F(DeskPaneAppTest, InArabicPasswordsCodesAndCardNumbersReadLeftToRightOnThePanesSide) {
  checkSecretsReadLeftToRight(QStringLiteral("ar"));
}

// The one-time-code field's hint, which opens with "Base32", stands whole under the field in every language, in
// the language's direction (from the right in Arabic and Urdu), while the code typed into it reads left to right.
TEST_F(DeskPaneAppTest, TheOneTimeCodeHintStandsWholeInTheLanguagesDirectionWhileTheCodeReadsLeftToRight) {
  storeItem("mail", "Mail", "ann@example.org", "pw");
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  for (const AppLocale& locale : supportedAppLocales()) {
    const QString code = locale.languageCode;
    SCOPED_TRACE(code.toStdString());
    scope->read(localeProvider).setLocale(locale);
    settle();
    editRow(QStringLiteral("mail"));
    auto* field = qobject_cast<QLineEdit*>(shown(QStringLiteral("desk_edit_field_field_totp_seed")));
    ASSERT_NE(field, nullptr);
    auto* hint = qobject_cast<QLabel*>(shown(QStringLiteral("desk_edit_hint_field_totp_seed")));
    ASSERT_NE(hint, nullptr);
    // The catalogue's text, its Latin runs set apart at most.
    EXPECT_EQ(QString(hint->text()).remove(QChar(0x2066)).remove(QChar(0x2069)),
              appLocalizationsForLanguage(code).addItemTotpSeedHint());
    EXPECT_EQ(layoutFaults(hint->parentWidget()), QStringList());
    const bool rtl = isRightToLeftLanguage(code);
    // "otpauth://" reads left to right inside the line: its "://" stands right of its letters, never before them.
    EXPECT_TRUE(readsLeftToRight(hint->text(), QStringLiteral("otpauth://"), hint->font(), hint->layoutDirection()))
        << hint->text().toStdString();
    const auto [left, right] = inkColumns(hint->grab().toImage());
    if (rtl) {
      EXPECT_GT(right, hint->width() - 4) << left << ".." << right << " of " << hint->width();
    } else {
      EXPECT_LT(left, 4) << left << ".." << right << " of " << hint->width();
    }
    // What is typed reads from the left, in every language.
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field, QStringLiteral("JBSWY3DP"));
    settle();
    ASSERT_EQ(field->text(), QStringLiteral("JBSWY3DP"));
    field->setEchoMode(QLineEdit::Normal);
    const QRect band = field->rect().adjusted(6, field->height() * 3 / 10, -6, -field->height() * 3 / 10);
    const auto [typedLeft, typedRight] = inkColumns(field->grab(band).toImage());
    EXPECT_LT(typedLeft, 16) << typedLeft << ".." << typedRight;
    EXPECT_LT(typedRight, band.width() / 2);
    clickNamed(QStringLiteral("desk_edit_cancel"));
    if (shown(QStringLiteral("desk_discard_confirm"))) clickNamed(QStringLiteral("desk_discard_confirm"));
    ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  }
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("en")));
  settle();
}

// Whether a plus of arms `arm` long is drawn in about `ink`'s colour around `centre` of a picture.
bool plusAt(const QImage& image, QPoint centre, const QColor& ink, int arm = 3) {
  const auto inked = [&](int x, int y) {
    for (const QPoint p : {QPoint(x, y), QPoint(x - 1, y), QPoint(x, y - 1), QPoint(x - 1, y - 1)}) {
      const QColor c = image.pixelColor(p);
      if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 150) {
        return true;
      }
    }
    return false;
  };
  for (int d = -arm; d <= arm; ++d) {
    if (!inked(centre.x() + d, centre.y()) || !inked(centre.x(), centre.y() + d)) return false;
  }
  return true;
}

// In Arabic and Urdu the editor's add rows and tag chips begin at the right, where the language's lines begin:
// the plus of each add row and of the add-tag chip stands at its right end, a tag chip's dot right of its name.
TEST_F(DeskPaneAppTest, TheEditorsAddRowsAndTagChipsBeginAtTheRightInRightToLeftLanguages) {
  Json payload{{"title", "Mail"},          {"username", "ann@example.org"}, {"password", "pw"},
               {"category_type", "credential"}, {"tags", Json::array({"Work"})},
               {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'700'000'000'000LL}};
  storeAndSelect(QStringLiteral("mail"), QStringLiteral("Mail"), payload);
  for (const QString& code : {QStringLiteral("ar"), QStringLiteral("ur")}) {
    SCOPED_TRACE(code.toStdString());
    scope->read(localeProvider).setLocale(AppLocale::fromTag(code));
    settle();
    ASSERT_EQ(shell()->layoutDirection(), Qt::RightToLeft);
    editRow(QStringLiteral("mail"));
    const QColor ink = DeskPalette::of(editor()).accentText();
    for (const char* name : {"desk_edit_add_field", "desk_edit_add_address"}) {
      SCOPED_TRACE(name);
      QWidget* row = shown(QString::fromLatin1(name));
      ASSERT_NE(row, nullptr);
      EXPECT_TRUE(plusAt(row->grab().toImage(), QPoint(row->width() - 19, row->height() / 2), ink));
    }
    QWidget* add = shown(QStringLiteral("desk_edit_add_tag"));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(plusAt(add->grab().toImage(), QPoint(add->width() - 14, add->height() / 2), ink, 2));
    QWidget* chip = shown(QStringLiteral("desk_edit_tag_") + VaultTagNames::keyOf(QStringLiteral("Work")));
    ASSERT_NE(chip, nullptr);
    QWidget* name = chip->findChild<QLabel*>();
    QWidget* remove = chip->findChild<DeskButton*>();
    ASSERT_TRUE(name && remove);
    EXPECT_GT(name->x(), remove->x());
    clickNamed(QStringLiteral("desk_edit_cancel"));
    ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  }
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("en")));
  settle();
}

// The editing bar's hint keeps to one line in every language at 1280 px: where the bar has too little room for
// it, it ends in an ellipsis rather than being cut off, and it never pushes the bar's buttons out.
TEST_F(DeskPaneAppTest, TheEditingBarsHintEndsInAnEllipsisWhereItHasTooLittleRoom) {
  storeItem("mail", "Mail", "ann@example.org", "pw");
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  for (const AppLocale& locale : supportedAppLocales()) {
    SCOPED_TRACE(locale.languageCode.toStdString());
    scope->read(localeProvider).setLocale(locale);
    settle();
    editRow(QStringLiteral("mail"));
    const QString hint = appLocalizationsForLanguage(locale.languageCode).deskEditingHint();
    QWidget* bar = shown(QStringLiteral("desk_edit_bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(clippedLabels(bar), QStringList());
    QLabel* shownHint = nullptr;
    for (QLabel* label : bar->findChildren<QLabel*>()) {
      // A cut inside a joined word keeps the letter's joined form with a zero-width joiner before the ellipsis.
      QString text = label->text();
      text.remove(QChar(0x200D));
      if (label->isVisible() && text.size() > 1 && hint.startsWith(text.chopped(1))) shownHint = label;
    }
    ASSERT_NE(shownHint, nullptr) << "the hint is not shown";
    EXPECT_TRUE(shownHint->text() == hint || shownHint->text().endsWith(QChar(0x2026)))
        << shownHint->text().toStdString();
    for (const char* button : {"desk_edit_cancel", "desk_edit_save"}) {
      QWidget* b = shown(QString::fromLatin1(button));
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(bar->rect().contains(QRect(b->mapTo(bar, QPoint(0, 0)), b->size()))) << button;
    }
    clickNamed(QStringLiteral("desk_edit_cancel"));
    ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  }
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("en")));
  settle();
}

// The inline editor types secrets and values of a fixed direction in the monospaced face: a login's password,
// one-time-code seed, hidden custom field and address, a card's number, code and PIN; a user name keeps the
// text face.
TEST_F(DeskPaneAppTest, TheEditorTypesSecretsInTheMonospacedFace) {
  const Json hidden{{"label", "Door"}, {"value", "4711"}, {"isObscured", true}};
  storePayload(QStringLiteral("mail"), Json{{"title", "Mail"},          {"username", "ann"},
                                            {"password", "pw"},          {"url", "https://mail.example.org"},
                                            {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
                                            {"customFields", Json::array({hidden})},
                                            {"category_type", "credential"}, {"updated_at", 1'700'000'000'000LL},
                                            {"created_at", 1'700'000'000'000LL}});
  storePayload(QStringLiteral("visa"), Json{{"title", "Visa"},         {"cardHolder", "Ann"},
                                            {"cardNumber", "4111111111111111"}, {"cvv", "123"},
                                            {"pin", "1234"},            {"category_type", "creditCard"},
                                            {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'700'000'000'000LL}});
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")) && itemTitled(QStringLiteral("Visa")); }));
  const auto face = [](const char* name) {
    QWidget* field = shown(QString::fromLatin1(name));
    return field ? QFontInfo(field->font()).family() : QStringLiteral("<not shown>");
  };
  const QString mono = QStringLiteral("JetBrains Mono");
  editRow(QStringLiteral("mail"));
  for (const char* name : {"desk_edit_field_password", "desk_edit_field_field_totp_seed", "desk_edit_custom_value_0",
                           "desk_edit_field_url"}) {
    EXPECT_EQ(face(name), mono) << name;
  }
  EXPECT_NE(face("desk_edit_field_username"), mono);
  clickNamed(QStringLiteral("desk_edit_cancel"));
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  editRow(QStringLiteral("visa"));
  for (const char* name : {"desk_edit_field_cardNumber", "desk_edit_field_cvv", "desk_edit_field_pin"}) {
    EXPECT_EQ(face(name), mono) << name;
  }
}

// The palette's export with an unsaved edit open asks to discard first: kept, the edit stays and the settings
// stay hidden; discarded, the settings show with the export's format dialog.
TEST_F(DeskPaneAppTest, ThePalettesExportAsksToLeaveAnOpenEditFirst) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw-1"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("edited@example.org"));
  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "kept");
    chord(Qt::Key_K);
    ASSERT_TRUE(until([&] { return shell()->palette() && shell()->palette()->isVisible(); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("> export"));
    settle();
    chord(Qt::Key_Return, Qt::NoModifier);
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_discard_dialog")) != nullptr; }))
        << "the export started over an unsaved edit";
    EXPECT_EQ(shown(QStringLiteral("exportFormatDialog")), nullptr);
    clickNamed(discard ? QStringLiteral("desk_discard_confirm") : QStringLiteral("desk_discard_cancel"));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_discard_dialog")) == nullptr; }));
    if (!discard) {
      settle();
      EXPECT_FALSE(shell()->state().settingsOpen);
      EXPECT_EQ(shown(QStringLiteral("exportFormatDialog")), nullptr);
      EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_username")), QStringLiteral("edited@example.org"));
    }
  }
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("exportFormatDialog")) != nullptr; }));
  EXPECT_TRUE(shell()->state().settingsOpen);
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(text(storedPayload(QStringLiteral("mail")), "username"), "me@example.org");
}

// One-time-password links handed over by the host while the shell is shown.
class DeskLinkAppTest : public DeskPaneAppTest {
 protected:
  void SetUp() override {
    deepLinks.answer("getInitialLink", ChannelValue());
    DeskPaneAppTest::SetUp();
  }
  void hand(const char* link) {
    EXPECT_TRUE(deepLinks.call("onDeepLink", ChannelValue(QString::fromLatin1(link))).isSuccess());
    settle();
  }

  FakeHostChannel deepLinks{pair->host(), DesktopDeepLinkService::kChannelName};
};

constexpr char kAcmeLink[] = "otpauth://totp/Acme:bob?secret=KRSXG5CTMVRXEZLU&issuer=Acme";

// With an edit open the link asks to discard it first: kept, the edit stays and the toast says the link was not
// opened; discarded, the link's new item opens in the pane. With a dialog over the shell the link opens the
// editor of its own.
TEST_F(DeskLinkAppTest, AOneTimePasswordLinkAsksToLeaveAnOpenEditAndYieldsToADialogOverTheShell) {
  storeItem(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("me@example.org"), QStringLiteral("pw-1"));
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return itemTitled(QStringLiteral("Mail")).has_value(); }));
  ASSERT_NO_FATAL_FAILURE(editRow(QStringLiteral("mail")));
  typeInto(QStringLiteral("desk_edit_field_username"), QStringLiteral("edited@example.org"));

  hand(kAcmeLink);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_discard_dialog")) != nullptr; }))
      << "the link did not ask to leave the edit";
  clickNamed(QStringLiteral("desk_discard_cancel"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_discard_dialog")) == nullptr; }));
  ASSERT_TRUE(until([&] {
    return TovikToast::current() && TovikToast::current()->message() == englishAppLocalizations().deskOtpLinkNotOpened();
  }));
  EXPECT_EQ(TovikToast::current()->glyph(), KvGlyph::errorCircle);
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_username")), QStringLiteral("edited@example.org"));
  EXPECT_EQ(shown(QStringLiteral("add_item_screen")), nullptr);

  hand(kAcmeLink);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_discard_dialog")) != nullptr; }));
  clickNamed(QStringLiteral("desk_discard_confirm"));
  ASSERT_TRUE(until([&] { return editor() != nullptr && editor()->isNew(); }));
  EXPECT_EQ(textOf(QStringLiteral("desk_edit_field_title")), QStringLiteral("Acme"));
  EXPECT_EQ(editor()->form().usernameController->text(), QStringLiteral("bob"));
  EXPECT_EQ(shown(QStringLiteral("add_item_screen")), nullptr);
  EXPECT_EQ(text(storedPayload(QStringLiteral("mail")), "username"), "me@example.org");

  // A dialog over the shell: the shell answers no and the link opens its own editor.
  clickNamed(QStringLiteral("desk_edit_cancel"));
  if (until([&] { return shown(QStringLiteral("desk_discard_dialog")) != nullptr || editor() == nullptr; }) &&
      shown(QStringLiteral("desk_discard_dialog"))) {
    clickNamed(QStringLiteral("desk_discard_confirm"));
  }
  ASSERT_TRUE(until([&] { return editor() == nullptr; }));
  shell()->setFocus();
  chord(Qt::Key_Slash);
  ASSERT_TRUE(until([&] { return shortcutList() != nullptr; }));
  hand(kAcmeLink);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("add_item_screen")) != nullptr; }))
      << "the link opened nowhere";
  EXPECT_EQ(editor(), nullptr);
}

}  // namespace
}  // namespace kv::test
