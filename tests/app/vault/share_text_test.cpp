#include <gtest/gtest.h>

#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/share_text.h"
#include "platform/log/log.h"
#include "tests/support/await_task.h"

#include <QStringList>

#include <stdexcept>

namespace kv {
namespace {

Json J(const char* text) { return parseJson(QByteArray(text)); }

const AppLocalizations& en() { return englishAppLocalizations(); }

QString shareText(const char* category, const char* payload, const char* title = "Item",
                  const ShareFieldPolicy& policy = ShareFieldPolicy::fromDefinitions({})) {
  return ShareService::buildShareText(QString::fromUtf8(category), en(), J(payload), policy,
                                      QString::fromUtf8(title));
}

struct TextCase {
  const char* name;
  const char* category;
  const char* payload;
  const char* expected;
};

TEST(ShareText, KindsAndFields) {
  const TextCase cases[] = {
      {"only meta keys give title and category", "credential",
       R"({"title":"x","category_type":"credential","color":1,"icon":"i","created_at":1,"updated_at":2,
           "createdAt":1,"updatedAt":2,"deleted":0,"trashed_at":null,"passwordHistory":["old"],
           "credentialType":"login"})",
       "Title: Item\nCategory: Login"},
      {"login writes secrets too, in payload order", "credential",
       R"({"url":"https://mail.example","password":"pw1","username":"ann","notes":"n"})",
       "Title: Item\nCategory: Login\nWebsite URL / App: https://mail.example\nPassword: pw1\n"
       "Username / Email: ann\nNotes: n"},
      {"card with number values from an import", "creditCard",
       R"({"cardHolder":"Ann Lee","cardNumber":4111111111111111,"expiryDate":"12/29","cvv":123})",
       "Title: Item\nCategory: Credit Card\nCardholder Name: Ann Lee\nCard Number: 4111111111111111\n"
       "Expiry (MM/YY): 12/29\nCVV: 123"},
      {"identity dates by either name", "identity",
       R"({"fullName":"Ann","identityNumber":"X1","birthDate":"1990","dateOfIssue":"2020","issueDate":"2021",
           "dateOfExpiry":"2030","dateOfBirth":"1991"})",
       "Title: Item\nCategory: Identity\nFull Name: Ann\nIdentity / Passport No: X1\nDate of Birth: 1990\n"
       "Date of Issue: 2020\nDate of Issue: 2021\nDate of Expiry: 2030\nDate of Birth: 1991"},
      {"preset field labels", "wifiPassword", R"({"ssid":"home","password":"pw","security":"WPA2"})",
       "Title: Item\nCategory: Wi-Fi Password\nNetwork Name (SSID): home\nPassword: pw\n"
       "Security Type (WPA2/WPA3): WPA2"},
      // "host" is defined by two presets with different labels: the item's own preset wins over the policy.
      {"own preset label wins", "server", R"({"host":"10.0.0.1"})",
       "Title: Item\nCategory: Server\nServer Address / IP: 10.0.0.1"},
      {"other presets' labels through the policy", "credential", R"({"host":"db.local","note":"n"})",
       "Title: Item\nCategory: Login\nHost: db.local\nNote: n"},
      {"field_ key without definition", "credential", R"({"field_customer_pin":"77"})",
       "Title: Item\nCategory: Login\nCustomer PIN: 77"},
      {"unknown keys as themselves, case-sensitive", "credential", R"({"apiKey":"k","Password":"P","x_y":"z"})",
       "Title: Item\nCategory: Login\napiKey: k\nPassword: P\nx_y: z"},
      {"blank and null values left out, surrounding spaces kept", "credential",
       R"({"username":"   ","notes":"","url":null,"password":"  pw  ","fullName":"Ann"})",
       "Title: Item\nCategory: Login\nPassword:   pw  \nFull Name: Ann"},
      // The whole text is trimmed, so only the last line loses its trailing spaces.
      {"last line trimmed at its end", "credential", R"({"notes":" n  "})",
       "Title: Item\nCategory: Login\nNotes:  n"},
      {"unknown category shows the fallback", "Credential", R"({"username":"a"})",
       "Title: Item\nCategory: Other\nUsername / Email: a"},
      {"tags list", "credential", R"({"tags":["Work","Travel"],"username":"a"})",
       "Title: Item\nCategory: Login\nTag: Work, Travel\nUsername / Email: a"},
      {"legacy category gives the tags line and no field line", "secureNote", R"({"category":"Work","note":"n"})",
       "Title: Item\nCategory: Secure Note\nTag: Work\nNote: n"},
      {"blank category and empty tags give no tags line", "credential", R"({"category":"  ","tags":[]})",
       "Title: Item\nCategory: Login"},
      {"passkey with algorithm and key", "credential",
       R"({"passkey":{"rpId":"example.com","publicKey":"pk1","coseAlgorithm":-7}})",
       "Title: Item\nCategory: Login\nPasskey: example.com (ES256: pk1)"},
      {"passkey of an unknown algorithm", "credential",
       R"({"passkey":{"rpId":"example.com","publicKey":"pk1","coseAlgorithm":-257}})",
       "Title: Item\nCategory: Login\nPasskey: example.com (pk1)"},
      {"passkey without public key", "credential", R"({"passkey":{"rpId":"example.com"}})",
       "Title: Item\nCategory: Login\nPasskey: example.com"},
      {"passkey without rpId", "credential", R"({"passkey":{"publicKey":"pk1"}})", "Title: Item\nCategory: Login"},
      {"custom fields", "credential",
       R"({"customFields":[{"value":"v1"},{"label":"password","value":"s","isObscured":true},
           {"label":"category","value":"c"},{"label":"Room","value":"  "},{"label":"Empty"},"junk",
           {"label":"Door","value":" 12 "}]})",
       "Title: Item\nCategory: Login\nField: v1\nPassword: s\nTag: c\nDoor:  12"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shareText(c.category, c.payload), QString::fromUtf8(c.expected));
  }
}

TEST(ShareText, NeverBeginsOrEndsWithLineFeed) {
  const QString text = shareText("credential", R"({"notes":"last\n\n"})", "\n Lead");
  EXPECT_EQ(text, QStringLiteral("Title: \n Lead\nCategory: Login\nNotes: last"));
}

TEST(ShareText, SecretsOfEveryKindAreWritten) {
  // Sharing is behind the master password; the text carries the secrets the user chose to share.
  const QString text = shareText("cryptoWallet", R"({"privateKey":"pk","seedPhrase":"w1 w2","pin":"1234",
      "customFields":[{"label":"Token","value":"t0k","isObscured":true}]})");
  for (const char* part : {"pk", "w1 w2", "pin: 1234", "Token: t0k"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
  }
}

TEST(ShareFieldPolicy, FirstDefinitionWinsThenTemplates) {
  PasswordTemplate t;
  t.id = QStringLiteral("t1");
  t.fields = {TemplateField{QStringLiteral("field_api_token")}, TemplateField{QStringLiteral("host")}};
  const ShareFieldPolicy policy = ShareFieldPolicy::fromDefinitions({t});
  EXPECT_EQ(policy.labelKeyOf(QStringLiteral("host")), QStringLiteral("field_host"));
  EXPECT_EQ(policy.labelKeyOf(QStringLiteral("field_api_token")), QStringLiteral("field_api_token"));
  EXPECT_EQ(policy.labelKeyOf(QStringLiteral("note")), QStringLiteral("field_note"));
  EXPECT_EQ(policy.labelKeyOf(QStringLiteral("Host")), std::nullopt);
}

class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](const QString& line) { lines.append(line); });
  }
  ~LogCapture() { log::setSink({}); }
  QStringList lines;
};

TEST(ShareFieldPolicy, UnreadableTemplatesAreLoggedAndPresetsRemain) {
  TemplateRepository::clearCachesForTest();
  LogCapture log;
  TemplateRepository broken([](const QString&) { return std::optional<QByteArray>(QByteArray("{no json")); });
  const ShareFieldPolicy policy = ShareFieldPolicy::load(broken);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("ShareFieldPolicy: templates unavailable ("))) << log.lines[0].toStdString();
  EXPECT_EQ(policy.labelKeyOf(QStringLiteral("ssid")), QStringLiteral("field_ssid"));
  TemplateRepository::clearCachesForTest();
}

TemplateRepository emptyTemplates() {
  return TemplateRepository([](const QString&) { return std::optional<QByteArray>(QByteArray(R"({"templates":[]})")); });
}

struct ShareRun {
  QStringList events;
  QString shared;
  QRect origin;
};

TEST(ShareVaultItem, SharesTextThenFinishesOnce) {
  TemplateRepository::clearCachesForTest();
  ShareRun run;
  ShareService service(
      [&run](VaultItem) -> QCoro::Task<Json> {
        run.events << QStringLiteral("open");
        co_return J(R"({"username":"ann","password":"pw"})");
      },
      [&run](QString text, QRect origin) -> QCoro::Task<void> {
        run.events << QStringLiteral("present");
        // Kept past the view: a copy of its own, since the text is wiped once the view has closed.
        run.shared = QString(text.constData(), text.size());
        run.origin = origin;
        co_return;
      },
      emptyTemplates());
  VaultItem item;
  item.id = QStringLiteral("i1");
  item.title = QStringLiteral("Mail");
  test::await(service.shareVaultItem(
      item, en(), [&run] { run.events << QStringLiteral("finished"); },
      [&run] { run.events << QStringLiteral("before"); }, QRect(5, 6, 1, 1)));
  EXPECT_EQ(run.events, (QStringList{"open", "before", "present", "finished"}));
  EXPECT_EQ(run.shared, QStringLiteral("Title: Mail\nCategory: Login\nUsername / Email: ann\nPassword: pw"));
  EXPECT_EQ(run.origin, QRect(5, 6, 1, 1));
  TemplateRepository::clearCachesForTest();
}

TEST(ShareVaultItem, FailuresAreLoggedByTypeAndStillFinishOnce) {
  struct Case {
    const char* name;
    bool openFails;
    bool presentFails;
    QStringList events;
    const char* logged;
  };
  const Case cases[] = {
      {"payload does not open", true, false, {"finished"}, "ShareService error: FormatException"},
      {"share view fails", false, true, {"before", "present", "finished"}, "ShareService error: runtime_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateRepository::clearCachesForTest();
    LogCapture log;
    QStringList events;
    ShareService service(
        [&c](VaultItem) -> QCoro::Task<Json> {
          if (c.openFails) throw FormatException(QStringLiteral("Vault item payload is not a JSON object"));
          co_return J(R"({"password":"secret-value"})");
        },
        [&c, &events](QString, QRect) -> QCoro::Task<void> {
          events << QStringLiteral("present");
          if (c.presentFails) throw std::runtime_error("share view");
          co_return;
        },
        emptyTemplates());
    test::await(service.shareVaultItem(
        VaultItem{}, en(), [&events] { events << QStringLiteral("finished"); },
        [&events] { events << QStringLiteral("before"); }, QRect()));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(log.lines, QStringList{QString::fromUtf8(c.logged)});
    for (const QString& line : log.lines) EXPECT_FALSE(line.contains(QStringLiteral("secret-value")));
  }
  TemplateRepository::clearCachesForTest();
}

TEST(ShareVaultItem, LockedVaultSharesNothing) {
  CryptoService::lock();
  LogCapture log;
  VaultItem item;
  item.encryptedPayload = QStringLiteral("AAAA");
  bool presented = false;
  int finished = 0;
  ShareService service(openVaultItemPayload,
                       [&presented](QString, QRect) -> QCoro::Task<void> {
                         presented = true;
                         co_return;
                       },
                       emptyTemplates());
  test::await(service.shareVaultItem(item, en(), [&finished] { ++finished; }, {}, QRect()));
  EXPECT_FALSE(presented);
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("ShareService error: "))) << log.lines[0].toStdString();
}

}  // namespace
}  // namespace kv
