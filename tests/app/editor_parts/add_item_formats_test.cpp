/*
 * Checks how a field's format decides its keyboard, direction, alignment and input formatter, and
 * then how pickers, suffix buttons and the dial-code suggestion write into a field's text model.
 * Values are followed from the typed text through the shown text to the stored form. The fixture's
 * hooks take the place of the clipboard, the date and country pickers and the device region,
 * recording what they receive and answering from fields the tests set. With a gate set, a picker
 * stays open until the test triggers it, so that a control, a button or the form can go away in
 * the meantime.
 */
#include "app/features/editor/add_item_formats.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <QCoroSignal>

#include "app/models/field_format/field_date.h"
#include "app/features/editor/text_field_model.h"
#include "tests/app/editor_parts/editor_parts_fixture.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::EditorPartsTest;

// Gives the table below one type for both kinds of row: a field with a format and, as
// std::nullopt, a field without one.
std::optional<FieldFormat> fmt(FieldFormat f) { return f; }

TEST(AddItemFormatFunctions, DirectionAlignmentKeyboardAndFormatterPerFormat) {
  using K = AddItemKeyboard;
  // One row for each format and one for none. The column ltr also decides which alignment is
  // expected, and keyboard equal to text means that the format names no keyboard of its own.
  struct Case {
    std::optional<FieldFormat> format;
    bool ltr;
    K keyboard;  // with the fallback "text"
    bool formatted;
  } cases[] = {
      {std::nullopt, false, K::text, false},
      {fmt(FieldFormat::text), false, K::text, false},
      {fmt(FieldFormat::multiline), false, K::text, false},
      {fmt(FieldFormat::password), false, K::text, false},
      {fmt(FieldFormat::number), false, K::text, false},
      {fmt(FieldFormat::email), true, K::emailAddress, false},
      {fmt(FieldFormat::url), true, K::url, false},
      {fmt(FieldFormat::phone), true, K::phone, true},
      {fmt(FieldFormat::cardNumber), true, K::number, true},
      {fmt(FieldFormat::cardExpiry), true, K::number, true},
      {fmt(FieldFormat::cvv), true, K::number, true},
      {fmt(FieldFormat::cardPin), true, K::number, true},
      {fmt(FieldFormat::pin), true, K::number, true},
      {fmt(FieldFormat::iban), true, K::visiblePassword, true},
      {fmt(FieldFormat::date), true, K::number, true},
      {fmt(FieldFormat::expiryDate), true, K::number, true},
      {fmt(FieldFormat::port), true, K::number, true},
      {fmt(FieldFormat::totp), true, K::visiblePassword, true},
      {fmt(FieldFormat::wifiSecurity), false, K::text, false},
      {fmt(FieldFormat::country), false, K::text, false},
  };
  // A format added to kAll without a row here fails at this line, so no format can go untested.
  ASSERT_EQ(std::size(cases), field_format::kAll.size() + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE((c.format ? typeName(*c.format) : QStringLiteral("none")).toStdString());
    // _isLtrFormat takes a plain format, so the row without one is left out.
    if (c.format) {
      EXPECT_EQ(_isLtrFormat(*c.format), c.ltr);
    }
    EXPECT_EQ(addItemKeyboard(c.format, K::text), c.keyboard);
    // A caller's keyboard survives every format that does not name its own.
    EXPECT_EQ(addItemKeyboard(c.format, K::multiline), c.keyboard == K::text ? K::multiline : c.keyboard);
    // No direction means that the field follows the interface; it is not the same as asking for
    // right to left.
    EXPECT_EQ(addItemTextDirection(c.format), c.ltr ? std::optional(Qt::LeftToRight) : std::nullopt);
    const auto formatters = addItemInputFormatters(c.format, QStringLiteral("de"));
    // A format has one formatter at most. The assertion also protects the calls of front() below.
    ASSERT_EQ(formatters.size(), c.formatted ? 1u : 0u);
    if (c.formatted) {
      EXPECT_EQ(formatters.front().format, *c.format);
      // German is passed in only to see that the language reaches the formatter unchanged.
      EXPECT_EQ(formatters.front().languageCode, QStringLiteral("de"));
    }
    if (c.ltr) {
      // Qt swaps left and right in a right-to-left layout unless AlignAbsolute is set. With it, an
      // IBAN in an Arabic interface reads from left to right yet sits at the right edge.
      EXPECT_EQ(addItemTextAlign(c.format, Qt::RightToLeft), Qt::AlignAbsolute | Qt::AlignRight);
      EXPECT_EQ(addItemTextAlign(c.format, Qt::LeftToRight), Qt::AlignAbsolute | Qt::AlignLeft);
    } else {
      // AlignLeading leaves the side to the layout direction, so plain text moves with the
      // interface.
      EXPECT_EQ(addItemTextAlign(c.format, Qt::RightToLeft), Qt::Alignment(Qt::AlignLeading));
    }
  }
}

TEST(AddItemFormatFunctions, RightToLeftInterfaceWritesIbanLeftToRightButPlainTextFollows) {
  QWidget page;
  page.setLayoutDirection(Qt::RightToLeft);
  auto* iban = new QLineEdit(&page);
  auto* plain = new QLineEdit(&page);
  applyAddItemFormat(iban, FieldFormat::iban, QStringLiteral("ar"), AddItemKeyboard::text, Qt::RightToLeft);
  applyAddItemFormat(plain, std::nullopt, QStringLiteral("ar"), AddItemKeyboard::text, Qt::RightToLeft);
  // The page would hand its right-to-left direction down to both edits, so left to right here
  // shows that the format set it on the widget itself.
  EXPECT_EQ(iban->layoutDirection(), Qt::LeftToRight);
  EXPECT_TRUE(iban->alignment() & Qt::AlignRight);
  EXPECT_EQ(plain->layoutDirection(), Qt::RightToLeft);
  // AlignLeading has the same value as AlignLeft; Qt draws it on the right in a right-to-left
  // layout.
  EXPECT_TRUE(plain->alignment() & Qt::AlignLeading);
}

TEST(AddItemFormatFunctions, WithdrawnRegionsAndHiddenFieldLabel) {
  // Each withdrawn code maps to the region that took its place, such as ZR to CD. TR is in use and
  // must come back as it is.
  const std::pair<const char*, const char*> cases[] = {{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"},
                                                       {"YD", "YE"}, {"ZR", "CD"}, {"TR", "TR"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(replaceWithdrawnRegion(QString::fromLatin1(in)), QLatin1String(out));
  // Without a localization object the label falls back to English.
  EXPECT_EQ(customFieldHiddenLabel(nullptr), QStringLiteral("Hidden field"));
}

// --- Typed input through a bound line edit ---

class FormatsTest : public EditorPartsTest {
 protected:
  AddItemForm form;
  // Pairs of copied text and field label, in the order of the clicks.
  QList<QPair<QString, QString>> copies;
  std::optional<QDate> pickerInitial;
  bool pickerCalled = false;
  // The date picker's answer; an empty one means the user cancelled.
  std::optional<QDate> nextDate;
  const CountryRecord* countryCurrent = nullptr;
  const CountryRecord* nextCountry = nullptr;
  std::optional<QString> region;
  // When set, the pickers wait for it to trigger before they answer.
  QAction* gate = nullptr;

  // The lambdas read the fixture when they are called, not when they are made, so a test may
  // change the answer or the region after building AddItemFormats.
  AddItemFormats::Hooks hooks() {
    AddItemFormats::Hooks h;
    h.copyFieldValue = [this](const QString& text, const QString& label) { copies.append({text, label}); };
    h.pickDate = [this](QWidget*, std::optional<QDate> initial) -> QCoro::Task<std::optional<QDate>> {
      // What the picker was given is recorded before the wait, so it can be checked while the
      // picker is still open.
      pickerCalled = true;
      pickerInitial = initial;
      // Without a gate the task runs to its end in the call that started it, which is why a plain
      // button click can be checked on the next line.
      if (gate) co_await qCoro(gate, &QAction::triggered);
      co_return nextDate;
    };
    h.pickCountry = [this](QWidget*, const CountryRecord* current) -> QCoro::Task<const CountryRecord*> {
      countryCurrent = current;
      if (gate) co_await qCoro(gate, &QAction::triggered);
      // Read after the wait, so the answer may still be set while the picker is open.
      co_return nextCountry;
    };
    h.regionCode = [this] { return region; };
    return h;
  }

  TextFieldModel& field(const QString& category, const QString& key) {
    // Set before the lookup, so that the key is resolved under this type. A key with no fixed
    // controller gets a dynamic one.
    form.selectedCategoryType = category;
    if (TextFieldModel* fixed = form.controllerForKey(key)) return *fixed;
    return form.ensureDynamic(key);
  }
};

TEST_F(FormatsTest, TypedValuesShowFormattedAndSaveInStorageForm) {
  // Shown is the text after the last keystroke and saved is what goes to storage. The digits
  // 12251990 in English show as 12/25/1990, the digits 25121990 in Turkish as 25.12.1990, and both
  // save as 1990-12-25. A card number starting with 3782 is grouped 4-6-5 instead of by fours. An
  // address is shown as typed and gains its scheme on saving; a phone number loses its doubled
  // space only then.
  struct Case {
    const char* category;
    const char* key;
    const char* lang;
    QString typed;
    QString shown;
    QString saved;
  } cases[] = {
      {"creditCard", "cardNumber", "en", "4111111111111111", "4111 1111 1111 1111", "4111111111111111"},
      {"creditCard", "cardNumber", "en", "378282246310005", "3782 822463 10005", "378282246310005"},
      {"creditCard", "expiryDate", "en", "1229", "12/29", "12/29"},
      {"creditCard", "cvv", "en", "123", "123", "123"},
      {"bankAccount", "iban", "en", "de89370400440532013000", "DE89 3704 0044 0532 0130 00",
       "DE89370400440532013000"},
      {"identity", "dateOfBirth", "en", "12251990", "12/25/1990", "1990-12-25"},
      {"identity", "dateOfBirth", "tr", "25121990", "25.12.1990", "1990-12-25"},
      {"database", "port", "en", "8080", "8080", "8080"},
      {"identity", "dateOfBirth", "de", "25121990", "25.12.1990", "1990-12-25"},
      {"identity", "dateOfBirth", "ja", "19901225", "1990/12/25", "1990-12-25"},
      {"credential", "url", "en", "example.com", "example.com", "https://example.com"},
      {"template_acme", "field_phone", "en", "+90  555 1234", "+90  555 1234", "+90 555 1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1/%2 %3").arg(QLatin1String(c.key), QLatin1String(c.lang), c.typed).toStdString());
    // A new form for each case, so no text, language or type is left over from the one before.
    AddItemForm local;
    local.languageCode = QString::fromLatin1(c.lang);
    local.selectedCategoryType = QString::fromLatin1(c.category);
    const QString key = QString::fromLatin1(c.key);
    TextFieldModel* controller = local.controllerForKey(key);
    if (!controller) controller = &local.ensureDynamic(key);
    const auto format = local.formatForKey(key);
    ASSERT_TRUE(format.has_value());
    // Each keystroke goes through the field's one formatter, as the input binding runs it.
    const auto formatters = addItemInputFormatters(format, local.languageCode);
    // None is allowed as well, because an address field has no formatter.
    ASSERT_LE(formatters.size(), 1u);
    TextEditValue value;
    // Typing is imitated one character at a time, with the caret after the new character. The
    // formatter's own output is the start of the next step, so it must cope with separators it has
    // already put in: the last digit of 1229 is added to a text that was formatted before.
    for (const QChar ch : c.typed) {
      const TextEditValue typed = TextEditValue::collapsed(value.text + ch, static_cast<int>(value.text.size()) + 1);
      value = formatters.empty() ? typed : formatters.front().formatEdit(value, typed);
    }
    controller->setText(value.text);
    EXPECT_EQ(value.text, c.shown);
    // The stored form is worked out from the shown text in the controller, so the separators have
    // to be removed or rewritten here.
    EXPECT_EQ(local.formattedSaveValue(key, *controller), c.saved);
  }
}

// --- Picker controls ---

TEST_F(FormatsTest, WifiSecurityPickerSelectsTheRecognisedKindAndKeepsForeignValues) {
  AddItemFormats formats(form, hooks());
  // The order is relied on elsewhere: index 1 is WPA2 and index 3 is None.
  const QStringList kinds{"WPA3", "WPA2", "WEP", "None"};
  // A text naming both WPA2 and WPA3 selects WPA3. A value that matches no known kind, such as
  // "Enterprise", is added as a fifth entry and selected, so opening the form does not lose it. An
  // empty text selects nothing.
  struct Case {
    QString text;
    QStringList entries;
    std::optional<QString> selected;
  } cases[] = {
      {"WPA2-Personal", kinds, QStringLiteral("WPA2")},
      {"wpa2/wpa3 personal", kinds, QStringLiteral("WPA3")},
      {"Open", kinds, QStringLiteral("None")},
      {"Enterprise", kinds + QStringList{"Enterprise"}, QStringLiteral("Enterprise")},
      {"", kinds, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    TextFieldModel controller(c.text);
    int changes = 0;
    auto* control = qobject_cast<FormatPickerControl*>(formats.buildPickerControl(
        controller, FieldFormat::wifiSecurity, QStringLiteral("Security"), [&] { ++changes; }, true, true, &window));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->entryValues(), c.entries);
    EXPECT_EQ(control->selectedValue(), c.selected);
    // The entry is worded for the user, while the value stored for it is plain "None".
    EXPECT_EQ(control->comboBox()->itemText(3), QStringLiteral("None (open network)"));
    EXPECT_EQ(control->comboBox()->placeholderText(), QStringLiteral("Not selected"));
    // This picker has no clear button at all, unlike the country picker, which hides its own when
    // the field is empty.
    EXPECT_EQ(control->clearButton(), nullptr);
    EXPECT_EQ(control->copyButton()->isHidden(), c.text.isEmpty());
    // The control is a child of the window but refers to the controller and the counter of this
    // round, so it has to go before they do.
    delete control;
  }
}

TEST_F(FormatsTest, ChoosingAWifiEntrySetsItsStoredTextOnceAndCopiesTheRawText) {
  AddItemFormats formats(form, hooks());
  TextFieldModel controller(QStringLiteral("WPA2-Personal"));
  int changes = 0;
  FormatPickerControl control(formats, controller, FieldFormat::wifiSecurity, QStringLiteral("Security"),
                              [&] { ++changes; }, true, true);
  // The choice is compared with the recognised kind and not with the raw text. Writing "WPA2" here
  // would drop "-Personal" from a value the user never changed.
  control.chooseEntry(1);  // WPA2, already selected
  EXPECT_EQ(controller.text(), QStringLiteral("WPA2-Personal"));
  EXPECT_EQ(changes, 0);
  control.copyButton()->click();
  ASSERT_EQ(copies.size(), 1);
  // The copy holds the stored text, not the name of the selected entry.
  EXPECT_EQ(copies[0], qMakePair(QStringLiteral("WPA2-Personal"), QStringLiteral("Security")));
  control.chooseEntry(3);
  EXPECT_EQ(controller.text(), QStringLiteral("None"));
  // Text set by a choice leaves no caret position behind.
  EXPECT_EQ(controller.selectionStart(), -1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(control.selectedValue(), QStringLiteral("None"));
}

TEST_F(FormatsTest, AWifiEntryChosenFromTheDropDownIsStored) {
  // The drop-down moves to the chosen entry before it reports it: the choice is compared with the text.
  AddItemFormats formats(form, hooks());
  TextFieldModel controller;
  int changes = 0;
  FormatPickerControl control(formats, controller, FieldFormat::wifiSecurity, QStringLiteral("Security"),
                              [&] { ++changes; }, true, true);
  // The combo box starts with nothing selected, so the first Down reaches WPA3 and the second
  // WPA2. Each must count as one change.
  QTest::keyClick(control.comboBox(), Qt::Key_Down);
  EXPECT_EQ(controller.text(), QStringLiteral("WPA3"));
  EXPECT_EQ(changes, 1);
  QTest::keyClick(control.comboBox(), Qt::Key_Down);
  EXPECT_EQ(controller.text(), QStringLiteral("WPA2"));
  EXPECT_EQ(changes, 2);
}

TEST_F(FormatsTest, CountryPickerReplacesOnlyAnotherCountryAndShowsTheNameInTheFormLanguage) {
  form.languageCode = QStringLiteral("de");
  AddItemFormats formats(form, hooks());
  // A lower-case region code is recognised as well, which gives a stored text that differs from
  // the country's name.
  TextFieldModel controller(QStringLiteral("tr"));
  int changes = 0;
  FormatPickerControl control(formats, controller, FieldFormat::country, QStringLiteral("Nationality"),
                              [&] { ++changes; }, true, true);
  // Recognising a country gives a pointer to a shared record, so the comparison with
  // countryCurrent below is one of identity.
  const CountryRecord* turkey = Countries::recognize(u"TR");
  const CountryRecord* germany = Countries::recognize(u"DE");
  ASSERT_TRUE(turkey && germany);
  EXPECT_EQ(control.shownText(), turkey->nameIn(u"de"));
  // The accessible name joins label and value, so a screen reader announces both.
  EXPECT_EQ(control.countryButton()->accessibleName(), QStringLiteral("Nationality: ") + turkey->nameIn(u"de"));
  EXPECT_GE(control.countryButton()->minimumHeight(), 48);
  EXPECT_FALSE(control.clearButton()->isHidden());

  nextCountry = turkey;  // the one already there, spelled differently
  test::await(control.pickCountry());
  EXPECT_EQ(countryCurrent, turkey);
  // Picking the same country keeps the text "tr" and does not rewrite it as the country's name.
  EXPECT_EQ(controller.text(), QStringLiteral("tr"));
  EXPECT_EQ(changes, 0);

  nextCountry = germany;
  test::await(control.pickCountry());
  // What is stored is the name in the form's language, not the region code.
  EXPECT_EQ(controller.text(), germany->nameIn(u"de"));
  EXPECT_EQ(changes, 1);

  control.copyButton()->click();
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(copies[0].first, germany->nameIn(u"de"));

  control.clearButton()->click();
  EXPECT_TRUE(controller.text().isEmpty());
  // Clearing is reported like a choice, which brings the count to two.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(control.shownText(), QStringLiteral("Not selected"));
  EXPECT_TRUE(control.clearButton()->isHidden());
  EXPECT_TRUE(control.copyButton()->isHidden());
}

TEST_F(FormatsTest, CountryPickedAfterTheControlWentAwayIsDropped) {
  AddItemFormats formats(form, hooks());
  TextFieldModel controller;
  int changes = 0;
  QAction opened;
  gate = &opened;
  nextCountry = Countries::recognize(u"FR");
  auto* control = new FormatPickerControl(formats, controller, FieldFormat::country, QStringLiteral("Country"),
                                          [&] { ++changes; }, true, true);
  // A QCoro task starts at once and runs to its first wait, so the picker is already open when the
  // control is deleted on the next line.
  QCoro::Task<> pending = control->pickCountry();
  delete control;
  opened.trigger();
  // The task has to finish normally although its control is gone. France was ready as the answer,
  // so an empty text shows that it was dropped.
  test::await(std::move(pending));
  EXPECT_TRUE(controller.text().isEmpty());
  EXPECT_EQ(changes, 0);
}

TEST_F(FormatsTest, CopyButtonIsOfferedOnlyWhenAllowed) {
  AddItemFormats formats(form, hooks());
  TextFieldModel controller(QStringLiteral("WEP"));
  FormatPickerControl unframed(formats, controller, FieldFormat::wifiSecurity, QStringLiteral("Security"), {}, false,
                               false);
  // The field holds "WEP", so it is the arguments that hide the button, not an empty value.
  EXPECT_TRUE(unframed.copyButton()->isHidden());
  // A format without a picker gives a null pointer, which the caller has to check for.
  EXPECT_EQ(formats.buildPickerControl(controller, FieldFormat::text, QStringLiteral("x"), {}), nullptr);
}

// --- Trailing parts and dates ---

TEST_F(FormatsTest, SuffixWidgetsPerFormat) {
  AddItemFormats formats(form, hooks());
  TextFieldModel card(QStringLiteral("4111"));
  const QList<QWidget*> brand = formats.formatSuffixWidgets(QStringLiteral("cardNumber"), FieldFormat::cardNumber,
                                                            card, false, &window);
  ASSERT_EQ(brand.size(), 1);
  auto* badge = qobject_cast<CardBrandSuffix*>(brand[0]);
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->brand(), CardBrand::visa);
  // The badge listens to the model: the same widget changes its brand when the text does, and the
  // space between the digits does not disturb it.
  card.setText(QStringLiteral("5555 5555"));
  EXPECT_EQ(badge->brand(), CardBrand::mastercard);

  // Only the fourth argument differs from the first call; when it is true, the field gets no
  // badge.
  EXPECT_TRUE(formats.formatSuffixWidgets(QStringLiteral("cardNumber"), FieldFormat::cardNumber, card, true, &window)
                  .isEmpty());
  TextFieldModel other;
  for (const FieldFormat f : {FieldFormat::cardExpiry, FieldFormat::iban, FieldFormat::phone, FieldFormat::text}) {
    EXPECT_TRUE(formats.formatSuffixWidgets(QStringLiteral("k"), f, other, false, &window).isEmpty()) << typeName(f).toStdString();
  }
  for (const FieldFormat f : {FieldFormat::date, FieldFormat::expiryDate}) {
    const auto parts = formats.formatSuffixWidgets(QStringLiteral("dateOfIssue"), f, other, false, &window);
    ASSERT_EQ(parts.size(), 1);
    // The key is part of the object name, so the date buttons of one page can be told apart.
    EXPECT_EQ(parts[0]->objectName(), QStringLiteral("pick-date-dateOfIssue"));
    EXPECT_EQ(parts[0]->toolTip(), QStringLiteral("Choose date"));
  }
}

TEST_F(FormatsTest, DatePickerOpensOnTheTypedDateWhenItsOrderIsKnown) {
  // In English 05.06.2030 is read month first, as 6 May, whatever the separator. For 25.12.2030
  // that order fails, since there is no month 25, so the day is taken first.
  struct Case {
    const char* lang;
    QString text;
    std::optional<QDate> initial;
  } cases[] = {
      {"en", "12/25/2030", QDate(2030, 12, 25)},
      {"tr", "25.12.2030", QDate(2030, 12, 25)},
      {"en", "2030-12-25", QDate(2030, 12, 25)},
      {"en", "25.12.2030", QDate(2030, 12, 25)},  // another order, but only one reading is a date
      {"en", "05.06.2030", QDate(2030, 5, 6)},    // the user's order with another separator
      {"en", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.lang), c.text).toStdString());
    form.languageCode = QString::fromLatin1(c.lang);
    AddItemFormats formats(form, hooks());
    TextFieldModel controller(c.text);
    // Both are cleared for each case: a date left by an earlier one would hide a missing call, and
    // an empty answer stands for cancelling.
    pickerInitial.reset();
    nextDate.reset();
    test::await(formats.pickDateInto(QStringLiteral("dateOfIssue"), controller, &window));
    EXPECT_EQ(pickerInitial, c.initial);
    EXPECT_EQ(controller.text(), c.text);  // cancelled: nothing changes
  }
  // A cancelled picker must not mark a key as touched either.
  EXPECT_TRUE(form.formatTouched.isEmpty());
}

TEST_F(FormatsTest, PickedDateIsWrittenInTheLanguageStyleAndMarksTheKeyTouched) {
  form.languageCode = QStringLiteral("tr");
  // The type is set first, as the pointer from controllerForKey is used without a check.
  form.selectedCategoryType = QStringLiteral("identity");
  AddItemFormats formats(form, hooks());
  int notified = 0;
  QObject::connect(&form, &AddItemForm::updated, [&] { ++notified; });
  TextFieldModel& controller = *form.controllerForKey(QStringLiteral("dateOfExpiry"));
  nextDate = QDate(2031, 2, 3);
  test::await(formats.pickDateInto(QStringLiteral("dateOfExpiry"), controller, &window));
  EXPECT_EQ(controller.text(), QStringLiteral("03.02.2031"));
  // The caret goes behind the last of the ten characters of 03.02.2031.
  EXPECT_EQ(controller.selectionStart(), 10);
  EXPECT_EQ(controller.selectionEnd(), 10);
  EXPECT_TRUE(form.formatTouched.contains(QStringLiteral("dateOfExpiry")));
  EXPECT_EQ(notified, 1);

  // The same date again changes nothing.
  form.formatTouched.clear();
  // Picking the date that is already there must neither mark the key nor notify, so the count
  // stays at one.
  test::await(formats.pickDateInto(QStringLiteral("dateOfExpiry"), controller, &window));
  EXPECT_TRUE(form.formatTouched.isEmpty());
  EXPECT_EQ(notified, 1);
}

TEST_F(FormatsTest, DateButtonOpensThePickerAndADateForAGoneFormIsDropped) {
  AddItemFormats formats(form, hooks());
  TextFieldModel controller;
  const auto parts = formats.formatSuffixWidgets(QStringLiteral("dateOfIssue"), FieldFormat::date, controller, false,
                                                 &window);
  ASSERT_EQ(parts.size(), 1);
  nextDate = QDate(2030, 1, 2);
  // The hook answers without waiting, so the date is in the field when click returns. In English 2
  // January is written as 01/02/2030.
  qobject_cast<QToolButton*>(parts[0])->click();
  EXPECT_TRUE(pickerCalled);
  EXPECT_EQ(controller.text(), QStringLiteral("01/02/2030"));

  // A rebuild of the page deletes the button that opened the picker: the picked date still lands.
  QAction opened;
  gate = &opened;
  TextFieldModel second;
  auto* button = new QWidget;
  QCoro::Task<> rebuilt = formats.pickDateInto(QStringLiteral("dateOfIssue"), second, button);
  // Deleted while the task waits at the gate. The widget serves to open the picker and does not
  // decide whether the date is taken.
  delete button;
  opened.trigger();
  test::await(std::move(rebuilt));
  EXPECT_EQ(second.text(), QStringLiteral("01/02/2030"));

  // A form disposed while the picker was open takes no date.
  TextFieldModel third;
  QCoro::Task<> gone = formats.pickDateInto(QStringLiteral("dateOfIssue"), third, &window);
  // The form is disposed before the picker answers. The date is still set in nextDate, so an empty
  // text can only mean that it was refused.
  form.dispose();
  opened.trigger();
  test::await(std::move(gone));
  EXPECT_TRUE(third.text().isEmpty());
}

// --- Dial-code suggestion ---

TEST_F(FormatsTest, DialCodeOfTheDeviceRegionElseOfTheLanguage) {
  // The region goes before the language: US with Turkish gives +1. The withdrawn code YD is first
  // replaced by YE, which leads to +967. An unknown region such as QQ falls back to the language,
  // here German with +49. Dutch alone gives no prefix.
  struct Case {
    std::optional<QString> region;
    const char* lang;
    std::optional<QString> prefix;
  } cases[] = {
      {QStringLiteral("YD"), "en", QStringLiteral("+967")},
      {std::nullopt, "tr", QStringLiteral("+90")},
      {QStringLiteral("US"), "tr", QStringLiteral("+1")},
      {QStringLiteral("QQ"), "de", QStringLiteral("+49")},
      {std::nullopt, "nl", std::nullopt},
  };
  TextFieldModel& phone = field(QStringLiteral("template_acme"), QStringLiteral("field_phone"));
  ASSERT_EQ(form.formatForKey(QStringLiteral("field_phone")), FieldFormat::phone);
  // The field is given focus first, since the suggestion is meant for a focused, empty phone
  // field.
  form.onFormatFocusChange(QStringLiteral("field_phone"), phone, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    region = c.region;
    form.languageCode = QString::fromLatin1(c.lang);
    AddItemFormats formats(form, hooks());
    EXPECT_EQ(formats.dialCodePrefix(QStringLiteral("field_phone"), FieldFormat::phone, phone), c.prefix);
  }
}

TEST_F(FormatsTest, DialCodeSuggestionShowsOnlyForAFocusedEmptyPhoneFieldAndFillsThePrefix) {
  form.languageCode = QStringLiteral("tr");
  AddItemFormats formats(form, hooks());
  const QString key = QStringLiteral("field_phone");
  TextFieldModel& phone = field(QStringLiteral("template_acme"), key);
  // For any format but phone no button is made; for phone it is made at once and then only shown
  // or hidden.
  EXPECT_EQ(formats.dialCodeSuggestion(key, FieldFormat::email, phone, &window), nullptr);
  auto* button = qobject_cast<QPushButton*>(formats.dialCodeSuggestion(key, FieldFormat::phone, phone, &window));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->objectName(), QStringLiteral("dial-code-field_phone"));
  // A click must not take the focus from the phone field, because losing it hides the suggestion.
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(button->isHidden());  // not focused

  form.onFormatFocusChange(key, phone, true);
  EXPECT_FALSE(button->isHidden());
  EXPECT_EQ(button->text(), QStringLiteral("Add country code +90"));

  phone.setText(QStringLiteral(" "));  // a space is text
  EXPECT_TRUE(button->isHidden());
  phone.clear();
  EXPECT_FALSE(button->isHidden());

  button->click();
  EXPECT_EQ(phone.text(), QStringLiteral("+90 "));
  // The caret stands behind the space of "+90 ", at position 4, so typing goes on with the number
  // itself.
  EXPECT_EQ(phone.selectionStart(), 4);
  EXPECT_TRUE(button->isHidden());

  phone.clear();
  // The field is empty again at this point, so only the lost focus can be what hides the button.
  form.onFormatFocusChange(key, phone, false);
  EXPECT_TRUE(button->isHidden());
}

}  // namespace
}  // namespace kv
