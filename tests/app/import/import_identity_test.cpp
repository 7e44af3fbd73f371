/*
 * Pins down the identity rules that decide when two imported items count as the same one. Each
 * test builds inputs that differ in spelling, kind or a single field, then compares the strings
 * returned by key, which says which item it is, and secret, which says what it protects. Equal
 * keys with different secrets are what a changed password looks like, so both strings are tested
 * apart. The login helpers for hosts and sites are checked first, because login identity rests on
 * them.
 */
#include "app/services/import/import_identity.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Leaves password, totp and notes at their defaults; tests that need them set them on the returned
// value.
ImportIdentityInput of(ImportItemKind kind, ImportFields fields, const QString& title = QString()) {
  ImportIdentityInput in;
  in.kind = kind;
  in.fields = std::move(fields);
  in.title = title;
  return in;
}

TEST(LoginIdentityTest, NormalizesHosts) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"  https://WWW.Example.COM./path?q=1  ", "example.com"},
      {"example.com/login", "example.com"},
      {"https://www.www.example.com", "www.example.com"},
      {"https://user:pw@mail.example.com:8443/", "mail.example.com"},
      {"https://[2001:db8::1]/x", "2001:db8::1"},
      {"", ""},
      {"   ", ""},
      {"http://exa mple.com", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginIdentity::normalizeHost(c.url), c.host) << c.url;
  EXPECT_EQ(LoginIdentity::siteKey(" My Bank ", ""), LoginIdentity::siteKey("my bank", "not a url at all"));
  EXPECT_EQ(LoginIdentity::key("", "example.com", " Bob "), LoginIdentity::key("", "https://example.com", "bob"));
  EXPECT_NE(LoginIdentity::key("", "example.com", "bob"), LoginIdentity::key("", "example.com", "alice"));
}

TEST(ImportIdentityTest, KeysAndSecretsByKind) {
  const auto card1 = of(ImportItemKind::card, {{"cardNumber", "4111 1111-1111 1111"}, {"cvv", "1"}});
  const auto card2 = of(ImportItemKind::card, {{"cardNumber", "4111111111111111"}, {"cvv", "1"}});
  EXPECT_EQ(ImportIdentity::key(card1), ImportIdentity::key(card2));
  EXPECT_EQ(ImportIdentity::secret(card1), ImportIdentity::secret(card2));
  // Four NULs although just two fields are set: absent fields still hold their place, so a value
  // can't slide into a neighbour's position.
  EXPECT_EQ(ImportIdentity::secret(card1).count(QChar(u'\0')), 4);
  EXPECT_EQ(ImportIdentity::key(of(ImportItemKind::card, {}, "Visa")),
            ImportIdentity::key(of(ImportItemKind::card, {}, " VISA ")));

  const auto iban1 = of(ImportItemKind::bankAccount, {{"iban", "de89 3704 0044"}});
  const auto iban2 = of(ImportItemKind::bankAccount, {{"iban", "DE8937040044"}});
  EXPECT_EQ(ImportIdentity::key(iban1), ImportIdentity::key(iban2));
  EXPECT_EQ(ImportIdentity::secret(iban1), ImportIdentity::secret(iban2));
  // Unlike an IBAN, a plain account number keeps its inner space, so "12 34" and "1234" stay two
  // accounts.
  EXPECT_NE(ImportIdentity::key(of(ImportItemKind::bankAccount, {{"accountNo", "12 34"}})),
            ImportIdentity::key(of(ImportItemKind::bankAccount, {{"accountNo", "1234"}})));

  ImportIdentityInput note1 = of(ImportItemKind::note, {}, "Recipe");
  note1.notes = "Salt";
  ImportIdentityInput note2 = note1;
  note2.title = "RECIPE";
  EXPECT_EQ(ImportIdentity::key(note1), ImportIdentity::key(note2));
  // A note's title ignores case but its text doesn't.
  note2.notes = "salt";
  EXPECT_NE(ImportIdentity::key(note1), ImportIdentity::key(note2));

  ImportIdentityInput login;
  login.totp = "  JBSWY3DPEHPK3PXP ";
  // The NUL and "totp:" in front keep a seed standing alone from equalling a password of the same
  // characters.
  EXPECT_EQ(ImportIdentity::secret(login), QString(QChar(u'\0')) + "totp:JBSWY3DPEHPK3PXP");
  // A password takes precedence over the seed, and its trailing space is kept.
  login.password = "pw ";
  EXPECT_EQ(ImportIdentity::secret(login), "pw ");
  EXPECT_TRUE(ImportIdentity::passwordMeetsTotpOnly(ImportItemKind::login, ImportItemKind::login, "", "SEED", "pw"));
  EXPECT_FALSE(ImportIdentity::passwordMeetsTotpOnly(ImportItemKind::login, ImportItemKind::login, "pw", std::nullopt, ""));
}

// Identities without name and number used to share one key, so unrelated ones folded or became replace targets.
TEST(ImportIdentityTest, IdentitiesWithoutNameOrNumberAreKeyedByTitle) {
  const auto passport = of(ImportItemKind::identity, {}, "Passport");
  const auto licence = of(ImportItemKind::identity, {}, "Driving licence");
  EXPECT_NE(ImportIdentity::key(passport), ImportIdentity::key(licence));
  EXPECT_EQ(ImportIdentity::key(passport), ImportIdentity::key(of(ImportItemKind::identity, {}, " passport ")));
  // With a name the title plays no part.
  EXPECT_EQ(ImportIdentity::key(of(ImportItemKind::identity, {{"fullName", "Ann"}}, "A")),
            ImportIdentity::key(of(ImportItemKind::identity, {{"fullName", "ann"}}, "B")));
}

}  // namespace
}  // namespace kv
