// The form model without a window: filling from initial values and stored payloads, formatted-field
// bookkeeping, category changes, one-time-code input, the unsaved-change signature and disposal.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "tests/app/editor/editor_fixture.h"

namespace kv::test {
namespace {

class FormTest : public EditorTest {
 protected:
  // Sets category_type itself, so a payload passed in need not name it, and one that does is
  // overridden. The row is sealed and then loaded through the form's normal path, so the tests see
  // what an opened item looks like.
  std::unique_ptr<AddItemForm> openPayload(Json payload, const char* category = "credential") {
    payload["category_type"] = category;
    return openForm(storedRow(QStringLiteral("item-1"), std::move(payload)));
  }
};

TEST_F(FormTest, NewFormStartsWithItsDefaults) {
  AddItemForm form;
  EXPECT_EQ(form.selectedCategoryType, QStringLiteral("credential"));
  EXPECT_EQ(form.credentialType, QStringLiteral("website"));
  EXPECT_EQ(form.selectedTags, QStringList{QStringLiteral("General")});
  EXPECT_TRUE(form.isObscure);
  EXPECT_FALSE(form.selectedColor.has_value());
  EXPECT_FALSE(form.selectedIcon.has_value());
  EXPECT_EQ(form.languageCode, QStringLiteral("en"));
  EXPECT_FALSE(form.anySecretShown());
  // Counts the text fields a form has before dynamic or custom ones are added. Adding or removing
  // such a field changes this number.
  EXPECT_EQ(form.textControllers().size(), 15u);
}

TEST_F(FormTest, InitialValuesPrefillEveryMatchingKeyAndShowAHandedInPassword) {
  auto form = std::make_unique<AddItemForm>();
  // After the category the arguments are password, template, title, one-time-code seed and user
  // name. No template is given, so the prefilled keys below do not depend on one.
  form->applyInitial(QStringLiteral("credential"), QStringLiteral("gen-pw"), std::nullopt, QStringLiteral("T"),
                     QStringLiteral("JBFHX9CSUMMI2IFV"), QStringLiteral("ann"));
  // A password handed in from outside is shown, so the user can see what is about to be saved.
  // Without one the form starts hidden, as in the test above.
  EXPECT_FALSE(form->isObscure);
  EXPECT_TRUE(form->anySecretShown());
  EXPECT_EQ(form->titleController->text(), QStringLiteral("T"));
  EXPECT_EQ(form->passwordController->text(), QStringLiteral("gen-pw"));
  // Templates name the same thing differently, so the user name goes to each of these keys. A
  // template field with one of these names then starts out filled.
  for (const char* key : {"field_username", "field_email", "field_email_or_phone", "field_email_or_username",
                          "field_username_or_email"}) {
    SCOPED_TRACE(key);
    ASSERT_NE(form->dynamicController(key), nullptr);
    EXPECT_EQ(form->dynamicController(key)->text(), QStringLiteral("ann"));
  }
  for (const char* key : {"field_password", "password", "accountPassword", "loginPassword", "wifiPassword"}) {
    SCOPED_TRACE(key);
    ASSERT_NE(form->dynamicController(key), nullptr);
    EXPECT_EQ(form->dynamicController(key)->text(), QStringLiteral("gen-pw"));
  }
  EXPECT_EQ(form->currentFormTotpSeed(), QStringLiteral("JBFHX9CSUMMI2IFV"));
}

TEST_F(FormTest, TemplateGivesNameAddressAndBrandColourToANewItem) {
  const auto templ = TemplateRepository::getTemplateByIdSync(QStringLiteral("acme"));
  ASSERT_TRUE(templ.has_value());
  AddItemForm form;
  form.applyInitial(QStringLiteral("credential"), std::nullopt, templ);
  // The template wins over the category passed in: "credential" becomes "template_" followed by
  // the template's id.
  EXPECT_EQ(form.selectedCategoryType, QStringLiteral("template_acme"));
  EXPECT_EQ(form.titleController->text(), QStringLiteral("Acme"));
  EXPECT_EQ(form.urlController->text(), QStringLiteral("https://acme.example/login"));
  ASSERT_NE(form.dynamicController(QStringLiteral("field_url")), nullptr);
  EXPECT_EQ(form.currentFormUrl(), QStringLiteral("https://acme.example/login"));
  EXPECT_EQ(form.selectedColor, std::optional<std::int64_t>(0xFF112233));
  // These are the keys with a format to check. The password key has none and is still secret, so
  // the two properties have to be asked for separately.
  EXPECT_EQ(form.formatKeys(), QStringList({"field_email", "field_totp_seed"}));
  EXPECT_EQ(form.formatForKey(QStringLiteral("field_email")), FieldFormat::email);
  EXPECT_FALSE(form.formatForKey(QStringLiteral("field_password")).has_value());
  EXPECT_TRUE(form.isSecretKey(QStringLiteral("field_password")));
  EXPECT_FALSE(form.isSecretKey(QStringLiteral("field_email")));
}

TEST_F(FormTest, EmptyCipherLoadsNothing) {
  AddItemForm form;
  // An empty cipher counts as a successful load with nothing in it. Treating it as a failure would
  // keep the form from being saved.
  EXPECT_TRUE(await(form.loadPayload(QString())));
  EXPECT_FALSE(form.isLoadingPayload);
  EXPECT_FALSE(form.loadFailed);
}

TEST_F(FormTest, UnreadablePayloadFailsTheLoadForGood) {
  // The two ciphers fail at different steps: the first cannot be decrypted with the current key,
  // the second decrypts to valid JSON of the wrong kind.
  const std::vector<QString> ciphers = {
      CryptoService::sealBytes(keyOf(42), byteView(QByteArrayLiteral("{}"))),  // another vault's key
      seal(Json::array({1, 2})),                                                 // not an object
  };
  for (const QString& cipher : ciphers) {
    VaultItem row = storedRow(QStringLiteral("x"), Json{{"username", "u"}});
    // The row is first built from a good payload and then given the bad cipher, so its other
    // columns are valid.
    row.encryptedPayload = cipher;
    AddItemForm form(row);
    form.applyInitial(row.categoryType);
    int notified = 0;
    // Connected after applyInitial, so the count covers the load alone: one notification for the
    // whole failure.
    QObject::connect(&form, &AddItemForm::updated, [&] { ++notified; });
    EXPECT_FALSE(await(form.loadPayload(cipher)));
    EXPECT_TRUE(form.loadFailed);
    EXPECT_FALSE(form.isLoadingPayload);
    EXPECT_EQ(notified, 1);
    // A form that never saw the stored contents must not write over them. The save gives up before
    // reaching the store, so the count of writes stays at 0.
    EXPECT_FALSE(await(form.save(screen, rows)).has_value());
    EXPECT_EQ(rows.writes, 0);
  }
  // One line for each of the two ciphers.
  const QStringList lines = logLines();
  EXPECT_EQ(lines.filter(QStringLiteral("AddItemScreen: could not load item payload (")).size(), 2);
}

TEST_F(FormTest, StoredCustomFieldsAreShownOrKeptUnread) {
  // The entries in order: a label that is no text is kept unread; an empty label with a blank
  // value is shown; an entry with both empty is kept unread; "L" and "V" are shown; the 7 is kept
  // unread. That makes two fields and three unread values, each group in stored order.
  auto form = openPayload(Json{{"username", "u"},
                               {"password", "p"},
                               {"customFields", Json::array({Json{{"label", Json{{"x", 1}}}, {"value", "v"}},
                                                             Json{{"label", ""}, {"value", " "}, {"extra", 1}},
                                                             Json{{"label", ""}, {"value", ""}},
                                                             Json{{"label", "L"}, {"value", "V"}}, 7})}});
  ASSERT_EQ(form->customFields.size(), 2u);
  EXPECT_EQ(form->customFields[0]->labelController->text(), QString());
  EXPECT_EQ(form->customFields[1]->labelController->text(), QStringLiteral("L"));
  ASSERT_EQ(form->customFieldsUnread.size(), 3);
  EXPECT_EQ(form->customFieldsUnread[0], (Json{{"label", Json{{"x", 1}}}, {"value", "v"}}));
  EXPECT_EQ(form->customFieldsUnread[2], Json(7));
  EXPECT_FALSE(form->customFieldsNotList);

  // A value that is no list is kept whole as a single unread value. The flag records that it stood
  // alone, which tells it apart from a list with one unread entry.
  auto text = openPayload(Json{{"username", "u"}, {"password", "p"}, {"customFields", "legacy text"}});
  EXPECT_TRUE(text->customFields.empty());
  EXPECT_TRUE(text->customFieldsNotList);
  ASSERT_EQ(text->customFieldsUnread.size(), 1);
  EXPECT_EQ(text->customFieldsUnread[0], Json("legacy text"));
}

TEST_F(FormTest, PasskeyValuesThatAreNoRecordAreKeptRaw) {
  // An empty object is no passkey, but the raw value is still kept so that the stored key is not
  // lost. The item does not count as having a passkey.
  auto empty = openPayload(Json{{"username", "u"}, {"passkey", Json::object()}});
  EXPECT_FALSE(empty->passkey.has_value());
  EXPECT_EQ(empty->passkeyRaw, std::optional<Json>(Json::object()));
  EXPECT_FALSE(empty->hasPasskey());

  // A text cannot be read as a record either, yet it is not empty, so here the item does count as
  // having one.
  auto text = openPayload(Json{{"username", "u"}, {"passkey", "opaque"}});
  EXPECT_EQ(text->passkeyRaw, std::optional<Json>(Json("opaque")));
  EXPECT_TRUE(text->hasPasskey());

  auto record = openPayload(Json{{"username", "u"}, {"passkey", Json{{"credentialId", "c1"}, {"rpId", "a.example"}}}});
  ASSERT_TRUE(record->passkey.has_value());
  EXPECT_EQ(record->passkey->credentialId, QStringLiteral("c1"));
  EXPECT_FALSE(record->passkeyRaw.has_value());
}

TEST_F(FormTest, TemplateKeyHoldingANumberIsShownAsText) {
  // Text fields can hold text only, so 5 becomes "5" and 5.5 becomes "5.5". The load must not fail
  // or drop the key because of a number.
  auto form = openPayload(Json{{"field_email", 5}, {"field_password", "p"}, {"odd", 5.5}}, "template_acme");
  ASSERT_NE(form->dynamicController(QStringLiteral("field_email")), nullptr);
  EXPECT_EQ(form->dynamicController(QStringLiteral("field_email"))->text(), QStringLiteral("5"));
  EXPECT_EQ(form->dynamicController(QStringLiteral("odd"))->text(), QStringLiteral("5.5"));
  EXPECT_EQ(form->initialLoadedPassword, QStringLiteral("p"));
}

TEST_F(FormTest, CredentialTitledLikeATemplateTakesItsAddress) {
  // The title matches despite its spaces and capitals, and the stored address is empty, so the
  // template's address is filled in.
  auto form = openPayload(Json{{"title", " Git Hub "}, {"username", "u"}, {"password", "p"}, {"url", ""}});
  EXPECT_EQ(form->urlController->text(), QStringLiteral("https://github.com/login"));
  ASSERT_TRUE(form->resolveLogoTemplate().has_value());
  EXPECT_EQ(form->resolveLogoTemplate()->id, QStringLiteral("github"));
  // The logo already comes from the title, and no brand is suggested on top of it.
  EXPECT_FALSE(form->brandSuggestion().has_value());
}

TEST_F(FormTest, LoadedCardNumberIsShownGroupedAndUnchangedUntilItsTextDiffers) {
  auto form = openPayload(Json{{"cardHolder", "A"}, {"cardNumber", "4111111111111111"}, {"expiryDate", "12/40"},
                               {"cvv", "123"}},
                          "creditCard");
  TextFieldModel& number = *form->cardNumberController;
  EXPECT_EQ(number.text(), QStringLiteral("4111 1111 1111 1111"));
  // Two texts are remembered for each formatted key: the value as stored and the text as shown
  // after the load. The second is the one compared to find out whether the user changed anything.
  EXPECT_EQ(form->formatStored.value(QStringLiteral("cardNumber")), QStringLiteral("4111111111111111"));
  EXPECT_EQ(form->formatLoaded.value(QStringLiteral("cardNumber")), QStringLiteral("4111 1111 1111 1111"));
  const QString key = QStringLiteral("cardNumber");
  EXPECT_FALSE(form->formatChanged(key, number));
  number.setText(number.text() + u'1');
  EXPECT_TRUE(form->formatChanged(key, number));
  // Taking the extra digit away again makes the field unchanged. The comparison is by text, so
  // typing something and undoing it leaves no trace.
  number.setText(number.text().chopped(1));
  EXPECT_FALSE(form->formatChanged(key, number));
  // A key never loaded counts as changed.
  EXPECT_TRUE(form->formatChanged(QStringLiteral("pin"), *form->pinController));
}

TEST_F(FormTest, LoadedBadValueOnlyWarnsButTypedAnewBlocksAndShowsAfterABlockedSave) {
  // Port numbers end at 65535, so 70000 is out of range. As it came from the stored item it gives
  // a warning that does not block, and the user can still edit other fields of an old item.
  auto form = openPayload(Json{{"host", "db"}, {"port", "70000"}}, "database");
  TextFieldModel* port = form->controllerForKey(QStringLiteral("port"));
  ASSERT_NE(port, nullptr);
  const QString key = QStringLiteral("port");
  const auto loadedIssue = form->visibleIssue(key, FieldFormat::port, *port);
  ASSERT_TRUE(loadedIssue.has_value());
  EXPECT_FALSE(loadedIssue->blocking);
  EXPECT_FALSE(form->formatsBlockSave());
  EXPECT_FALSE(form->showAllFormatIssues);

  // The text now differs from the loaded one, so the same kind of error becomes blocking.
  port->setText(QStringLiteral("70001"));
  form->onFormatFocusChange(key, *port, true);
  EXPECT_EQ(form->focusedFormatKey, std::optional<QString>(key));
  EXPECT_FALSE(form->visibleIssue(key, FieldFormat::port, *port).has_value());  // still typing
  form->titleController->setText(QStringLiteral("DB"));
  // The blocked save sets showAllFormatIssues. The issue becomes visible even though the field
  // still has the focus, which had hidden it until now.
  EXPECT_FALSE(await(form->save(screen, rows)).has_value());
  EXPECT_EQ(screen.notices, std::vector<AddItemNotice>{AddItemNotice::formatBlocked});
  EXPECT_EQ(rows.writes, 0);
  EXPECT_TRUE(form->showAllFormatIssues);
  const auto shown = form->visibleIssue(key, FieldFormat::port, *port);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->blocking);
  EXPECT_EQ(shown->code, FieldIssueCode::portOutOfRange);
}

TEST_F(FormTest, LeavingAChangedFieldMarksItTouched) {
  auto form = newForm(QStringLiteral("database"));
  TextFieldModel& port = form->ensureDynamic(QStringLiteral("port"));
  const QString key = QStringLiteral("port");
  int notified = 0;
  QObject::connect(form.get(), &AddItemForm::updated, [&] { ++notified; });
  // Port 0 is outside the valid range of 1 to 65535, so there is an issue to show once the field
  // is left.
  port.setText(QStringLiteral("0"));
  form->onFormatFocusChange(key, port, true);
  form->onFormatFocusChange(key, port, false);
  // One notification for gaining the focus and one for losing it; setting the text sends none.
  EXPECT_EQ(notified, 2);
  EXPECT_FALSE(form->focusedFormatKey.has_value());
  EXPECT_TRUE(form->formatTouched.contains(key));
  EXPECT_TRUE(form->visibleIssue(key, FieldFormat::port, port).has_value());
}

TEST_F(FormTest, CustomFieldFormatsBlockOnlyWhenChanged) {
  auto form = openPayload(Json{{"username", "u"},
                               {"password", "p"},
                               {"customFields", Json::array({Json{{"label", "Port"}, {"value", "99999"},
                                                                  {"type", "port"}}})}});
  // The reference stays valid through the test because the list holds the fields by pointer and is
  // not changed here.
  AddItemCustomField& field = *form->customFields.front();
  EXPECT_FALSE(field.isValueChanged());
  EXPECT_TRUE(field.validate(QStringLiteral("en")).canSave());
  EXPECT_FALSE(form->formatsBlockSave());
  // 99999 was stored and is tolerated, while 99998 is just as invalid but newly typed, so it
  // blocks the save of the whole form.
  field.valueController->setText(QStringLiteral("99998"));
  EXPECT_TRUE(field.isValueChanged());
  EXPECT_FALSE(field.validate(QStringLiteral("en")).canSave());
  EXPECT_TRUE(form->formatsBlockSave());
  // The text is back to the stored one, so the format is the one remaining difference: port in the
  // item, number in the form.
  field.valueController->setText(QStringLiteral("99999"));
  field.retype(FieldFormat::number, QStringLiteral("en"));
  EXPECT_TRUE(field.isValueChanged());  // the format differs from the stored one
}

TEST_F(FormTest, RetypingAFieldReformatsItsValueAndHidesSecrets) {
  AddItemCustomField field(QStringLiteral("Card"), QStringLiteral("4111111111111111"));
  field.revealed = true;
  // Retyping runs the value through the new format, which groups the sixteen digits in fours. A
  // card number is not hidden by that, and the field counts as touched, so its issues may be
  // shown.
  field.retype(FieldFormat::cardNumber, QStringLiteral("en"));
  EXPECT_EQ(field.valueController->text(), QStringLiteral("4111 1111 1111 1111"));
  EXPECT_FALSE(field.isObscured);
  EXPECT_TRUE(field.touched);
  // A cvv is a secret: the field becomes hidden, and the revealed flag set at the start is cleared
  // so that the value does not stay visible.
  field.retype(FieldFormat::cvv, QStringLiteral("en"));
  EXPECT_TRUE(field.isObscured);
  EXPECT_FALSE(field.revealed);

  AddItemCustomField same(QStringLiteral("a"), QStringLiteral(" b "));
  // Choosing the format the field already has does nothing, so it is not marked as touched.
  same.retype(FieldFormat::text, QStringLiteral("en"));
  EXPECT_FALSE(same.touched);
  same.retype(FieldFormat::email, QStringLiteral("en"));
  EXPECT_EQ(same.valueController->text(), QStringLiteral(" b "));  // typing of e-mails is not reformatted
}

TEST_F(FormTest, ChangingTheCategoryKeepsTheTitleAndHandsBackTheOldFields) {
  auto form = openPayload(Json{{"username", "u"}, {"password", "p"}, {"field_totp_seed", "JBFHX9CSUMMI2IFV"}});
  // These settings are made so the test can tell what survives. The colour belongs to the item and
  // stays; the format marks and reveal flags belong to the old fields and are cleared.
  form->selectedColor = 0xFF00FF00;
  form->formatTouched.insert(QStringLiteral("url"));
  form->showAllFormatIssues = true;
  form->dynamicObscure.insert(QStringLiteral("field_totp_seed"), false);
  // The old dynamic fields are handed to the caller, not destroyed. Input widgets may still be
  // bound to them, so the caller has to keep them until those are gone.
  const auto former = form->changeCategory(QStringLiteral("secureNote"));
  EXPECT_EQ(form->selectedCategoryType, QStringLiteral("secureNote"));
  EXPECT_EQ(form->titleController->text(), QStringLiteral("item-1"));
  EXPECT_EQ(form->selectedColor, std::optional<std::int64_t>(0xFF00FF00));
  EXPECT_TRUE(form->dynamicControllers().empty());
  EXPECT_TRUE(form->dynamicObscure.isEmpty());
  EXPECT_TRUE(form->formatTouched.isEmpty());
  EXPECT_FALSE(form->showAllFormatIssues);
  EXPECT_EQ(form->usernameController->text(), QString());
  EXPECT_EQ(form->passwordController->text(), QString());
  EXPECT_FALSE(form->anySecretShown());
  bool seedReturned = false;
  for (const auto& model : former) {
    // The returned models still hold their text, the seed included, so disposing of them is up to
    // the caller.
    ASSERT_FALSE(model->isDisposed());
    if (model->text() == u"JBFHX9CSUMMI2IFV") seedReturned = true;
  }
  EXPECT_TRUE(seedReturned);
}

TEST_F(FormTest, PlainOtpauthUriIsReducedToItsSecret) {
  struct Case {
    const char* uri;
    const char* seedAfter;
  };
  // The first address has nothing a bare secret would lose, so it shrinks to the secret. The
  // second asks for 8 digits where 6 is the usual default; cutting it down would produce wrong
  // codes, so the whole address stays.
  const Case cases[] = {
      {"otpauth://totp/Acme:ann@a.example?secret=JBFHX9CSUMMI2IFV&issuer=Acme", "JBFHX9CSUMMI2IFV"},
      {"otpauth://totp/Acme:ann@a.example?secret=JBFHX9CSUMMI2IFV&issuer=Acme&digits=8",
       "otpauth://totp/Acme:ann@a.example?secret=JBFHX9CSUMMI2IFV&issuer=Acme&digits=8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto form = newForm();
    TextFieldModel& seed = form->ensureDynamic(QStringLiteral("field_totp_seed"), QString::fromUtf8(c.uri));
    form->normalizeOtpauthInput(seed, QString::fromUtf8(c.uri));
    EXPECT_EQ(seed.text(), QString::fromUtf8(c.seedAfter));
    EXPECT_EQ(seed.selectionStart(), -1);
    EXPECT_EQ(form->titleController->text(), QStringLiteral("Acme"));
    EXPECT_EQ(form->usernameController->text(), QStringLiteral("ann@a.example"));
  }
  auto kept = newForm();
  kept->titleController->setText(QStringLiteral("Mine"));
  TextFieldModel& seed = kept->ensureDynamic(QStringLiteral("field_totp_seed"), QStringLiteral("JBSW"));
  // Neither input gives a usable secret: the first is no address at all, and "!!" contains
  // characters that base32 does not have. The seed and the title the user chose stay as they were.
  kept->normalizeOtpauthInput(seed, QStringLiteral("not a uri"));
  kept->normalizeOtpauthInput(seed, QStringLiteral("otpauth://totp/x?secret=!!"));
  EXPECT_EQ(seed.text(), QStringLiteral("JBSW"));
  EXPECT_EQ(kept->titleController->text(), QStringLiteral("Mine"));
}

TEST_F(FormTest, SignatureIgnoresRevealAndEmptyFieldsButSeesStoredFlags) {
  auto form = openPayload(Json{{"username", "u"},
                               {"password", "hunter2-secret"},
                               {"customFields", Json::array({Json{{"label", "L"}, {"value", "V"}}})}});
  const QString baseline = form->contentSignature();
  // The signature is 64 lowercase hex digits, so it can be kept and compared without holding the
  // password in readable form.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(baseline).hasMatch());

  // Revealing a secret or unfolding a section changes the view and not the item. A dynamic field
  // that was created but left empty adds nothing either, so closing the form raises no question
  // about unsaved changes.
  form->isObscure = false;
  form->dynamicObscure.insert(QStringLiteral("password"), false);
  form->isAdvancedExpanded = true;
  form->ensureDynamic(QStringLiteral("fresh"));
  EXPECT_EQ(form->contentSignature(), baseline);

  // Whether a custom field is hidden is stored with the item, unlike the reveal flags above.
  // Switching it back restores the old signature, as the signature depends on the current state
  // and not on the steps taken.
  form->customFields.front()->setHidden(true);
  EXPECT_NE(form->contentSignature(), baseline);
  form->customFields.front()->setHidden(false);
  EXPECT_EQ(form->contentSignature(), baseline);

  form->notesController->setText(QStringLiteral("n"));
  EXPECT_NE(form->contentSignature(), baseline);
  form->notesController->clear();
  // The same field that was ignored while empty counts as soon as it holds text.
  form->dynamicController(QStringLiteral("fresh"))->setText(QStringLiteral("x"));
  EXPECT_NE(form->contentSignature(), baseline);
}

TEST_F(FormTest, AcceptingABrandTakesItsLogoAndColour) {
  auto form = newForm();
  form->titleController->setText(QStringLiteral("My acme account"));
  form->urlController->setText(QStringLiteral("https://acme.example/login"));
  const auto suggested = form->brandSuggestion();
  ASSERT_TRUE(suggested.has_value());
  EXPECT_EQ(suggested->id, QStringLiteral("acme"));
  // A dismissed suggestion stays away for this form. Passing true asks for it regardless of the
  // dismissal.
  form->dismissedSuggestionId = suggested->id;
  EXPECT_FALSE(form->brandSuggestion().has_value());
  EXPECT_TRUE(form->brandSuggestion(true).has_value());
  const auto acme = TemplateRepository::getTemplateByIdSync(QStringLiteral("acme"));
  ASSERT_TRUE(acme.has_value());
  int notified = 0;
  QObject::connect(form.get(), &AddItemForm::updated, [&] { ++notified; });
  form->acceptBrandSuggestion(*acme);
  EXPECT_EQ(form->selectedIcon, std::optional<QString>(QStringLiteral("brand:github.svg")));
  EXPECT_EQ(form->selectedColor, std::optional<std::int64_t>(0xFF112233));
  // Logo and colour are set together under a single notification, so listeners do not see one
  // without the other.
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(form->brandSuggestion().has_value());  // an icon is chosen now
}

TEST_F(FormTest, DisposedFormNotifiesNobodyAndForgetsItsSecrets) {
  auto form = openPayload(Json{{"username", "u"}, {"password", "p"}, {"passwordHistory", Json::array({
                                                                          Json{{"password", "o"}, {"changedAt", 1}}})}});
  int notified = 0;
  QObject::connect(form.get(), &AddItemForm::updated, [&] { ++notified; });
  // Taken before the disposal on purpose: the form still owns the model afterwards, so the pointer
  // can be used to check that its text was wiped.
  TextFieldModel* password = form->passwordController.get();
  form->dispose();
  // A late call, for instance from work that was still running when the editor closed, must not
  // reach the listeners.
  form->changed();
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(form->isDisposed);
  EXPECT_TRUE(password->isDisposed());
  EXPECT_EQ(password->text(), QString());
  // Old passwords, the loaded password and the stored formatted values are copies of secrets
  // outside the text fields, so clearing the fields alone would leave them in memory.
  EXPECT_TRUE(form->passwordHistory.isEmpty());
  EXPECT_EQ(form->initialLoadedPassword, QString());
  EXPECT_TRUE(form->formatStored.isEmpty());
}

}  // namespace
}  // namespace kv::test
