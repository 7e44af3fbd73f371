/*
 * Runs the Python catalogue generator as a separate process and judges it by exit code, error text
 * and written files. Each test starts from the real en.json and key_aliases.json, copied into a
 * temporary folder, and adds translations derived from the English document. Valid ones must
 * produce tables; each damaged one must be refused with its own message. Because the inputs are
 * the project's real texts, renaming a key used here means changing these tests too.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// Runs the catalogue generator on language files written into a fresh folder.
class CatalogueGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    english_ = read(test::sourcePath(QStringLiteral("app/l10n/en.json")));
    ASSERT_TRUE(english_.contains("keys"));
    ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("app/l10n/key_aliases.json")),
                            dir_.filePath(QStringLiteral("key_aliases.json"))));
    write(QStringLiteral("en.json"), english_.dump(2));
  }

  // A file that cannot be opened gives a null document, which has no "keys", so SetUp stops at its
  // check. Malformed JSON throws from parse instead.
  static Json read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString());
  }

  // Replaces a file of the same name. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void write(const QString& name, const std::string& text) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(text));
  }

  // A translation that repeats the English texts: valid in shape for every language.
  Json translation(const char* code) const {
    // A full copy, so what a case breaks in it never reaches english_ or the next case.
    Json doc = english_;
    doc["@@locale"] = code;
    return doc;
  }

  struct Result {
    int exitCode;
    QString errors;
  };

  // Gives the exit code and the error output. A generator that crashed reports -1, so it cannot be
  // mistaken for a refusal, which is 1.
  Result run() {
    QProcess p;
    p.start(QStringLiteral(KV_PYTHON3),
            {test::sourcePath(QStringLiteral("tools/l10n/generate_catalogue.py")), QStringLiteral("--data-dir"),
             dir_.path(), QStringLiteral("--out-dir"), dir_.filePath(QStringLiteral("out")),
             QStringLiteral("--define"), QStringLiteral("updateHost=example.org")});
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
  }

  // A new folder for each test, removed with the fixture, so no language file carries over between
  // tests.
  QTemporaryDir dir_;
  Json english_;
};

TEST_F(CatalogueGeneratorTest, AcceptsValidTranslationsAndWritesTheirTables) {
  Json de = translation("de");
  write(QStringLiteral("de.json"), de.dump());
  Json ru = translation("ru");
  // Russian picks among more forms than English: 1 takes "one", 2 takes "few" and 5 takes "many".
  ru["keys"]["vaultItemCount"]["forms"] = {
      {"one", "{count} запись"}, {"few", "{count} записи"}, {"many", "{count} записей"}, {"other", "{count}"}};
  write(QStringLiteral("ru.json"), ru.dump());

  const Result r = run();
  // Stops here on failure and prints the generator's errors, since the checks below need its
  // output files.
  ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
  QFile source(dir_.filePath(QStringLiteral("out/app_localizations_generated.cpp")));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray text = source.readAll();
  EXPECT_TRUE(text.contains("kSlots_de[]"));
  EXPECT_TRUE(text.contains("kSlots_ru[]"));
  // The host given with --define in run() must reach the generated source.
  EXPECT_TRUE(text.contains("example.org"));
  EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("out/app_localizations_generated.h"))));
}

// Each case makes one change to an otherwise valid translation, so the expected message can only
// come from that change. The expected texts are fragments, searched for anywhere in the error
// output.
TEST_F(CatalogueGeneratorTest, RefusesBrokenLanguageFiles) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void(Json& keys)> breakIt;
    const char* error;
  };
  const Case cases[] = {
      {"missing key", "de", [](Json& k) { k.erase("masterPassword"); },
       "de.json: misses the key \"masterPassword\""},
      {"added key", "de", [](Json& k) { k["masterPasswordX"] = "x"; },
       "has the key \"masterPasswordX\", which en.json does not have"},
      {"legacy key name", "de",
       [](Json& k) {
         // Moves the text to the old name instead of only deleting it, so the generator has to
         // recognise the legacy name and point to the current one.
         k["deskSecurity"] = k["deskGroupSecurity"];
         k.erase("deskGroupSecurity");
       },
       "a legacy name: use \"deskGroupSecurity\""},
      {"changed kind", "de",
       [](Json& k) { k["masterPassword"] = Json{{"kind", "message"}, {"params", Json::object()}, {"text", "x"}}; },
       "key \"masterPassword\": changes its kind from fixed to message"},
      {"changed parameter type", "de", [](Json& k) { k["lockedRestoreThrottled"]["params"]["seconds"] = "text"; },
       "key \"lockedRestoreThrottled\": changes its parameters"},
      {"missing placeholder", "de", [](Json& k) { k["lockedRestoreThrottled"]["text"] = "Zu viele Versuche."; },
       "key \"lockedRestoreThrottled\": leaves out the placeholder {seconds}"},
      {"extra placeholder", "de", [](Json& k) { k["firstRestoreFound"]["text"] = "{provider} {account}"; },
       "key \"firstRestoreFound\": adds the placeholder {account}"},
      {"stray brace", "de", [](Json& k) { k["firstRestoreFound"]["text"] = "{provider} {"; },
       "key \"firstRestoreFound\": has a brace that is not a placeholder"},
      {"missing other form", "de", [](Json& k) { k["vaultItemCount"]["forms"].erase("other"); },
       "key \"vaultItemCount\": misses the plural form \"other\""},
      {"plural form the language never picks", "de",
       [](Json& k) { k["vaultItemCount"]["forms"]["few"] = "{count} Einträge"; },
       "key \"vaultItemCount\": plural form \"few\" is never chosen in this language"},
      {"other form without the count", "de", [](Json& k) { k["vaultItemCount"]["forms"]["other"] = "Einträge"; },
       "key \"vaultItemCount\" form \"other\": leaves out the placeholder {count}"},
      {"changed plural count", "de", [](Json& k) { k["vaultItemCountFiltered"]["count"] = "shown"; },
       "key \"vaultItemCountFiltered\": changes its plural count"},
      {"changed select cases", "de", [](Json& k) { k["vaultArchiveReason"]["cases"].erase("blocked_rotation"); },
       "key \"vaultArchiveReason\": changes its select cases"},
      {"marker twice", "de",
       [](Json& k) { k["onboardingSyncLocation"]["text"] = "{location} ist hier: {location}"; },
       "marker rule: the placeholder {location} must appear exactly once"},
      {"marker not last", "de", [](Json& k) { k["onboardingSyncLocation"]["text"] = "{location} ist hier"; },
       "marker rule: the text must end with the placeholder {location}"},
      {"empty text", "de", [](Json& k) { k["masterPassword"] = ""; }, "key \"masterPassword\": the text is empty"},
      {"unknown language", "xx", [](Json&) {}, "xx.json: is not one of the catalogue's languages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = QString::fromLatin1(c.file) + QStringLiteral(".json");
    Json doc = translation(c.file);
    c.breakIt(doc["keys"]);
    write(name, doc.dump());
    const Result r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.error))) << r.errors.toStdString();
    // An uncaught Python exception also exits with 1; the fixed prefix tells a reported error from
    // a traceback.
    EXPECT_TRUE(r.errors.startsWith(QStringLiteral("message catalogue: error: "))) << r.errors.toStdString();
    // The folder is shared by all cases. Without this the last broken de.json would still lie
    // beside xx.json when that case runs.
    QFile::remove(dir_.filePath(name));
  }
}

TEST_F(CatalogueGeneratorTest, RefusesAFileThatIsNotJsonOrNamesAnotherLocale) {
  // Cut off inside the "keys" object, so parsing fails before any key can be compared.
  write(QStringLiteral("fr.json"), "{\"@@locale\": \"fr\", \"keys\": {");
  Result r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.errors.contains(QStringLiteral("fr.json: not valid JSON"))) << r.errors.toStdString();

  // Overwrites the broken file with a sound document, leaving the mismatch between file name and
  // "@@locale" as the only fault.
  write(QStringLiteral("fr.json"), translation("es").dump());
  r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.errors.contains(QStringLiteral("fr.json: \"@@locale\" is 'es'"))) << r.errors.toStdString();
}

}  // namespace
}  // namespace kv
