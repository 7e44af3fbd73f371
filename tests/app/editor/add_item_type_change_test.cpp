// A change of an item's type: which values find a field of the new type, which become custom fields, and
// that the payload built afterwards holds every value once, secrets as typed and hidden.
#include <gtest/gtest.h>

#include "app/features/editor/add_item_type_change.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/editor/editor_fixture.h"

namespace kv::test {
namespace {

// Opens forms already filled from a sealed row, because a change of type has nothing to sort until
// a payload is loaded.
class TypeChangeTest : public EditorTest {
 protected:
  // The payload comes by value, so setting its type here leaves the caller's table as it was. A
  // payload without a title gets the id "item-1" as its title from storedRow. The English texts
  // are bound before the form is returned, as the plans are compared by their English labels.
  std::unique_ptr<AddItemForm> openPayload(Json payload, const char* category) {
    payload["category_type"] = category;
    auto form = openForm(storedRow(QStringLiteral("item-1"), std::move(payload)));
    form->bindLocale(en(), QStringLiteral("en"));
    return form;
  }
  static const AppLocalizations& en() { return englishAppLocalizations(); }
};

TEST_F(TypeChangeTest, ValuesGoToTheFieldThatMeansTheSameAndTheRestAreNamedAsCustomFields) {
  // Both lists hold the labels of the old type in a fixed order. A note moved into a login is
  // therefore listed as "Note", though the login's own field is labelled "Notes".
  struct Case {
    const char* name;
    const char* from;
    Json payload;
    const char* to;
    QStringList carried;
    QStringList toCustom;
  };
  const Case cases[] = {
      {"a login name that is an e-mail address becomes the account's address", "credential",
       Json{{"username", "ann@example.org"}, {"password", " p "}, {"url", "https://mail.example"}, {"notes", "n"}},
       "emailAccount", {"Username / Email", "Password"}, {"Website URL / App", "Notes"}},
      {"a login name that is no address is kept aside", "credential", Json{{"username", "admin"}, {"password", "p"}},
       "emailAccount", {"Password"}, {"Username / Email"}},
      {"a card has nothing in common with a login", "creditCard",
       Json{{"cardHolder", "Ann"}, {"cardNumber", "4111111111111111"}, {"expiryDate", "12/30"}, {"cvv", "123"}},
       "credential", {}, {"Cardholder Name", "Card Number", "Expiry", "CVV"}},
      {"the holder's name and the licence number move to a passport", "driverLicense",
       Json{{"fullName", "Ann Smith"}, {"licenseNo", "B-123"}, {"licenseClass", "B"}}, "passport",
       {"Full Name", "License Number"}, {"License Class"}},
      {"a note's text becomes the login's notes", "secureNote", Json{{"note", "hello"}}, "credential", {"Note"}, {}},
      {"empty fields are nothing to move", "credential", Json{{"username", "   "}, {"password", ""}}, "creditCard",
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = openPayload(c.payload, c.from);
    // Planning is tested without applying, so each case looks at the sorting alone. A username of
    // three spaces and an empty password must appear in neither list.
    const AddItemTypeChangePlan plan = planAddItemTypeChange(*form, en(), QString::fromLatin1(c.to));
    EXPECT_EQ(plan.carried, c.carried);
    EXPECT_EQ(plan.toCustom, c.toCustom);
  }
}

TEST_F(TypeChangeTest, TheBuiltPayloadHoldsEveryValueOnceWithSecretsHiddenAndAsTyped) {
  // Each value tests one path: the notes have a matching field, the username, password and address
  // do not, the one-time-code seed keeps its key, and "Floor" is a custom field before the change.
  // The spaces around the password show any trimming.
  auto form = openPayload(Json{{"username", "admin"},
                               {"password", "  hunter 2 "},
                               {"url", "https://192.168.1.1"},
                               {"notes", "closet"},
                               {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
                               {"customFields", Json::array({Json{{"label", "Floor"}, {"value", "2"}}})}},
                          "credential");
  const auto former = applyAddItemTypeChange(*form, en(), QStringLiteral("secureNote"));
  EXPECT_FALSE(former.empty());
  EXPECT_EQ(form->selectedCategoryType, QStringLiteral("secureNote"));
  form->titleController->setText(QStringLiteral("Router"));
  // Built after the change, so the values are written under the keys of the new type: "closet" was
  // loaded from "notes" and comes out as "note".
  const AddItemPayloadResult built = form->buildPayload();
  ASSERT_TRUE(built.payload.has_value());
  const Json& p = *built.payload;
  EXPECT_EQ(p.value("note", std::string()), "closet");
  EXPECT_EQ(p.value("field_totp_seed", std::string()), "JBSWY3DPEHPK3PXP");
  EXPECT_FALSE(p.contains("username"));
  const Json& fields = p.at("customFields");
  // One field was there before and three were moved, which makes four. The seed is not among them,
  // because it stays under its own key. A wrong size must stop the test here, as the loop below
  // indexes up to 3.
  ASSERT_EQ(fields.size(), 4u);
  struct Field {
    const char* label;
    const char* value;
    bool hidden;
    const char* type;
  };
  // Order matters: the existing custom field stays first and the moved ones follow.
  const Field expected[] = {{"Floor", "2", false, "text"},
                            {"Username / Email", "admin", false, "text"},
                            {"Password", "  hunter 2 ", true, "password"},
                            {"Website URL / App", "https://192.168.1.1", false, "url"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(fields[i].value("label", std::string()), expected[i].label);
    EXPECT_EQ(fields[i].value("value", std::string()), expected[i].value);
    // The defaults let a plain field leave out "isObscured" and "type"; a hidden field has to
    // state both.
    EXPECT_EQ(fields[i].value("isObscured", false), expected[i].hidden);
    EXPECT_EQ(fields[i].value("type", std::string("text")), expected[i].type);
  }
}

TEST_F(TypeChangeTest, ASecretNeverMovesIntoAFieldShownInTheClear) {
  // A seed phrase has no place in a login; it is kept hidden, as typed, line breaks and all.
  auto form = openPayload(Json{{"walletName", "Cold"}, {"seedPhrase", "alpha beta\ngamma "}}, "cryptoWallet");
  const AddItemTypeChangePlan plan = planAddItemTypeChange(*form, en(), QStringLiteral("credential"));
  EXPECT_TRUE(plan.carried.isEmpty());
  applyAddItemTypeChange(*form, en(), QStringLiteral("credential"));
  // The notes could hold free text of several lines but show it openly, so they must stay empty.
  EXPECT_EQ(form->notesController->text(), QString());
  // The wallet name takes index 0 and the phrase index 1; the size is asserted before either is
  // read.
  ASSERT_EQ(form->customFields.size(), 2u);
  EXPECT_EQ(form->customFields[1]->valueController->text(), QStringLiteral("alpha beta\ngamma "));
  EXPECT_TRUE(form->customFields[1]->isObscured);
  // The multiline format goes with the hidden flag, so the line break between "beta" and "gamma"
  // is kept.
  EXPECT_EQ(form->customFields[1]->format, FieldFormat::multiline);
}

}  // namespace
}  // namespace kv::test
