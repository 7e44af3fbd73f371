// The item editor screen driven through its widgets: creating and editing items against the real database,
// the unsaved-changes guard, custom fields, the sections of each category, deleting with undo and restoring a
// draft sealed across a lock.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPromise>

#include "app/features/editor/add_item_draft.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/services/database_service_write_chain.h"
#include "app/state/vault_filter_state.h"
#include "tests/app/editor_screens/editor_screen_fixture.h"
#include "platform/core/display_text.h"
#include "tests/support/pixels.h"
#include "tests/support/text_order.h"

namespace kv::test {
namespace {

TEST_F(EditorScreenTest, NewLoginIsSavedAndClosesWithTrue) {
  AddItemScreen* page = open({});
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("add_item_title"))->text(), en().addItem());
  EXPECT_EQ(find<QPushButton>(QStringLiteral("add_item_save"))->text(), en().saveItem());
  EXPECT_EQ(find<QWidget>(QStringLiteral("add_item_delete")), nullptr);

  type(QStringLiteral("field-title"), QStringLiteral("Mail"));
  type(QStringLiteral("field-username"), QStringLiteral("bob@example.com"));
  type(QStringLiteral("field-password"), QStringLiteral("s3cret-pass"));
  const bool savedAndClosed = saveAndClose();
  // The streamed message is evaluated only when the assertion fails, so screen() is not asked for
  // its form after a page that closed as expected.
  ASSERT_TRUE(savedAndClosed) << snacks().currentKey().toStdString() << " saving " << screen()->form().isSaving;
  EXPECT_TRUE(result());
  const QStringList ids = allIds();
  ASSERT_EQ(ids.size(), 1);
  const Json stored = storedPayload(ids.first());
  EXPECT_EQ(stored.at("title"), "Mail");
  EXPECT_EQ(stored.at("username"), "bob@example.com");
  EXPECT_EQ(stored.at("password"), "s3cret-pass");
  EXPECT_EQ(stored.at("category_type"), "credential");
}

TEST_F(EditorScreenTest, RefusedSaveKeepsThePageAndWhatWasTyped) {
  open({});
  type(QStringLiteral("field-username"), QStringLiteral("bob"));
  click(QStringLiteral("add_item_save"));  // no title
  // Waiting for the snack comes before the checks that nothing was closed or stored. Made straight
  // after the click, those checks could pass merely because the save had not got that far.
  EXPECT_TRUE(waitUntil([this] { return snacks().isShowing(); }));
  EXPECT_FALSE(closed());
  EXPECT_TRUE(allIds().isEmpty());
  EXPECT_EQ(textOf(QStringLiteral("field-username")), QStringLiteral("bob"));
}

TEST_F(EditorScreenTest, EditedItemIsWrittenOverAChangeStoredMeanwhile) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  EXPECT_EQ(find<QLabel>(QStringLiteral("add_item_title"))->text(), en().editItem());
  EXPECT_EQ(find<QPushButton>(QStringLiteral("add_item_save"))->text(), en().updateItem());
  EXPECT_EQ(textOf(QStringLiteral("field-username")), QStringLiteral("alice"));
  EXPECT_EQ(find<QWidget>(QStringLiteral("add_item_category")), nullptr);

  // Another writer (a sync) changes the password after the editor read the row.
  const VaultRow current = await(service->readVaultRow(QStringLiteral("item-1")));
  // The stored payload changes under the open editor, which still holds the values it loaded. The
  // editor itself touches just the notes, so a correct save carries the new notes and leaves the
  // other writer's password in place; writing back everything it loaded would undo that password.
  Json changed = *current.payload;
  changed["password"] = "from-sync";
  changed["updated_at"] = 5000;
  const VaultItem other = DatabaseService::_itemFrom(QStringLiteral("item-1"), seal(changed), changed);
  // The write takes effect only if the stored cipher text is still the one just read, so it is
  // given that text for comparison. The assertion makes sure the competing change really is in the
  // database before the editor saves.
  ASSERT_TRUE(await(service->writeVaultItemIfUnchanged(other, current.item->encryptedPayload)));

  auto* notes = find<QPlainTextEdit>(QStringLiteral("field-notes"));
  ASSERT_NE(notes, nullptr);
  notes->setFocus();
  QTest::keyClicks(notes, QStringLiteral("edited"));
  settle();
  ASSERT_TRUE(saveAndClose());
  EXPECT_TRUE(result());
  const Json stored = storedPayload(QStringLiteral("item-1"));
  EXPECT_EQ(stored.at("notes"), "edited");
  EXPECT_EQ(stored.at("password"), "from-sync");
  // The save has to stamp a time later than the 5000 of the other writer, so that the merged item
  // counts as the newest one.
  EXPECT_GT(stored.at("updated_at").get<std::int64_t>(), 5000);
  EXPECT_EQ(allIds(), QStringList{QStringLiteral("item-1")});
}

TEST_F(EditorScreenTest, UnreadablePayloadShowsTheNoticeAndCannotBeSaved) {
  // The same unreadable payload is stored and carried by the row, so loading fails whichever of
  // the two the editor reads. The title and category still come as plain values in the row.
  putRaw(QStringLiteral("item-x"), foreignCipher());
  VaultItem row;
  row.id = QStringLiteral("item-x");
  row.title = QStringLiteral("Broken");
  row.categoryType = QStringLiteral("credential");
  row.encryptedPayload = foreignCipher();
  open({.item = row});
  EXPECT_NE(find<QWidget>(QStringLiteral("add_item_load_failed")), nullptr);
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("add_item_save"))->isEnabled());
  EXPECT_TRUE(waitUntil([this] { return snacks().isShowing(); }));
  type(QStringLiteral("field-title"), QStringLiteral("changed"));
  back();  // a failed load never asks
  EXPECT_TRUE(closed());
  EXPECT_FALSE(result());
}

// --- Leaving with unsaved changes ---

TEST_F(EditorScreenTest, LeavingWithoutRealChangesDoesNotAsk) {
  // Whether there is something to lose is judged by the values, not by the fact that the user did
  // something: a title typed as "x" and emptied again equals the start, and revealing or unfolding
  // alters only the display.
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"typed and deleted again",
       [this] {
         type(QStringLiteral("field-title"), QStringLiteral("x"));
         type(QStringLiteral("field-title"), QString());
       }},
      {"password revealed", [this] { click(QStringLiteral("field-password-reveal")); }},
      {"advanced section opened", [this] { click(QStringLiteral("add_item_advanced_header")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open({});
    c.act();
    back();
    EXPECT_EQ(anyButton(QStringLiteral("tablet_discard_confirm")), nullptr);
    EXPECT_TRUE(closed());
  }
}

TEST_F(EditorScreenTest, PrefilledPasswordIsShownAndIsNoChange) {
  open({.prefillPassword = QStringLiteral("generated-1")});
  // Shown in clear: the wrapping editor, which has no mask.
  auto* password = find<QPlainTextEdit>(QStringLiteral("field-password"));
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->toPlainText(), QStringLiteral("generated-1"));
  // The password row's two kinds of input share one object name, so the requested type tells which
  // one is in place: a QPlainTextEdit when the text is shown wrapped, a QLineEdit when it is
  // masked.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-password")), nullptr);
  EXPECT_TRUE(find<QWidget>(QStringLiteral("add_item_keep_on_screen")) != nullptr);
  back();
  EXPECT_TRUE(closed());
}

TEST_F(EditorScreenTest, AShownSecretTakesUpToTwoLinesAndAHiddenCompactOrShortFormattedOneLine) {
  // Hidden template fields with a formatter of their own: a PIN (digits only) and an IBAN.
  TemplateRepository::clearCachesForTest();
  TemplateRepository repository([](const QString&) {
    QByteArray json(kEditorTemplates);
    json.chop(2);  // the closing "]}"
    // The appended text starts with a comma and brings its own closing "]}", so the Locker
    // template becomes one more element of the array that was cut open. This needs
    // kEditorTemplates to end in exactly those two characters, without a trailing blank.
    json.append(R"(,
      {"id":"locker","categoryId":"finance","name":"Locker","icon":"github.svg",
       "fields":[{"labelKey":"field_pin","type":"pin"},
                 {"labelKey":"field_iban","type":"iban","isSecure":true}]}]})");
    return std::optional<QByteArray>(json);
  });
  repository.loadTemplates();

  const QString shortText = QStringLiteral("s3cret");
  const QString longText = QString(60, QLatin1Char('x'));
  const QString veryLongText = QString(400, QLatin1Char('y'));
  const QString seed = QStringLiteral("JBSWY3DPEHPK3PXP");
  // Four copies of the 16-character seed make 64 characters once the spaces are dropped, enough
  // for the two lines its case expects. trimmed() takes off the blank that the last copy leaves.
  const QString spacedSeeds = QStringLiteral("JBSW Y3DP EHPK 3PXP ").repeated(4).trimmed();
  const QString credential = QStringLiteral("credential");
  const QString acme = QStringLiteral("template_acme");
  const QString locker = QStringLiteral("template_locker");
  enum class Entry { typed, pasted };
  // Each case enters one text into one row and states the resulting value, the kind of input and
  // its height in lines. Hidden rows are a single masked line edit. Shown ones wrap, except for
  // the card code and the digits-only PINs. The last two members have defaults, so the cases that
  // type into a visible section can omit them.
  struct Case {
    const char* name;
    QString category;
    QString key;  // the payload key of an obscured or card row; empty for the password row
    QString text;
    QString expected;  // the value after the row's formatter
    bool reveal;       // shown before the text is entered
    bool wraps;        // a wrapping editor (else a line edit)
    int lines;
    Entry entry = Entry::typed;
    bool openAdvanced = false;
  } cases[] = {
      {"hidden, long", credential, {}, longText, longText, false, false, 1},
      {"shown, short", credential, {}, shortText, shortText, true, true, 1},
      {"shown, long", credential, {}, longText, longText, true, true, 2},
      {"shown, longer than two lines", credential, {}, veryLongText, veryLongText, true, true, 2},
      {"card security code, shown (compact)", QStringLiteral("creditCard"), QStringLiteral("cvv"),
       QStringLiteral("123"), QStringLiteral("123"), true, false, 1},
      {"card PIN, shown (digits only)", QStringLiteral("creditCard"), QStringLiteral("pin"), QStringLiteral("43 21"),
       QStringLiteral("4321"), true, false, 1},
      {"hidden field, hidden", acme, QStringLiteral("field_password"), longText, longText, false, false, 1},
      {"hidden field, shown, short", acme, QStringLiteral("field_password"), shortText, shortText, true, true, 1},
      {"hidden field, shown, long", acme, QStringLiteral("field_password"), veryLongText, veryLongText, true, true,
       2},
      {"one-time-code card seed, hidden", credential, QStringLiteral("field_totp_seed"), seed, seed, false, false, 1,
       Entry::typed, true},
      {"one-time-code card seed, shown, spaces dropped", credential, QStringLiteral("field_totp_seed"), spacedSeeds,
       QString(spacedSeeds).remove(QLatin1Char(' ')), true, true, 2, Entry::typed, true},
      {"one-time-code card seed, shown, link pasted", credential, QStringLiteral("field_totp_seed"),
       QStringLiteral("otpauth://totp/Acme:bob?secret=") + seed + QStringLiteral("&issuer=Acme"), seed, true, true,
       1, Entry::pasted, true},
      {"hidden PIN field, shown (digits only)", locker, QStringLiteral("field_pin"), QStringLiteral("98-76"),
       QStringLiteral("9876"), true, false, 1},
      {"hidden IBAN field, shown, grouped", locker, QStringLiteral("field_iban"),
       QStringLiteral("mt84malt011000012345mtlcast001s"), QStringLiteral("MT84 MALT 0110 0001 2345 MTLC AST0 01S"),
       true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open({.initialCategory = c.category});
    // The seed row of a login sits in the advanced section, so that section is unfolded before the
    // row's controls are clicked or looked up.
    if (c.openAdvanced) click(QStringLiteral("add_item_advanced_header"));
    // The prefix is put before the whole key, even when the key has one of its own: "cvv" gives
    // "field-cvv" and "field_pin" gives "field-field_pin". The reveal button's name adds "-reveal"
    // to that.
    const QString row = QStringLiteral("field-") + (c.key.isEmpty() ? QStringLiteral("password") : c.key);
    if (c.reveal) click(row + QStringLiteral("-reveal"));
    // Looked up after the reveal, because revealing may swap the line edit for a wrapping editor.
    // The two assertions together demand that exactly one of them exists.
    auto* line = find<QLineEdit>(row);
    auto* wrapping = find<QPlainTextEdit>(row);
    ASSERT_EQ(wrapping != nullptr, c.wraps);
    ASSERT_EQ(line != nullptr, !c.wraps);
    QWidget* input = c.wraps ? static_cast<QWidget*>(wrapping) : line;
    // Entered as a user would, into the input the row shows now.
    input->setFocus();
    // Selecting everything first makes the entry replace whatever the row already holds.
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    // The link goes through the clipboard so that it arrives as one change, which is what lets it
    // be recognised and reduced to its secret.
    if (c.entry == Entry::pasted) {
      QGuiApplication::clipboard()->setText(c.text);
      QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(input, c.text);
    }
    settle();
    // The input shows the formatted value and the model holds the same text: "43 21" becomes
    // "4321", and the 31 characters of the IBAN come out in capitals, in groups of four with seven
    // blanks, 38 characters in all.
    EXPECT_EQ(textOf(row), c.expected);
    const AddItemForm& form = screen()->form();
    // The password has a controller of its own in the form; the other rows are looked up by their
    // payload key.
    const TextFieldModel* model = c.key.isEmpty() ? form.passwordController.get() : form.controllerForKey(c.key);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->text(), c.expected);
    if (c.entry == Entry::pasted) {
      EXPECT_EQ(form.titleController->text(), QStringLiteral("Acme"));
    }
    // Entering text can rebuild the page, so the inputs are looked up again; the earlier pointers
    // may refer to widgets that are gone.
    line = find<QLineEdit>(row);
    wrapping = find<QPlainTextEdit>(row);
    ASSERT_EQ(wrapping != nullptr, c.wraps);
    if (line) {
      EXPECT_EQ(line->echoMode(), c.reveal ? QLineEdit::Normal : QLineEdit::Password);
    }
    input = c.wraps ? static_cast<QWidget*>(wrapping) : line;
    const int lineSpacing = input->fontMetrics().lineSpacing();
    // The input stands as high as its lines, plus its margins (less than one more line).
    EXPECT_GE(input->height(), c.lines * lineSpacing);
    // The height must lie from the expected number of lines up to, but not including, one line
    // more. With a line spacing of 16, a two-line input may be 32 to 47 pixels high, and the
    // 400-character text may not stretch it further.
    EXPECT_LT(input->height(), (c.lines + 1) * lineSpacing);
    if (wrapping) {
      // A rebuild of the page keeps the caret where it was.
      wrapping->setFocus();
      QTextCursor caret = wrapping->textCursor();
      // Position 1 is neither the start nor the end of the text, so a rebuilt editor that merely
      // puts its caret at either end would be noticed.
      caret.setPosition(1);
      wrapping->setTextCursor(caret);
      screen()->form().changed();
      settle();
      // changed() makes the page rebuild, so the editor is fetched again. Both the focus and the
      // caret must have moved over to the one now in place.
      wrapping = find<QPlainTextEdit>(row);
      ASSERT_NE(wrapping, nullptr);
      EXPECT_EQ(QApplication::focusWidget(), wrapping);
      EXPECT_EQ(wrapping->textCursor().position(), 1);
      // Return leaves the value one line.
      wrapping->setFocus();
      QTest::keyClick(wrapping, Qt::Key_Return);
      EXPECT_EQ(wrapping->toPlainText(), c.expected);
      EXPECT_EQ(model->text(), c.expected);
      // Hidden again: one masked line.
      click(row + QStringLiteral("-reveal"));
      ASSERT_NE(find<QLineEdit>(row), nullptr);
      EXPECT_EQ(find<QLineEdit>(row)->echoMode(), QLineEdit::Password);
      EXPECT_EQ(textOf(row), c.expected);
    }
    // Leave, dropping what was typed.
    back();
    if (QAbstractButton* discard = anyButton(QStringLiteral("tablet_discard_confirm"))) click(discard);
    ASSERT_TRUE(closed());
  }
}

TEST_F(EditorScreenTest, GeneratedPasswordReplacesThePasswordAndIsShown) {
  open({});
  type(QStringLiteral("field-password"), QStringLiteral("typed"));
  click(QStringLiteral("field-password-generate"));
  PasswordGeneratorSheet* sheet = nullptr;
  // The sheet can hang under any top-level window, so all of them are searched instead of the
  // editor's window alone.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!sheet) sheet = top->findChild<PasswordGeneratorSheet*>();
  }
  ASSERT_NE(sheet, nullptr);
  // Read before the button is clicked, because using the password closes the sheet that holds it.
  const QString generated = sheet->password();
  ASSERT_FALSE(generated.isEmpty());
  click(sheet->useButton());
  auto* password = find<QPlainTextEdit>(QStringLiteral("field-password"));  // shown in clear
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->toPlainText(), generated);
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-password")), nullptr);
  EXPECT_EQ(screen()->form().passwordController->text(), generated);
  // The sheet does not have to vanish within the click; the wait ends once no top-level window
  // contains one.
  EXPECT_TRUE(waitUntil([] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->findChild<PasswordGeneratorSheet*>()) return false;
    }
    return true;
  }));
}

TEST_F(EditorScreenTest, EditAsksBeforeLeavingAndOnlyDiscardCloses) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  type(QStringLiteral("field-username"), QStringLiteral("mallory"));
  ASSERT_TRUE(screen()->hasUnsavedChanges());

  back();
  back();  // a second request while the question shows opens no second one
  ASSERT_NE(anyButton(QStringLiteral("tablet_discard_cancel")), nullptr);
  int dialogs = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Dialogs are counted by name under every top-level window, so a second one would be found
    // wherever it was parented. Cancelling must then leave both the page and the typed name as
    // they were.
    dialogs += static_cast<int>(top->findChildren<QWidget*>(QStringLiteral("tablet_discard_dialog")).size());
  }
  EXPECT_EQ(dialogs, 1);
  click(anyButton(QStringLiteral("tablet_discard_cancel")));
  EXPECT_FALSE(closed());
  EXPECT_EQ(textOf(QStringLiteral("field-username")), QStringLiteral("mallory"));

  back();
  click(anyButton(QStringLiteral("tablet_discard_confirm")));
  ASSERT_TRUE(closed());
  EXPECT_FALSE(result());
  EXPECT_EQ(storedPayload(QStringLiteral("item-1")).at("username"), "alice");
}

// Back while the save waits at the database write: the page stays until the save ends, then closes as saved.
// It used to close at once, reporting nothing saved, while the write still stored the edits.
TEST_F(EditorScreenTest, BackWhileASaveRunsKeepsThePageUntilTheSaveClosesIt) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  type(QStringLiteral("field-username"), QStringLiteral("mallory"));
  // The database's write chain held by a write of its own until the gate opens.
  auto gate = std::make_shared<QPromise<void>>();
  // A QPromise has to be started before it can be finished. The gate and the flag are held by
  // shared pointers copied into the job, so they stay alive for the waiting coroutine even if a
  // failed assertion ends the test early.
  gate->start();
  auto held = std::make_shared<bool>(false);
  auto holding = service->_exclusiveWrite<bool>([gate, held]() -> QCoro::Task<bool> {
    *held = true;
    // The job keeps the write chain occupied for as long as this wait lasts, so any write queued
    // after it cannot start.
    co_await gate->future();
    co_return true;
  });
  // The save may be clicked only once the job really holds the chain. Otherwise the save could get
  // in first and finish, and Back would no longer meet a running save.
  ASSERT_TRUE(waitUntil([&] { return *held; }));
  click(QStringLiteral("add_item_save"));
  ASSERT_TRUE(waitUntil([this] { return screen()->form().isSaving; }));

  back();
  // Escape is a second way to leave and must be held off like Back. The test on screen() covers a
  // page that has closed already, which the next check then reports.
  if (screen()) QTest::keyClick(screen(), Qt::Key_Escape);
  EXPECT_FALSE(closed()) << "the page closed while its save runs";
  EXPECT_EQ(anyButton(QStringLiteral("tablet_discard_confirm")), nullptr) << "offered to discard a running save";

  gate->finish();
  ASSERT_TRUE(waitUntil([this] { return closed(); }));
  EXPECT_TRUE(result()) << "closed as not saved";
  EXPECT_EQ(storedPayload(QStringLiteral("item-1")).at("username"), "mallory");
  // The holding job is awaited too, so its coroutine has ended before the fixture it uses is torn
  // down.
  EXPECT_TRUE(waitUntil([&] { return holding.isReady(); }));
}

// --- Custom fields ---

TEST_F(EditorScreenTest, CustomFieldsAreAddedRenamedRetypedAndRemoved) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  EXPECT_EQ(find<QWidget>(QStringLiteral("custom_fields_heading")), nullptr);

  // The three clicks make rows 0 to 2; widget names carry the row's index, which is how the rest
  // of the test addresses them.
  for (int i = 0; i < 3; ++i) click(QStringLiteral("custom_field_add"));
  EXPECT_NE(find<QWidget>(QStringLiteral("custom_fields_heading")), nullptr);
  EXPECT_TRUE(screen()->hasUnsavedChanges());  // the added rows alone are a change
  auto* firstValue = find<QLineEdit>(QStringLiteral("custom-value-0"));
  ASSERT_NE(firstValue, nullptr);
  EXPECT_EQ(firstValue->echoMode(), QLineEdit::Normal);

  type(QStringLiteral("custom-name-0"), QStringLiteral("Door"));
  type(QStringLiteral("custom-value-0"), QStringLiteral("1234"));
  type(QStringLiteral("custom-name-1"), QStringLiteral("Drop me"));
  type(QStringLiteral("custom-name-2"), QStringLiteral("Locker"));
  type(QStringLiteral("custom-value-2"), QStringLiteral("L-9"));

  // A format secure by default hides the row.
  chooseMenuEntry(0, QStringLiteral("custom-field-format-password"));
  // The format change can replace the row's input, so it is fetched by name again instead of
  // through firstValue.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("custom-value-0"))->echoMode(), QLineEdit::Password);
  click(QStringLiteral("custom-value-reveal-0"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("custom-value-0"))->echoMode(), QLineEdit::Normal);

  // Renaming after the retype, then removing the middle row shifts the keys of the last.
  type(QStringLiteral("custom-name-0"), QStringLiteral("Door code"));
  click(QStringLiteral("custom-delete-1"));
  // With row 1 gone, the former row 2 answers to index 1 and nothing is left at 2. The saved list
  // must show the same order, with "Locker" directly after "Door code".
  EXPECT_EQ(textOf(QStringLiteral("custom-name-1")), QStringLiteral("Locker"));
  EXPECT_EQ(find<QWidget>(QStringLiteral("custom-name-2")), nullptr);

  ASSERT_TRUE(saveAndClose());
  const Json fields = storedPayload(QStringLiteral("item-1")).at("customFields");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields.at(0).at("label"), "Door code");
  EXPECT_EQ(fields.at(0).at("value"), "1234");
  // The row was revealed before saving, yet it is stored as obscured: revealing changes the
  // display, while the flag follows the chosen format.
  EXPECT_EQ(fields.at(0).at("isObscured"), true);
  EXPECT_EQ(fields.at(0).at("type"), "password");
  EXPECT_EQ(fields.at(1).at("label"), "Locker");
  EXPECT_EQ(fields.at(1).at("value"), "L-9");
}

TEST_F(EditorScreenTest, HiddenMultiLineValueShowsTheBandUntilTapped) {
  const VaultItem row = storedLogin(
      QStringLiteral("item-1"),
      Json{{"customFields", Json::array({Json{{"label", "Keys"}, {"value", "line one\nline two"},
                                              {"isObscured", true}, {"type", "multiline"}}})}});
  open({.item = row});
  // A line edit's password mode masks one line only, so a hidden multi-line value gets a band in
  // place of its editor. The editor exists only after the band is clicked, and hiding the value
  // brings the band back.
  EXPECT_NE(find<QWidget>(QStringLiteral("custom-value-masked-0")), nullptr);
  EXPECT_EQ(find<QWidget>(QStringLiteral("custom-value-0")), nullptr);
  click(QStringLiteral("custom-value-masked-0"));
  EXPECT_EQ(find<QWidget>(QStringLiteral("custom-value-masked-0")), nullptr);
  EXPECT_EQ(textOf(QStringLiteral("custom-value-0")), QStringLiteral("line one\nline two"));
  // Showing a hidden value is no change.
  EXPECT_FALSE(screen()->hasUnsavedChanges());
  click(QStringLiteral("custom-value-reveal-0"));
  EXPECT_NE(find<QWidget>(QStringLiteral("custom-value-masked-0")), nullptr);
}

// --- Sections by category ---

TEST_F(EditorScreenTest, EachCategoryShowsItsOwnFields) {
  // Rows are told apart by object name, and the absent list guards against rows of another
  // category. A template's own keys already begin with "field_", which is why its names read
  // "field-field_email". A template page also has no category button, and a card page no advanced
  // section.
  struct Case {
    QString category;
    QStringList shown;
    QStringList absent;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("credential"),
       {QStringLiteral("field-username"), QStringLiteral("field-password"), QStringLiteral("field-url"),
        QStringLiteral("field-notes"), QStringLiteral("field-password-generate")},
       {QStringLiteral("field-cardNumber")}},
      {QStringLiteral("creditCard"),
       {QStringLiteral("field-cardHolder"), QStringLiteral("field-cardNumber"), QStringLiteral("field-expiryDate"),
        QStringLiteral("field-cvv"), QStringLiteral("field-pin"), QStringLiteral("card_expiry_cvv_labels")},
       {QStringLiteral("field-username"), QStringLiteral("add_item_advanced"), QStringLiteral("field-cvv-keep")}},
      {QStringLiteral("identity"),
       {QStringLiteral("field-fullName"), QStringLiteral("field-identityNumber"), QStringLiteral("field-dateOfBirth"),
        QStringLiteral("field-dateOfIssue"), QStringLiteral("field-dateOfExpiry")},
       {QStringLiteral("field-password")}},
      {QStringLiteral("template_acme"),
       {QStringLiteral("field-field_email"), QStringLiteral("field-field_password")},
       {QStringLiteral("field-username"), QStringLiteral("add_item_category")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category.toStdString());
    open({.initialCategory = c.category});
    for (const QString& name : c.shown) EXPECT_NE(find<QWidget>(name), nullptr) << name.toStdString();
    for (const QString& name : c.absent) EXPECT_EQ(find<QWidget>(name), nullptr) << name.toStdString();
    back();
    ASSERT_TRUE(closed());
  }
}

TEST_F(EditorScreenTest, CardNumberIsMaskedWhileNotEditedAndCvvShowsWithPin) {
  const VaultItem row = storedLogin(QStringLiteral("card-1"),
                                    Json{{"category_type", "creditCard"}, {"cardHolder", "A B"},
                                         {"cardNumber", "4111111111111111"}, {"cvv", "123"}, {"pin", "9876"}});
  open({.item = row});
  auto* masked = find<QPushButton>(QStringLiteral("masked-cardNumber"));
  ASSERT_NE(masked, nullptr);
  // Only the last four digits, 1111, are on the button. The expected text is built with
  // leftToRightRun() because the run is marked with a direction of its own and would not equal the
  // bare characters.
  EXPECT_EQ(masked->text(), leftToRightRun(u"•••• 1111"));
  EXPECT_EQ(find<QWidget>(QStringLiteral("field-cardNumber")), nullptr);

  click(masked);
  // The click replaces the masked button with a line edit, so the button pointer is not used after
  // this. The new input takes the focus itself, and moving the focus to the holder's name masks
  // the number again.
  settle();
  auto* number = find<QLineEdit>(QStringLiteral("field-cardNumber"));
  ASSERT_NE(number, nullptr);
  EXPECT_TRUE(number->hasFocus());
  find<QLineEdit>(QStringLiteral("field-cardHolder"))->setFocus();
  settle();
  EXPECT_NE(find<QWidget>(QStringLiteral("masked-cardNumber")), nullptr);

  // One hidden flag for both secret rows of a card.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-pin"))->echoMode(), QLineEdit::Password);
  click(QStringLiteral("field-cvv-reveal"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-cvv"))->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-pin"))->echoMode(), QLineEdit::Normal);
  EXPECT_FALSE(screen()->hasUnsavedChanges());
}

TEST_F(EditorScreenTest, ChangingTheCategoryKeepsTitleCustomFieldsAndEveryValue) {
  open({});
  type(QStringLiteral("field-title"), QStringLiteral("Card"));
  type(QStringLiteral("field-username"), QStringLiteral("bob"));
  click(QStringLiteral("custom_field_add"));
  type(QStringLiteral("custom-name-0"), QStringLiteral("Note"));
  click(QStringLiteral("add_item_category"));
  click(anyButton(QStringLiteral("category_tile_creditCard")));
  EXPECT_NE(find<QWidget>(QStringLiteral("field-cardNumber")), nullptr);
  EXPECT_EQ(find<QWidget>(QStringLiteral("field-username")), nullptr);
  EXPECT_EQ(textOf(QStringLiteral("field-title")), QStringLiteral("Card"));
  EXPECT_EQ(textOf(QStringLiteral("custom-name-0")), QStringLiteral("Note"));
  EXPECT_EQ(screen()->form().usernameController->text(), QString());
  // The user name a card has no field for stays with the item as a custom field.
  ASSERT_EQ(screen()->form().customFields.size(), 2u);
  // The row the user added, "Note", stays at index 0 and the carried-over user name is appended
  // behind it. Its label is the English title of the login's field, so the value can still be
  // recognised on a card.
  EXPECT_EQ(screen()->form().customFields[1]->labelController->text(), QStringLiteral("Username / Email"));
  EXPECT_EQ(screen()->form().customFields[1]->valueController->text(), QStringLiteral("bob"));
}

// --- Delete ---

// The category button draws the category's glyph: an icon drawn from a name the icon table does not hold is blank.
TEST_F(EditorScreenTest, TheCategoryButtonDrawsTheCategorysGlyph) {
  for (const QString& category : {QStringLiteral("credential"), QStringLiteral("secureNote"), QStringLiteral("bankAccount")}) {
    SCOPED_TRACE(category.toStdString());
    open({.initialCategory = category});
    auto* button = find<QPushButton>(QStringLiteral("add_item_category"));
    ASSERT_NE(button, nullptr);
    const QImage drawn = button->icon().pixmap(QSize(22, 22)).toImage();
    // Counts the pixels that are not fully transparent. A blank icon gives 0, and the threshold of
    // 10 keeps a few stray pixels from passing for a glyph.
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) ink += qAlpha(drawn.pixel(x, y)) > 0 ? 1 : 0;
    }
    EXPECT_GT(ink, 10) << "a blank icon";
    back();
    ASSERT_TRUE(closed());
  }
}

TEST_F(EditorScreenTest, DeleteMovesToTrashAndRestoreBringsItBack) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  auto refresh = rootScope().readShared(vaultRefreshProvider);
  const int before = refresh->state();
  open({.item = row});

  click(QStringLiteral("add_item_delete"));
  click(anyButton(QStringLiteral("trash_confirm_cancel")));
  EXPECT_FALSE(closed());
  // The default makes a missing "trashed_at" and one stored as null compare alike; either means
  // that the item is not in the trash.
  EXPECT_EQ(storedPayload(QStringLiteral("item-1")).value("trashed_at", Json()), Json());

  click(QStringLiteral("add_item_delete"));
  click(anyButton(QStringLiteral("trash_move_confirm_delete")));
  ASSERT_TRUE(waitUntil([this] { return closed(); }));
  EXPECT_TRUE(result());
  const auto trashed = await(rootScope().read(trashServiceProvider).list());
  ASSERT_EQ(trashed.size(), 1);
  ASSERT_TRUE(snacks().isShowing());
  EXPECT_EQ(snacks().currentKey(), QStringLiteral("trash_moved_snackbar"));

  QAbstractButton* restore = nullptr;
  for (QAbstractButton* button : snacks().currentBar()->findChildren<QAbstractButton*>()) {
    if (button->text() == en().trashRestore()) restore = button;
  }
  click(restore);
  // The counter was read before the page opened, so deleting and restoring together must raise it
  // by exactly one. It is compared again after the trash list has been awaited, to catch a further
  // rise.
  ASSERT_TRUE(waitUntil([&] { return refresh->state() == before + 1; }));
  EXPECT_TRUE(await(rootScope().read(trashServiceProvider).list()).isEmpty());
  EXPECT_EQ(refresh->state(), before + 1);
}

TEST_F(EditorScreenTest, DeletingAnItemAlreadyInTheTrashClosesWithoutUndo) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  // The item goes to the trash behind the open editor, which still offers to delete it. Confirming
  // closes the page with true, but no undo is offered, because this delete moved nothing that it
  // could bring back.
  ASSERT_TRUE(await(rootScope().read(trashServiceProvider).moveToTrash(QStringLiteral("item-1"))));
  click(QStringLiteral("add_item_delete"));
  click(anyButton(QStringLiteral("trash_move_confirm_delete")));
  ASSERT_TRUE(waitUntil([this] { return closed(); }));
  EXPECT_TRUE(result());
  EXPECT_NE(snacks().currentKey(), QStringLiteral("trash_moved_snackbar"));
}

// --- Drafts ---

TEST_F(EditorScreenTest, DraftSealedOnLockIsRestoredIntoTheScreen) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  type(QStringLiteral("field-username"), QStringLiteral("draft-user"));
  click(QStringLiteral("custom_field_add"));
  type(QStringLiteral("custom-name-0"), QStringLiteral("Pending"));

  // The lock path finds the open editor while the key is still held.
  AddItemDraftStore::instance().captureActiveIfOpen();
  // The draft was captured before the pages are popped, since the capture needs an open editor.
  // Popping then takes the page away, so what is restored below can come only from the draft.
  window->popToFirst();
  settle();
  std::optional<AddItemDraft> draft = await(AddItemDraftStore::instance().consumePendingDraft());
  ASSERT_TRUE(draft.has_value());
  // A draft is handed out once: the first call took it, so the second must find nothing. Otherwise
  // the same edits could be restored twice.
  EXPECT_FALSE(await(AddItemDraftStore::instance().consumePendingDraft()).has_value());

  opened.reset();
  // The item travels inside the draft and is passed along with it, so the page opens as an edit of
  // that item and not as a new one.
  open({.item = draft->vaultItem, .draft = draft});
  EXPECT_EQ(find<QLabel>(QStringLiteral("add_item_title"))->text(), en().editItem());
  EXPECT_EQ(textOf(QStringLiteral("field-username")), QStringLiteral("draft-user"));
  EXPECT_EQ(textOf(QStringLiteral("custom-name-0")), QStringLiteral("Pending"));
  // Restoring does not carry a secret into view: the password starts masked like that of any
  // stored item.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-password"))->echoMode(), QLineEdit::Password);
  // A restored draft counts as changed at once.
  EXPECT_TRUE(screen()->hasUnsavedChanges());
  back();
  EXPECT_NE(anyButton(QStringLiteral("tablet_discard_confirm")), nullptr);
  click(anyButton(QStringLiteral("tablet_discard_confirm")));
  ASSERT_TRUE(closed());

  // A discarded editor leaves no draft behind.
  AddItemDraftStore::instance().captureActiveIfOpen();
  EXPECT_FALSE(AddItemDraftStore::instance().hasPending());
}

// A click whose press takes the focus from a field that rebuilds the page on focus loss: the release must
// still reach the control pressed (a user's press and release have the event loop in between).
TEST_F(EditorScreenTest, APressThatTakesTheFocusFromAFieldStillClicks) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"));
  open({.item = row});
  click(QStringLiteral("custom_field_add"));
  auto* value = find<QLineEdit>(QStringLiteral("custom-value-0"));
  ASSERT_NE(value, nullptr);
  value->setFocus();
  settle();
  ASSERT_TRUE(find<QLineEdit>(QStringLiteral("custom-value-0"))->hasFocus());

  // A QPointer turns null when the button is deleted, which makes it possible to tell after the
  // press whether a rebuild replaced the button.
  QPointer<QAbstractButton> add = find<QAbstractButton>(QStringLiteral("custom_field_add"));
  ASSERT_NE(add, nullptr);
  QTest::mousePress(add, Qt::LeftButton);
  // Runs the event loop between press and release, giving a rebuild set off by the lost focus the
  // chance to happen at the moment it would for a user. Sending both events back to back would
  // hide the problem.
  settle();
  // A button rebuilt away meanwhile never sees its release.
  if (add) QTest::mouseRelease(add, Qt::LeftButton);
  settle();
  // The second custom row exists only if the click was completed, as row 0 came from the earlier
  // click.
  EXPECT_NE(find<QWidget>(QStringLiteral("custom-name-1")), nullptr);
}

// The picker of a date field that has the focus takes the focus, which rebuilds the page: the date picked there
// still lands in the field.
TEST_F(EditorScreenTest, ADatePickedWhileTheDateFieldHasTheFocusIsKept) {
  open({.initialCategory = QStringLiteral("softwareLicense")});
  auto* field = find<QLineEdit>(QStringLiteral("field-purchaseDate"));
  ASSERT_NE(field, nullptr);
  field->setFocus();
  settle();
  QAbstractButton* pick = find<QAbstractButton>(QStringLiteral("pick-date-purchaseDate"));
  ASSERT_NE(pick, nullptr);
  // A real mouse click is sent so that the focus moves as it does for a user; that move is what
  // rebuilds the page while the picker is opening.
  QTest::mouseClick(pick, Qt::LeftButton);
  settle();
  QAbstractButton* ok = anyButton(QStringLiteral("fieldDatePickerOk"));
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  settle();
  // No day is chosen before confirming, so the picker's initial date is what arrives. The test
  // asks only that the field is filled, because that date is not fixed here.
  EXPECT_FALSE(textOf(QStringLiteral("field-purchaseDate")).isEmpty());
}

// Secrets go to the clipboard exactly as stored; a plain row's copy is trimmed.
TEST_F(EditorScreenTest, SecretsAreCopiedWithTheirBlanks) {
  const VaultItem row = storedLogin(QStringLiteral("item-1"), Json{{"password", "  pass word "}, {"username", " al "}});
  open({.item = row});
  click(QStringLiteral("custom_field_add"));
  type(QStringLiteral("custom-name-0"), QStringLiteral("PIN"));
  type(QStringLiteral("custom-value-0"), QStringLiteral(" 12 34 "));
  struct Case {
    const char* button;
    QString copied;
  } cases[] = {
      {"field-password-copy", QStringLiteral("  pass word ")},
      {"custom-value-copy-0", QStringLiteral(" 12 34 ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Emptied before each copy, so that the wait below ends on this button's text and not on what
    // the previous case left behind.
    QGuiApplication::clipboard()->clear();
    click(QString::fromLatin1(c.button));
    waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); });
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
  }
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// The one-time-code field's hint in Arabic and Urdu: "otpauth://" keeps its order inside the right-to-left line,
// where its "://" would otherwise take the line's direction and stand before it.
TEST_F(EditorScreenTest, TheOneTimeCodeHintKeepsItsLinkInOrderInArabicAndUrdu) {
  for (const char* code : {"ar", "ur"}) {
    SCOPED_TRACE(code);
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(code), {}, {}});
    open({});
    click(QStringLiteral("add_item_advanced_header"));
    auto* seed = find<QLineEdit>(QStringLiteral("field-field_totp_seed"));
    ASSERT_NE(seed, nullptr);
    const QString hint = seed->placeholderText();
    // The catalogue's text, its Latin runs set apart at most.
    EXPECT_EQ(QString(hint).remove(QChar(0x2066)).remove(QChar(0x2069)),
              appLocalizationsForLanguage(QString::fromLatin1(code)).addItemTotpSeedHint());
    // A line edit lays its hint out in the hint's own direction.
    const Qt::LayoutDirection direction = hint.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    EXPECT_EQ(direction, Qt::RightToLeft);
    EXPECT_TRUE(readsLeftToRight(hint, QStringLiteral("otpauth://"), seed->font(), direction)) << hint.toStdString();
    window->popToFirst();
    settle();
  }
  // The locale belongs to a shared instance and not to the page, so English is put back for the
  // tests that follow.
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// A card's masked number reads left to right in every language, its last four digits at its end: in Arabic and
// Urdu it was drawn "1111 ••••". On screen the bullets are short dots and the digits tall strokes, so the button's
// leftmost ink is a bullet's and its rightmost a digit's.
TEST_F(EditorScreenTest, ACardsMaskedNumberEndsInItsDigitsInEveryDirection) {
  for (const char* code : {"en", "ar", "ur"}) {
    SCOPED_TRACE(code);
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(code), {}, {}});
    open({.item = storedLogin(QStringLiteral("card-1"),
                              Json{{"category_type", "creditCard"}, {"cardNumber", "4111111111111111"}})});
    auto* masked = find<QPushButton>(QStringLiteral("masked-cardNumber"));
    ASSERT_NE(masked, nullptr);
    const QImage image = masked->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The button's own text colour identifies the ink, so its background and frame do not count as
    // glyphs.
    const QRgb ink = masked->palette().color(masked->foregroundRole()).rgb();
    // The height of each column's ink, left to right, over the columns that hold any.
    QList<int> heights;
    for (int x = 0; x < image.width(); ++x) {
      // -1 marks a column without ink so far. Rows 10 to 12 would give a height of 12 - 10 + 1 =
      // 3. Empty columns are left out, so the first and last entries belong to the outermost ink
      // on either side.
      int top = -1, bottom = -1;
      for (int y = 0; y < image.height(); ++y) {
        if (!nearColour(image.pixel(x, y), ink, 90)) continue;
        if (top < 0) top = y;
        bottom = y;
      }
      if (top >= 0) heights.append(bottom - top + 1);
    }
    // Asserted before the list is used, because first(), last() and the dereferenced maximum all
    // need entries.
    ASSERT_GT(heights.size(), 8);
    const int tallest = *std::max_element(heights.cbegin(), heights.cend());
    // A bullet's column must be less than half as tall as the tallest one: with heights 3 and 10,
    // 6 < 10 passes, while a digit of height 10 in front gives 20 and fails. All four visible
    // digits are 1, whose upright stroke gives the final column the full height.
    EXPECT_LT(heights.first() * 2, tallest) << "a digit stands first";
    EXPECT_EQ(heights.last(), tallest) << "the number does not end in a digit";
    window->popToFirst();
    settle();
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

}  // namespace
}  // namespace kv::test
