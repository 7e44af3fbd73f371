#include <gtest/gtest.h>

#include "app/features/vault/vault_item_fields.h"

namespace kv {
namespace {

Json J(const char* text) { return parseJson(QByteArray(text)); }

VaultItem itemTitled(const QString& title) {
  VaultItem item;
  item.id = QStringLiteral("i1");
  item.title = title;
  return item;
}

struct CredentialCase {
  const char* name;
  const char* title;
  const char* payload;
  ExtractedCredentials expected;
};

TEST(ExtractCredentials, Table) {
  const CredentialCase cases[] = {
      {"plain login", "Mail", R"({"username":"ann","password":"pw","url":" https://mail.example "})",
       {"ann", "pw", "https://mail.example"}},
      {"later keys when earlier absent", "Bank", R"({"field_email":"e@x","field_pin":"1234","domain":"bank.example"})",
       {"e@x", "1234", "bank.example"}},
      {"numbers from an import read as text", "Card", R"({"cardNumber":"4111","pin":1234,"accountNo":987654})",
       {"987654", "1234", ""}},
      {"cvv number", "Card", R"({"cvv":123})", {"Card", "123", ""}},
      {"custom fields fill both", "Thing",
       R"({"customFields":[{"label":"Login","value":"bob"},{"label":"Secret","value":"s3","isObscured":true}]})",
       {"bob", "s3", ""}},
      {"neither: user is the trimmed title", "  Plain  ", R"({})", {"Plain", "", ""}},
      // The empty user name ends the search; the custom field then gives one.
      {"empty username ends the search", "T",
       R"({"username":"","email":"e@x","customFields":[{"label":"u","value":"cf"}]})", {"cf", "", ""}},
      {"empty username without custom fields", " T ", R"({"username":"","email":"e@x"})", {"T", "", ""}},
      // A url of spaces ends the search; the title with a dot fills in.
      {"blank url falls back to a dotted title", "shop.example", R"({"url":"   ","website":"w.example"})",
       {"shop.example", "", "shop.example"}},
      {"title beginning with http", "http-thing", R"({})", {"http-thing", "", "http-thing"}},
      {"title without dot or http", "Notes", R"({})", {"Notes", "", ""}},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VaultAutofillImport::_extractCredentials(itemTitled(QString::fromUtf8(c.title)), J(c.payload)),
              c.expected);
  }
}

TEST(ExtractCredentials, ContainerInCredentialKeyFails) {
  for (const char* payload : {R"({"username":["a"]})", R"({"password":{"x":1}})", R"({"url":[]})"}) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(VaultAutofillImport::_extractCredentials(itemTitled(QStringLiteral("T")), J(payload)),
                 CredentialValueException);
  }
}

TEST(ExtractUrlHost, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"  HTTPS://www.Example.com:8443/path?q=1 ", "example.com"},
      {"sub.example.com/login", "sub.example.com"},
      {"ftp+ssh://host.example", "host.example"},
      {"www.example.com", "example.com"},
      {"1http://x.example", "1http"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(VaultAutofillImport::_extractUrlHost(QString::fromUtf8(url)), QString::fromUtf8(host));
  }
}

PasswordTemplate templ(const char* id, QStringList urls) {
  PasswordTemplate t;
  t.id = QString::fromUtf8(id);
  t.urls = std::move(urls);
  return t;
}

TEST(MatchTemplateByUrl, LongestHostWinsAndFirstWinsOnTies) {
  const QList<PasswordTemplate> templates = {
      templ("parent", {QStringLiteral("https://example.com")}),
      templ("full", {QStringLiteral("https://accounts.example.com/")}),
      templ("parent_again", {QStringLiteral("example.com")}),
      templ("other", {QString(), QStringLiteral("other.example")}),
  };
  auto id = [&](const char* url) {
    const auto t = VaultAutofillImport::_matchTemplateByUrl(QString::fromUtf8(url), templates);
    return t ? t->id : QStringLiteral("<none>");
  };
  EXPECT_EQ(id("https://www.accounts.example.com/login"), QStringLiteral("full"));
  EXPECT_EQ(id("https://mail.example.com"), QStringLiteral("parent"));
  EXPECT_EQ(id("example.com"), QStringLiteral("parent"));
  EXPECT_EQ(id("notexample.com"), QStringLiteral("<none>"));
  EXPECT_EQ(id("other.example:443"), QStringLiteral("other"));
  EXPECT_EQ(id(""), QStringLiteral("<none>"));
}

TEST(ExtractPasswordOrSecret, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"password":"","field_password":"fp","pin":"1"})", "fp"},
      {R"({"cvv":321})", "321"},
      {R"({"field_card_cvc":"c","pin":"p"})", "p"},
      // Step 2 matches any key containing "pin", in map order.
      {R"({"title":"x","shipping_address":"road","bypass":"b"})", "road"},
      {R"({"customFields":[{"label":"Note","value":"plain"},{"label":"Any","value":"hidden","isObscured":true}]})",
       "hidden"},
      {R"({"customFields":[{"label":"My PASSphrase","value":"phrase"}]})", "phrase"},
      {R"({"customFields":[{"label":"Note","value":"plain"}]})", ""},
      {R"({"username":"u"})", ""},
      {R"([1,2])", ""},
  };
  for (const auto& [payload, secret] : cases) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(VaultItemHelpers::_extractPasswordOrSecret(J(payload)), QString::fromUtf8(secret));
  }
}

}  // namespace
}  // namespace kv
