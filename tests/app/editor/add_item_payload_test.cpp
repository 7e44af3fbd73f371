// The payload a save writes: stored JSON and the user's edits against the JSON written.

#include <gtest/gtest.h>

#include <functional>

#include "app/l10n/app_localizations.h"
#include "tests/app/editor/editor_fixture.h"

namespace kv::test {
namespace {

// This is the changedAt expected on the history entry that a password change adds, so it must
// equal the time the form reads while saving. If the two differ, the full-history case fails even
// though the entry is right.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Builds a stored history with the newest entry first, because the loop counts down: historyOf(3)
// gives p3 changed at 3, p2 at 2, p1 at 1. A count of 0 gives an empty array.
Json historyOf(int count) {
  Json list = Json::array();
  for (int i = count; i >= 1; --i) list.push_back(Json{{"password", "p" + std::to_string(i)}, {"changedAt", i}});
  return list;
}

// One row of the save table. The category picks the form for a new item, or is put into the stored
// JSON as category_type for an existing one. The edit runs once the form is open and before it is
// saved, so an empty edit shows what opening and saving alone do to the stored JSON.
struct PayloadCase {
  const char* name;
  QString category;
  std::optional<Json> stored;  // none: a new item
  std::function<void(AddItemForm&)> edit;
  Json expected;  // without the row keys
};

// Adds nothing to the fixture and only gives these tests a suite name. The row store, the
// recording screen and the helpers that open and save forms come from EditorTest.
class PayloadTableTest : public EditorTest {};

// Each case goes the whole way: JSON into a form, edits through the controllers, a save, then the
// written payload read back. A case therefore covers both how a value is read and how it is
// written.
TEST_F(PayloadTableTest, StoredJsonAndEditsGiveTheSavedJson) {
  // tenOld holds p10 down to p1. The expected list starts with the replaced password "old" and
  // then takes only the first nine stored entries, p10 to p2. The oldest, p1, falls off and the
  // length stays ten.
  const Json tenOld = historyOf(10);
  Json tenNew = Json::array();
  tenNew.push_back(Json{{"password", "old"}, {"changedAt", kNow}});
  for (int i = 0; i < 9; ++i) tenNew.push_back(tenOld[i]);

  const std::vector<PayloadCase> cases = {
      {"new credential keeps the spaces of its password",
       "credential",
       std::nullopt,
       [](AddItemForm& f) {
         // Both values are typed with outer spaces, but only the username loses them. A space can
         // be part of a password, so trimming it would store a secret that no longer works.
         f.usernameController->setText(" ann ");
         f.passwordController->setText("  s3cret  ");
       },
       Json{{"username", "ann"}, {"password", "  s3cret  "}, {"url", ""}, {"notes", ""},
            {"credentialType", "website"}, {"category", "General"}, {"customFields", Json::array()}}},
      {"credential drops keys it does not own and writes unread custom fields back",
       "credential",
       Json{{"username", "bob"}, {"password", "pw"}, {"url", "https://a.example"}, {"notes", "n"},
            {"credentialType", "app"}, {"legacyKey", 5}, {"category", "Work"},
            {"customFields", Json::array({Json{{"extra", "x"}, {"label", "Pin"}, {"value", "1234"},
                                               {"isObscured", true}, {"type", "pin"}},
                                          Json{{"label", Json{{"a", 1}}}, {"value", "v"}}, "loose"})}},
       [](AddItemForm& f) { f.notesController->setText(" new notes "); },
       Json{{"username", "bob"}, {"password", "pw"}, {"url", "https://a.example"}, {"notes", "new notes"},
            {"credentialType", "app"}, {"category", "Work"},
            {"customFields", Json::array({Json{{"extra", "x"}, {"label", "Pin"}, {"value", "1234"},
                                               {"isObscured", true}, {"type", "pin"}},
                                          Json{{"label", Json{{"a", 1}}}, {"value", "v"}}, "loose"})}}},
      {"template item keeps a key no field claims, as text",
       "template_acme",
       Json{{"field_email", "a@b.example"}, {"field_password", " pw "}, {"field_totp_seed", "JBFHX9CSUMMI2IFV"},
            {"extra", 5}, {"flag", true}, {"gone", nullptr}, {"category", "General"}},
       [](AddItemForm&) {},
       Json{{"category", "General"}, {"field_email", "a@b.example"}, {"field_password", " pw "},
            {"field_totp_seed", "JBFHX9CSUMMI2IFV"}, {"extra", "5"}, {"flag", "true"}, {"gone", ""},
            {"customFields", Json::array()}}},
      {"loaded card number left alone is written byte for byte",
       "creditCard",
       Json{{"cardHolder", "Ann"}, {"cardNumber", "4111-1111-1111-1111"}, {"expiryDate", "12/40"},
            {"cvv", "123"}, {"pin", ""}, {"notes", " kept "}, {"field_totp_seed", ""}},
       [](AddItemForm& f) { f.cardHolderController->setText("Ann Lee"); },
       Json{{"cardHolder", "Ann Lee"}, {"cardNumber", "4111-1111-1111-1111"}, {"expiryDate", "12/40"},
            {"cvv", "123"}, {"pin", ""}, {"notes", "kept"}, {"category", "General"},
            {"customFields", Json::array()}}},
      {"new card with an empty PIN",
       "creditCard",
       std::nullopt,
       [](AddItemForm& f) {
         f.cardHolderController->setText("Ann");
         // The spaces typed between the digits are not stored, so this becomes 4111111111111111.
         // Compare the loaded card above, whose dashes survive because its number was not edited.
         // The untouched notes give no key here, while the empty PIN is still written as "".
         f.cardNumberController->setText("4111 1111 1111 1111");
         f.expiryDateController->setText("12/40");
         f.cvvController->setText("123");
       },
       Json{{"cardHolder", "Ann"}, {"cardNumber", "4111111111111111"}, {"expiryDate", "12/40"}, {"cvv", "123"},
            {"pin", ""}, {"category", "General"}, {"customFields", Json::array()}}},
      {"identity keeps its unchanged dates as stored",
       "identity",
       Json{{"fullName", "Ann"}, {"identityNumber", "77"}, {"dateOfBirth", "1990-1-2"}, {"dateOfIssue", ""},
            {"notes", "kept"}},
       [](AddItemForm& f) { f.identityNumberController->setText(" 78 "); },
       Json{{"fullName", "Ann"}, {"identityNumber", "78"}, {"dateOfBirth", "1990-1-2"}, {"dateOfIssue", ""},
            {"dateOfExpiry", ""}, {"notes", "kept"}, {"category", "General"}, {"customFields", Json::array()}}},
      {"identity notes typed in the editor are written",
       "identity",
       Json{{"fullName", "Ann"}, {"identityNumber", "77"}, {"dateOfBirth", "1990-1-2"}, {"notes", "kept"}},
       [](AddItemForm& f) { f.notesController->setText(" gate 4 "); },
       Json{{"fullName", "Ann"}, {"identityNumber", "77"}, {"dateOfBirth", "1990-1-2"}, {"dateOfIssue", ""},
            {"dateOfExpiry", ""}, {"notes", "gate 4"}, {"category", "General"}, {"customFields", Json::array()}}},
      {"a changed password puts the old one first in a full history",
       "credential",
       Json{{"username", "u"}, {"password", "old"}, {"passwordHistory", tenOld}},
       [](AddItemForm& f) { f.passwordController->setText("new"); },
       Json{{"username", "u"}, {"password", "new"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"}, {"customFields", Json::array()}, {"passwordHistory", tenNew}}},
      {"a password changed back adds no history",
       "credential",
       Json{{"username", "u"}, {"password", "old"}},
       [](AddItemForm& f) {
         // The password is compared with the stored one at save time, not at each edit. If each
         // edit were recorded, this case would end with a passwordHistory key, which the expected
         // JSON does not have.
         f.passwordController->setText("new");
         f.passwordController->setText("old");
       },
       Json{{"username", "u"}, {"password", "old"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"}, {"customFields", Json::array()}}},
      {"a stored history longer than ten is not cut without a new entry; display marks are removed",
       "credential",
       Json{{"username", "u"},
            {"password", "old"},
            {"passwordHistory", [] {
               // Eleven entries, p11 to p1, one more than the length the full-history case is cut
               // to. Nothing is edited, so no entry is added and all eleven must come back.
               Json h = historyOf(11);
               // Only the display mark may go. The unknown key "note" in the same entry must stay,
               // which shows that entries are stripped of that mark and not rebuilt from known
               // keys.
               h[0]["_isHidden"] = true;
               h[0]["note"] = "kept";
               return h;
             }()}},
       [](AddItemForm&) {},
       Json{{"username", "u"}, {"password", "old"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"}, {"customFields", Json::array()}, {"passwordHistory", [] {
               // The expected list is built afresh instead of being copied from the stored one, so
               // it differs from it in just one point: the missing _isHidden.
               Json h = historyOf(11);
               h[0]["note"] = "kept";
               return h;
             }()}}},
      {"stored custom fields that are no list come back unchanged",
       "credential",
       Json{{"username", "u"}, {"password", "p"}, {"customFields", Json{{"k", "v"}}}},
       [](AddItemForm&) {},
       Json{{"username", "u"}, {"password", "p"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"}, {"customFields", Json{{"k", "v"}}}}},
      {"a field added to custom fields that were no list makes a list ending in the stored value",
       "credential",
       Json{{"username", "u"}, {"password", "p"}, {"customFields", Json{{"k", "v"}}}},
       [](AddItemForm& f) {
         // Label and value are both trimmed, so " L " and " V " are stored as "L" and "V". The
         // stored object {"k": "v"} cannot be shown as a field, so it is kept as the last element
         // of the new list.
         f.customFields.push_back(std::make_unique<AddItemCustomField>(" L ", " V "));
         // A field with a blank label and a blank value is dropped. The expected list has two
         // elements, not three.
         f.customFields.push_back(std::make_unique<AddItemCustomField>(" ", " "));
       },
       Json{{"username", "u"}, {"password", "p"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"},
            {"customFields", Json::array({Json{{"label", "L"}, {"value", "V"}, {"isObscured", false}},
                                          Json{{"k", "v"}}})}}},
      {"a hidden or password custom field keeps the blanks of its value; a plain one is trimmed",
       "credential",
       Json{{"username", "u"}, {"password", "p"}},
       [](AddItemForm& f) {
         // This value keeps its blanks because the field is hidden, though its format is plain
         // text. No type is written for it.
         f.customFields.push_back(std::make_unique<AddItemCustomField>("Key", " k e y ", true));
         // Here the format alone protects the blanks, since the hidden flag is false. Either
         // condition is enough, and this is the only one of the three fields that gets a type key.
         f.customFields.push_back(
             std::make_unique<AddItemCustomField>("Pass", "  pw  ", false, FieldFormat::password));
         // Neither hidden nor a password, so " 2 " is stored as "2".
         f.customFields.push_back(std::make_unique<AddItemCustomField>("Floor", " 2 "));
       },
       Json{{"username", "u"}, {"password", "p"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"},
            {"customFields",
             Json::array({Json{{"label", "Key"}, {"value", " k e y "}, {"isObscured", true}},
                          Json{{"label", "Pass"}, {"value", "  pw  "}, {"isObscured", false}, {"type", "password"}},
                          Json{{"label", "Floor"}, {"value", "2"}, {"isObscured", false}}})}}},
      {"a formatted custom field left alone keeps its stored value",
       "credential",
       Json{{"username", "u"}, {"password", "p"},
            {"customFields", Json::array({Json{{"label", "Card"}, {"value", "4111-1111-1111-1111"},
                                               {"isObscured", false}, {"type", "cardNumber"}}})}},
       [](AddItemForm&) {},
       Json{{"username", "u"}, {"password", "p"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"},
            {"customFields", Json::array({Json{{"label", "Card"}, {"value", "4111-1111-1111-1111"},
                                               {"isObscured", false}, {"type", "cardNumber"}}})}}},
      {"a formatted custom field retyped to text stores its shown text without a type",
       "credential",
       Json{{"username", "u"}, {"password", "p"},
            {"customFields", Json::array({Json{{"label", "Card"}, {"value", "4111111111111111"},
                                               {"isObscured", false}, {"type", "cardNumber"}}})}},
       [](AddItemForm& f) { f.customFields.front()->retype(FieldFormat::text, QStringLiteral("en")); },
       Json{{"username", "u"}, {"password", "p"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"},
            {"customFields",
             Json::array({Json{{"label", "Card"}, {"value", "4111 1111 1111 1111"}, {"isObscured", false}}})}}},
      {"a stored type name that reads as text is written back as it was",
       "credential",
       Json{{"username", "u"}, {"password", "p"},
            {"customFields", Json::array({Json{{"label", "A"}, {"value", "b"}, {"type", "futureKind"}}})}},
       [](AddItemForm& f) { f.customFields.front()->valueController->setText(" c "); },
       Json{{"username", "u"}, {"password", "p"}, {"url", ""}, {"notes", ""}, {"credentialType", "website"},
            {"category", "General"},
            {"customFields",
             Json::array({Json{{"label", "A"}, {"value", "c"}, {"isObscured", false}, {"type", "futureKind"}}})}}},
  };

  // All cases share one fixture, so each pass builds its own form and clears the store and the
  // notices at its end.
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AddItemForm> form;
    if (c.stored) {
      Json stored = *c.stored;
      // The category is added to a copy because the table is const. The cases can then leave
      // category_type out, and the row keys are taken off again before the comparison.
      stored["category_type"] = toUtf8(c.category);
      const VaultItem row = storedRow(QStringLiteral("item-1"), stored);
      // A save reads the row again by its id, so the store must hold the same sealed payload the
      // form was opened from. Without this line the stored cases would run as items whose row has
      // vanished.
      rows.rows[row.id] = row.encryptedPayload;
      form = openForm(row);
    } else {
      form = newForm(c.category);
      // A save with a blank title is refused before any payload is written. The stored cases need
      // no such line, as their rows already bring a title.
      form->titleController->setText(QStringLiteral("Item"));
    }
    c.edit(*form);
    const std::optional<VaultItem> written = save(*form);
    // This must be an ASSERT, since the lines below dereference the result. It ends the whole
    // test, so the cases after a failing one do not run.
    ASSERT_TRUE(written.has_value());
    // A save can succeed and still show a notice, for instance when the item was stored under a
    // new id. An empty list rules that out.
    EXPECT_TRUE(screen.notices.empty());
    EXPECT_TRUE(sameObject(withoutRowKeys(savedPayload(*written)), c.expected));
    // New items get random ids, so their rows would pile up in the store if it were not emptied.
    rows.rows.clear();
    screen.notices.clear();
  }
}

// Opens and saves without any edit. The text under the older key "note" must appear in the notes
// field and then be written under "notes". It is used when "notes" is missing, as in the login
// case, and also when it is stored empty, as in the identity case.
TEST_F(PayloadTableTest, OlderNoteKeyFillsTheNotesRowAndSurvivesASave) {
  struct NoteCase {
    const char* name;
    Json stored;
    // Expected twice: as the text of the notes controller after opening and as the saved "notes".
    QString shown;
  };
  const std::vector<NoteCase> cases = {
      {"login", Json{{"category_type", "credential"}, {"username", "u"}, {"password", "p"}, {"note", "gate 4"}},
       "gate 4"},
      {"card",
       Json{{"category_type", "creditCard"}, {"cardHolder", "Ann"}, {"cardNumber", "4111111111111111"},
            {"expiryDate", "12/40"}, {"cvv", "123"}, {"note", "gate 4"}},
       "gate 4"},
      {"identity",
       Json{{"category_type", "identity"}, {"fullName", "Ann"}, {"identityNumber", "77"},
            {"dateOfBirth", "1990-1-2"}, {"notes", ""}, {"note", "gate 4"}},
       "gate 4"},
      {"login whose notes are set shows those",
       Json{{"category_type", "credential"}, {"username", "u"}, {"password", "p"}, {"notes", "first"},
            {"note", "older"}},
       "first"},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases carry their own category_type, so the stored JSON is used as it stands.
    const VaultItem row = storedRow(QStringLiteral("item-1"), c.stored);
    rows.rows[row.id] = row.encryptedPayload;
    std::unique_ptr<AddItemForm> form = openForm(row);
    EXPECT_EQ(form->notesController->text(), c.shown);
    const std::optional<VaultItem> written = save(*form);
    ASSERT_TRUE(written.has_value());
    // The default turns a missing key into "", so a lost note shows up as a failed comparison and
    // not as an exception.
    EXPECT_EQ(savedPayload(*written).value("notes", std::string()), toUtf8(c.shown));
    rows.rows.clear();
    screen.notices.clear();
  }
}

// The expected order is not alphabetical, so the payload has to keep its keys in the order they
// were added. A JSON type that sorts its keys would put "category" first and fail here.
TEST_F(PayloadTableTest, CredentialKeysAreWrittenInTheirOrder) {
  auto form = newForm();
  form->usernameController->setText(QStringLiteral("u"));
  form->passwordController->setText(QStringLiteral("p"));
  // The seed is typed in lower case and in groups of four. It is stored in upper case without the
  // spaces, and its key lands between "notes" and "credentialType".
  form->ensureDynamic(QStringLiteral("field_totp_seed"), QStringLiteral("jbsw y3dp ehpk 3pxp"));
  // buildPayload is called directly, without sealing or storing a row. No title is set, so a
  // result here also shows that the title is not one of its checks.
  const AddItemPayloadResult built = form->buildPayload();
  ASSERT_TRUE(built.payload.has_value());
  QStringList keys;
  for (const auto& entry : built.payload->items()) keys << fromUtf8(entry.key());
  EXPECT_EQ(keys, QStringList({"username", "password", "url", "notes", "field_totp_seed", "credentialType",
                               "category", "customFields"}));
  EXPECT_EQ(built.payload->at("field_totp_seed"), "JBFHX9CSUMMI2IFV");
}

TEST_F(PayloadTableTest, UrlsGetASchemeOnlyWhenTheyHaveNone) {
  const std::vector<std::pair<QString, std::string>> cases = {
      {QStringLiteral(" example.com "), "https://example.com"},
      {QStringLiteral("ftp://files.example"), "ftp://files.example"},
      {QStringLiteral(" MAILTO:a@b.example "), "MAILTO:a@b.example"},
      {QStringLiteral("tel:+1555"), "tel:+1555"},
      {QStringLiteral("  "), ""},
  };
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed.toStdString());
    auto form = newForm();
    // Username and password are filled only to get past the required-field check, which would
    // otherwise leave the result without a payload.
    form->usernameController->setText(QStringLiteral("u"));
    form->passwordController->setText(QStringLiteral("p"));
    form->urlController->setText(typed);
    const AddItemPayloadResult built = form->buildPayload();
    ASSERT_TRUE(built.payload.has_value());
    EXPECT_EQ(built.payload->at("url"), stored);
  }
}

// One required-field check on a new form. An empty block means the form is complete and a payload
// must be built.
struct BlockCase {
  const char* name;
  QString category;
  std::function<void(AddItemForm&)> fill;
  std::optional<AddItemSaveBlock> block;
};

// The table separates what can stand in for a password from what cannot be left out. A passkey or
// a one-time-code seed replaces the password of a credential, but nothing here replaces its
// username.
TEST_F(PayloadTableTest, RequiredFieldsRefuseWithTheirCategorysReason) {
  const auto credential = [](const char* user, const char* password) {
    // The pointers are captured by value, since the returned function runs long after this call
    // has ended. They point to string literals, which live as long as the program.
    return [=](AddItemForm& f) {
      f.usernameController->setText(user);
      f.passwordController->setText(password);
    };
  };
  const std::vector<BlockCase> cases = {
      {"username and password", "credential", credential("u", "p"), std::nullopt},
      {"no password", "credential", credential("u", "  "), AddItemSaveBlock::usernamePasswordRequired},
      {"no username", "credential", credential(" ", "p"), AddItemSaveBlock::usernamePasswordRequired},
      {"no password but a passkey", "credential",
       [&](AddItemForm& f) {
         // Runs the shared filler first and then adds the passkey. The helper is captured by
         // reference, which holds because the cases are used up inside this test.
         credential("u", "")(f);
         f.passkey = PasskeyCredential::fromJson(Json{{"credentialId", "abc"}, {"rpId", "a.example"}});
       },
       std::nullopt},
      {"no password but a stored passkey kept unread", "credential",
       [&](AddItemForm& f) {
         credential("u", "")(f);
         // A stored passkey that could not be read still counts as one. Otherwise an item that has
         // only such a passkey could not be saved again.
         f.passkeyRaw = Json("opaque");
       },
       std::nullopt},
      {"no password but an empty unread passkey", "credential",
       [&](AddItemForm& f) {
         credential("u", "")(f);
         // An empty object holds no passkey, so it must not lift the password requirement.
         f.passkeyRaw = Json::object();
       },
       AddItemSaveBlock::usernamePasswordRequired},
      {"no password but a one-time-code seed", "credential",
       [&](AddItemForm& f) {
         credential("u", "")(f);
         f.ensureDynamic("field_totp_seed", "JBFHX9CSUMMI2IFV");
       },
       std::nullopt},
      {"no username even with a passkey", "credential",
       [&](AddItemForm& f) {
         // The password is present this time, so the missing username alone causes the refusal.
         credential("", "p")(f);
         f.passkeyRaw = Json("opaque");
       },
       AddItemSaveBlock::usernamePasswordRequired},
      {"card without CVV", "creditCard",
       [](AddItemForm& f) {
         // Everything but the CVV is filled in, so the refusal can only come from that field.
         f.cardHolderController->setText("A");
         f.cardNumberController->setText("4111111111111111");
         f.expiryDateController->setText("12/40");
       },
       AddItemSaveBlock::creditCardRequired},
      {"identity without date of birth", "identity",
       [](AddItemForm& f) {
         f.fullNameController->setText("A");
         f.identityNumberController->setText("1");
       },
       AddItemSaveBlock::identityRequired},
      {"template without its required e-mail", "template_acme",
       [](AddItemForm& f) { f.ensureDynamic("field_password", "p"); }, AddItemSaveBlock::usernamePasswordRequired},
      {"template whose required password is replaced by a seed", "template_acme",
       [](AddItemForm& f) {
         // The e-mail has to be set here, because the seed replaces only the required password.
         // The case above is refused for the missing e-mail although it has a password.
         f.ensureDynamic("field_email", "a@b.example");
         f.ensureDynamic("field_totp_seed", " JBFHX9CSUMMI2IFV ");
       },
       std::nullopt},
      {"template with a passkey skips the required check", "template_acme",
       [](AddItemForm& f) { f.passkeyRaw = Json::array({1}); }, std::nullopt},
      {"a preset without required fields saves empty", "secureNote", [](AddItemForm&) {}, std::nullopt},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty form of its category, so nothing filled in by one case can
    // satisfy the next.
    auto form = newForm(c.category);
    c.fill(*form);
    const AddItemPayloadResult built = form->buildPayload();
    EXPECT_EQ(built.block, c.block);
    // A result carries either a reason or a payload, not both and not neither. Callers can rely on
    // testing just one of them.
    EXPECT_EQ(built.payload.has_value(), !c.block.has_value());
  }
}

// The fields are set in an order unlike the expected one, so the result shows that the preset
// decides the order. Keys the preset does not know follow its fields, and customFields comes last.
TEST_F(PayloadTableTest, GenericPayloadWritesPresetFieldsThenCarriedKeys) {
  auto form = newForm(QStringLiteral("database"));
  // Set first on purpose: if keys were written in the order they were set, "later" would come
  // before "host".
  form->ensureDynamic(QStringLiteral("later"), QStringLiteral(" carried "));
  form->ensureDynamic(QStringLiteral("port"), QStringLiteral(" 5432 "));
  form->ensureDynamic(QStringLiteral("password"), QStringLiteral(" secret "));
  form->ensureDynamic(QStringLiteral("host"), QStringLiteral(" db.example "));
  const AddItemPayloadResult built = form->buildPayload();
  ASSERT_TRUE(built.payload.has_value());
  QStringList keys;
  for (const auto& entry : built.payload->items()) keys << fromUtf8(entry.key());
  EXPECT_EQ(keys,
            QStringList({"category", "host", "port", "dbName", "username", "password", "later", "customFields"}));
  EXPECT_EQ(built.payload->at("host"), "db.example");
  EXPECT_EQ(built.payload->at("port"), "5432");
  // The password keeps its outer spaces, while the host, the port and the carried key are trimmed.
  EXPECT_EQ(built.payload->at("password"), " secret ");
  // A preset field that was never filled in is still written, as an empty string.
  EXPECT_EQ(built.payload->at("dbName"), "");
  EXPECT_EQ(built.payload->at("later"), "carried");
}

// The key's rank decides, not its place in the JSON. privateKey stands first and has a value, yet
// loginPassword wins. The password key is passed over because it holds only blanks, and the result
// keeps its own spaces.
TEST_F(PayloadTableTest, PrimaryPasswordIsTheFirstNonBlankKeyUntrimmed) {
  EXPECT_EQ(AddItemForm::extractPrimaryPasswordFromPayload(
                Json{{"privateKey", "k"}, {"password", "  "}, {"loginPassword", " lp "}}),
            QStringLiteral(" lp "));
  // A number is accepted and returned as its text.
  EXPECT_EQ(AddItemForm::extractPrimaryPasswordFromPayload(Json{{"wifiPassword", 1234}}), QStringLiteral("1234"));
  // With no password key the result is empty. Qt treats a null and an empty string as equal, so
  // callers should test for emptiness.
  EXPECT_EQ(AddItemForm::extractPrimaryPasswordFromPayload(Json{{"username", "u"}}), QString());
}

// The texts are compared in full, so a changed English wording has to be changed here as well.
TEST_F(PayloadTableTest, SaveBlockMessagesComeFromTheCatalogue) {
  const AppLocalizations& en = englishAppLocalizations();
  EXPECT_EQ(addItemSaveBlockMessage(en, AddItemSaveBlock::titleRequired), QStringLiteral("Title is required."));
  EXPECT_EQ(addItemSaveBlockMessage(en, AddItemSaveBlock::formatBlocked),
            QStringLiteral("Fix the marked fields before saving."));
  EXPECT_EQ(addItemSaveBlockMessage(en, AddItemSaveBlock::usernamePasswordRequired),
            QStringLiteral("Username and Password are required."));
  EXPECT_EQ(addItemSaveBlockMessage(en, AddItemSaveBlock::creditCardRequired),
            QStringLiteral("Cardholder, Number, Expiry, and CVV are required."));
  EXPECT_EQ(addItemSaveBlockMessage(en, AddItemSaveBlock::identityRequired),
            QStringLiteral("Full Name, ID Number, and DOB are required."));
  // A refusal has both a block value and a notice value, and the two must lead to the same
  // sentence.
  EXPECT_EQ(addItemNoticeMessage(en, AddItemNotice::creditCardRequired),
            addItemSaveBlockMessage(en, AddItemSaveBlock::creditCardRequired));
  EXPECT_EQ(addItemNoticeMessage(en, AddItemNotice::saveFailed),
            QStringLiteral("Could not save the item. Please try again."));
  // The wording is left open here. The text only has to exist and differ from the failure text,
  // since this notice reports a save that worked.
  EXPECT_FALSE(addItemNoticeMessage(en, AddItemNotice::savedAsNewItem).isEmpty());
  EXPECT_NE(addItemNoticeMessage(en, AddItemNotice::savedAsNewItem), addItemNoticeMessage(en, AddItemNotice::saveFailed));
}

}  // namespace
}  // namespace kv::test
