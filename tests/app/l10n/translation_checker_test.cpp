/*
 * Runs the translation checker script as a child process on a folder of language JSON files and
 * judges it by its exit code and what it writes to standard error. One test gives it the real
 * app/l10n folder, which must pass. The others load catalogues from the source tree, change texts
 * under "keys", write the result beside en.json in a temporary folder and run the checker there.
 * The fault tables go through their rows with a new folder and a newly loaded document for each,
 * so one planted fault can't reach the next row. Exit code 1 alone isn't enough for those rows:
 * the error text must also hold the expected fragment.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// The text with its one `from` replaced by `to`; a `from` that is not there leaves a fault no check could see.
void replaceIn(Json& text, const std::string& from, const std::string& to) {
  // get throws when the value isn't a string. A key missing from the catalogue arrives here as
  // null, since operator[] on a mutable object adds it, so a misspelt key ends the test with an
  // exception instead of passing unnoticed.
  std::string s = text.get<std::string>();
  const std::size_t at = s.find(from);
  // ASSERT leaves only this function, not the test that called it. The test is marked as failed,
  // the text stays unchanged and the caller's loop goes on to run the checker on it.
  ASSERT_NE(at, std::string::npos) << from;
  // Position and length are both in UTF-8 bytes, which fits because `from` is made of whole
  // characters. Only the first occurrence is replaced.
  text = s.replace(at, from.size(), to);
}

// Runs the translation checker on the real language files, or on copies with one fault put in.
class TranslationCheckerTest : public ::testing::Test {
 protected:
  // Gives a null value when the file can't be opened. Callers notice this through
  // contains("keys"), which is false for null. A file that opens but isn't valid JSON makes parse
  // throw, which fails the test.
  static Json read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString());
  }
  // Loads a catalogue from the source tree by its code: "de" reads app/l10n/de.json. Each call
  // reads the file again, so the caller owns a copy it may damage.
  static Json language(const char* code) {
    return read(test::sourcePath(QStringLiteral("app/l10n/%1.json").arg(QLatin1String(code))));
  }

  // For tests that need just one folder; the table tests call writeInto with a folder of their own
  // for each row.
  void write(const QString& name, const Json& doc) { writeInto(dir_, name, doc); }
  // Returns void because the ASSERT inside needs that. The file is closed when f goes out of
  // scope, so its content is flushed before a later run() starts the checker.
  static void writeInto(const QTemporaryDir& dir, const QString& name, const Json& doc) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // dump leaves non-ASCII characters as UTF-8 instead of escaping them, and the ordered JSON
    // type keeps the keys in the order they were read, so a copy differs from its source in layout
    // and in the planted change only.
    f.write(QByteArray::fromStdString(doc.dump(2)));
  }

  // exitCode is the script's own code, or -1 when the process crashed, so a crash matches neither
  // the 0 nor the 1 that the tests expect.
  struct Result {
    int exitCode;
    QString errors;
  };

  // Starts Python with the script and --data-dir, waits for the end and collects standard error.
  // The arguments go as a list without a shell, so a path with spaces needs no quoting.
  static Result run(const QString& dataDir) {
    QProcess p;
    p.start(QStringLiteral(KV_PYTHON3), {test::sourcePath(QStringLiteral("tools/l10n/check_translations.py")),
                                         QStringLiteral("--data-dir"), dataDir});
    // EXPECT, because ASSERT can't be used in a function that returns a value. A checker that
    // doesn't start or takes longer than 60 seconds fails the test here, whatever the result below
    // says.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
  }

  // gtest builds a new fixture for each test, so this folder starts empty every time and is
  // removed together with the fixture.
  QTemporaryDir dir_;
};

TEST_F(TranslationCheckerTest, EveryLanguageFileOfTheCatalogueKeepsItsRules) {
  const Result r = run(test::sourcePath(QStringLiteral("app/l10n")));
  // The checker's own messages are added to the failure, so the log shows which key of which file
  // broke a rule.
  EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
}

// Each row damages a catalogue that passes as it stands in the test above, so the planted change
// is what turns the exit code from 0 to 1.
TEST_F(TranslationCheckerTest, NamesEachBrokenRule) {
  // breakIt gets the "keys" object of the catalogue named by lang and changes it in place.
  // expected is a piece of the checker's message, not the whole of it.
  struct Case {
    const char* what;
    const char* lang;
    std::function<void(Json&)> breakIt;
    const char* expected;
  };
  // A key holds either a plain string, an object with "text", or one with "forms" by plural
  // category, and a row has to write into the shape its key has. Traced for the first row:
  // importExportTitle gets the text "Export", which has no {source}, and standard error must then
  // contain "leaves out {source}".
  const Case cases[] = {
      {"a message loses a value", "de", [](Json& k) { k["importExportTitle"]["text"] = "Export"; },
       "leaves out {source}"},
      {"a provider named once", "fr",
       [](Json& k) { k["cloudProviderChangeKeyRenewalPending"]["text"] = "{provider} : renouvellement en cours."; },
       "must name {provider} twice"},
      {"a many form in French", "fr",
       [](Json& k) { k["vaultItemCount"]["forms"]["many"] = "{count} d’éléments"; }, "never writes"},
      {"a fixed one for a count the one form also serves", "fr",
       [](Json& k) { k["tagFilterCount"]["forms"]["one"] = "1 élément"; }, "must show {count}"},
      {"digits of another script", "de", [](Json& k) { k["trashSettingsSubtitle"] = "Gelöschte Einträge werden ٣٠ Tage aufbewahrt"; },
       "ASCII digits"},
      {"the product word left out", "de", [](Json& k) { k["trayOpenApp"] = "App öffnen"; }, "product word"},
      {"the product word respelt", "fr", [](Json& k) { k["trayOpenApp"] = "Ouvrir Kestravin et KESTRAVIN"; },
       "writes the product word"},
      {"an outside name transliterated", "de", [](Json& k) { k["signInWithGoogle"] = "Mit Гугл anmelden"; },
       "Latin letters"},
      {"French without its space", "fr", [](Json& k) { k["plainExportWarningTitle"] = "Exporter sans chiffrement?"; },
       "needs a space"},
      {"French guillemets without spaces", "fr",
       [](Json& k) { k["tagDeleteConfirm"]["text"] = "Supprimer l’étiquette «{tag}» ?"; }, "inside its guillemets"},
      {"a no-break space where none belongs", "fr", [](Json& k) { k["trashTitle"] = "Corbeille\u00a0"; },
       "no-break space"},
      {"the onboarding colon without its no-break space", "fr",
       [](Json& k) { k["onboardingSyncLocation"]["text"] = "Votre coffre est ici : {location}"; },
       "needs a no-break space"},
      {"German with a space before a question mark", "de",
       [](Json& k) { k["plainExportWarningTitle"] = "Ohne Verschlüsselung exportieren ?"; }, "space before"},
      {"German with English quotation marks", "de",
       [](Json& k) { k["tagDeleteConfirm"]["text"] = "Tag “{tag}” löschen?"; }, "quotation marks"},
      {"an exclamation mark", "de", [](Json& k) { k["vaultHealthAllGood"] = "Super! Alles gut."; },
       "exclamation"},
      {"the wrong ellipsis", "de", [](Json& k) { k["searchTemplates"] = "Vorlagen durchsuchen…"; }, "ellipsis"},
      {"a line break outside the steps", "fr", [](Json& k) { k["trashTitle"] = "Cor\nbeille"; }, "line break"},
      {"a step without its number", "de",
       [](Json& k) {
         std::string steps = k["importSourceFirefoxSteps"].get<std::string>();
         // Cuts the three bytes of "2. " and leaves the line break before them, so the second step
         // still has its line but not its number. If the steps had no "2. ", find would give npos
         // and replace would throw, which fails the test.
         k["importSourceFirefoxSteps"] = steps.replace(steps.find("2. "), 3, "");
       },
       "must begin with \"2. \""},
      {"German du in a Sie text", "de", [](Json& k) { k["trashLoadError"] = "Dein Papierkorb konnte nicht geladen werden."; },
       "with \"du\""},
      {"German Sie in a du text", "de", [](Json& k) { k["tagNameEmpty"] = "Geben Sie einen Namen ein."; },
       "with \"Sie\""},
      {"French tu", "fr", [](Json& k) { k["trashLoadError"] = "Ta corbeille n’a pas pu être chargée, tu peux réessayer."; },
       "\"tu\""},
      {"a glossary term missing", "de", [](Json& k) { k["themeTitle"] = "Thema"; }, "glossary term 'Design'"},
      {"a repeated text that differs", "fr", [](Json& k) { k["passwordLabel"] = "Mot de passe du compte"; },
       "like the key it repeats"},
      {"a shared name changed", "de", [](Json& k) { k["importSourceFirefox"] = "Feuerfuchs"; },
       "like the key it repeats"},
  };
  // Read once and written unchanged into each row's folder as the catalogue that the damaged one
  // stands beside.
  const Json english = language("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row: in a shared one, the broken de.json of an earlier row would still
    // be there when a French row runs, and its faults would mix with the French ones.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeInto(dir, QStringLiteral("en.json"), english);
    Json doc = language(c.lang);
    // Catches the null that read() returns for a file it can't open. Without this, doc["keys"]
    // would create the object and the checker would run on a catalogue with one single text.
    ASSERT_TRUE(doc.contains("keys")) << c.lang;
    c.breakIt(doc["keys"]);
    writeInto(dir, QStringLiteral("%1.json").arg(QLatin1String(c.lang)), doc);
    const Result r = run(dir.path());
    // EXPECT rather than ASSERT, so that one rule the checker misses doesn't hide the result of
    // the rows after it.
    EXPECT_EQ(r.exitCode, 1);
    // An uncaught Python exception also ends with exit code 1, so only the message proves that the
    // rule itself was hit. Further messages are allowed, as one change can break more than one
    // rule.
    EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.expected))) << r.errors.toStdString();
  }
}

// Capitals that Russian sentence case keeps: a text's, a sentence's and a line's first word, a label part after
// " · ", menu steps, quoted names, abbreviations, names, and the labels that keep English title case.
TEST_F(TranslationCheckerTest, RussianSentenceCaseKeepsTheCapitalsThatOpenOrName) {
  const Json english = language("en");
  write(QStringLiteral("en.json"), english);
  Json ru = language("ru");
  // A reference into ru, so the edits below land in the document that is written out afterwards.
  auto& k = ru["keys"];
  // Three capitals inside one text: Откройте opens a sentence, Сохранить and Загрузки stand within
  // guillemets, and Настройки follows a comma but begins a menu path marked by "›".
  k["trashEmpty"] = "Корзина пуста. Откройте «Сохранить в Загрузки», затем Настройки › Быстрый доступ.";
  // ПК is an abbreviation, "Пароли iCloud" a name, and the menu path uses ">" here in place of
  // "›", so both signs have to be known as step marks.
  k["trashLoadError"] = "Данные на ПК и в Пароли iCloud: Настройки > Экспорт Хранилища. Далее ничего.";
  k["deskNewStepType"] = "1 · Выбор типа";
  // The emoji in front must not count as the first word, or Пароли would be taken for a capital
  // inside the sentence.
  k["vaultHealthBreachedSection"] = "🚨 Пароли, найденные в утечках";
  // This label and the next keep a capital on a later word. The next test plants the same pattern
  // under cardNumber as "Номер Карты" and expects a fault, so the leave belongs to the label and
  // not to the pattern.
  k["usePassword"] = "Использовать Пароль";
  k["field_email_or_phone"] = "Email или Телефон";
  write(QStringLiteral("ru.json"), ru);
  const Result r = run(dir_.path());
  EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
}

// Spanish and Portuguese rules hold for any file that joins: English texts in their place break them.
TEST_F(TranslationCheckerTest, SpanishQuestionsOpenWithTheInvertedMarkAndNoTextSaysUsted) {
  const Json english = language("en");
  write(QStringLiteral("en.json"), english);
  // The Spanish file is a copy of the English one under another locale name, so the test doesn't
  // depend on the real es.json.
  Json es = english;
  es["@@locale"] = "es";
  // Written with a capital while the message says "usted", so the word has to be found whatever
  // its case.
  es["keys"]["trashEmpty"] = "Usted no tiene nada en la papelera";
  write(QStringLiteral("es.json"), es);
  const Result r = run(dir_.path());
  EXPECT_EQ(r.exitCode, 1);
  // This fault isn't planted: the question comes from the English text itself. File and key are
  // part of the expected message because English texts in a Spanish file can break the same rule
  // under other keys.
  EXPECT_TRUE(r.errors.contains(QStringLiteral("es.json: key \"plainExportWarningTitle\": every question opens with ¿")))
      << r.errors.toStdString();
  EXPECT_TRUE(r.errors.contains(QStringLiteral("es.json: key \"trashEmpty\": uses \"usted\""))) << r.errors.toStdString();
}

// The rules of languages whose files join later hold for any file under their name: each planted fault is named.
TEST_F(TranslationCheckerTest, RulesOfEachLanguageNameEachPlantedFault) {
  // Works like the table in NamesEachBrokenRule, but plant may also be given the English texts
  // when the language has no file of its own.
  struct Case {
    const char* what;
    const char* lang;
    std::function<void(Json&)> plant;
    const char* expected;
  };
  // Many fragments begin with the key, which ties the message to the planted text even when the
  // same rule is broken elsewhere in the file.
  const Case cases[] = {
      {"a Japanese one form", "ja",
       [](Json& k) { k["tagFilterCount"]["forms"] = {{"one", "1 件"}, {"other", "{count} 件"}}; },
       "key \"tagFilterCount\" form \"one\": is a plural form this language never writes for this message"},
      {"a Chinese one form in a message without a table row", "zh",
       [](Json& k) { k["vaultItemCount"]["forms"] = {{"one", "1 个项目"}, {"other", "{count} 个项目"}}; },
       "key \"vaultItemCount\" form \"one\": is a plural form this language never writes"},
      {"a Japanese zero form left out", "ja",
       [](Json& k) { k["tagUsage"]["forms"] = {{"other", "{count} 件の項目"}}; },
       "key \"tagUsage\" form \"zero\": is missing"},
      {"Russian without its few form", "ru",
       [](Json& k) {
         // Nested pairs that start with a string become a JSON object, so this replaces all forms
         // of the message at once. "few" isn't among them, and that is the form the checker has to
         // miss.
         k["trashMovedMany"]["forms"] = {{"one", "{count} запись в корзине"}, {"other", "{count} записей в корзине"}};
       },
       "key \"trashMovedMany\" form \"few\": is missing"},
      {"a Russian few form without a many form", "ru",
       [](Json& k) {
         // Here "few" is present and "many" isn't, the reverse gap to the row above: the two may
         // only come together.
         k["vaultItemCount"]["forms"] = {{"one", "{count} запись"}, {"few", "{count} записи"}, {"other", "{count} записей"}};
       },
       "writes one of few and many without the other"},
      {"a Russian many form where the table writes one only", "ru",
       [](Json& k) {
         // Sets one entry and leaves the message's other forms as the file has them, so the
         // surplus "many" is the only change.
         k["plainExportUnreadableRows"]["forms"]["many"] = "{count} записей";
       },
       "key \"plainExportUnreadableRows\" form \"many\": is a plural form"},
      {"Russian ты", "ru", [](Json& k) { k["trashEmpty"] = "Твоя корзина пуста"; }, "says \"ты\""},
      {"Russian Вы inside a sentence", "ru", [](Json& k) { k["trashEmpty"] = "Здесь Ваши удалённые записи"; },
       "capitalises \"вы\""},
      {"a Russian label in title case", "ru", [](Json& k) { k["cardNumber"] = "Номер Карты"; },
       "key \"cardNumber\": capitalises 'Карты' inside a sentence"},
      {"a Russian capital after a hyphen", "ru", [](Json& k) { k["newMasterPassword"] = "Новый мастер-Пароль"; },
       "capitalises 'Пароль'"},
      {"a Russian capital preposition", "ru", [](Json& k) { k["copyToClipboard"] = "Копировать В буфер обмена"; },
       "capitalises 'В'"},
      {"a Russian message in title case", "ru",
       [](Json& k) { k["vaultHealthRescan"]["text"] = "Проверить Снова (утечек: {count})"; }, "capitalises 'Снова'"},
      {"Russian title case outside its labels", "ru",
       [](Json& k) { k["importMapHint"] = "Укажите, что содержит каждый столбец. Пустые Столбцы пропускаются."; },
       "capitalises 'Столбцы'"},
      {"Russian English quotation marks", "ru",
       [](Json& k) { k["tagDeleteConfirm"]["text"] = "Удалить метку “{tag}”?"; }, "quotation marks"},
      {"Chinese 您 and 你 in one text", "zh", [](Json& k) { k["trashEmpty"] = "您的回收站是空的，你可以关闭它。"; },
       "both 您 and 你"},
      {"a Chinese half-width colon", "zh", [](Json& k) { k["trashEmpty"] = "回收站:空"; }, "writes the colon half-width"},
      {"a Chinese half-width comma", "zh", [](Json& k) { k["trashEmpty"] = "回收站是空的, 没有项目。"; },
       "half-width"},
      {"a Japanese colon without its space", "ja", [](Json& k) { k["trashEmpty"] = "ゴミ箱:空です"; },
       "writes the colon without its space"},
      {"a space beside a full-width mark", "ja", [](Json& k) { k["trashEmpty"] = "ゴミ箱は空です。 何もありません。"; },
       "space beside a full-width mark"},
      {"a half-width question mark", "ja", [](Json& k) { k["plainExportWarningTitle"] = "暗号化せずにエクスポートしますか?"; },
       "half-width"},
      {"the product word glued to Chinese", "zh", [](Json& k) { k["trayOpenApp"] = "打开Kestravin"; },
       "without a space"},
      {"Japanese double quotes", "ja",
       [](Json& k) { k["tagDeleteConfirm"]["text"] = "タグ“{tag}”を削除しますか？"; }, "quotation marks"},
      {"a Turkish suffix without its apostrophe", "tr", [](Json& k) { k["trayOpenApp"] = "Kestravini aç"; },
       "joins a suffix to Kestravin without an apostrophe"},
      {"Turkish sen", "tr", [](Json& k) { k["trashEmpty"] = "Çöp kutun boş, sen de bir şey silmedin"; }, "says \"sen\""},
      // Arabic, Urdu, Hindi and Bengali.
      {"an Arabic one form where the message writes all six", "ar",
       [](Json& k) { k["trashMovedMany"]["forms"] = {{"one", "نُقل عنصر واحد"}, {"other", "نُقل {count} عنصر"}}; },
       "key \"trashMovedMany\" form \"few\": is missing"},
      {"an Arabic Latin comma", "ar", [](Json& k) { k["trashEmpty"] = "سلة المحذوفات فارغة, لا شيء هنا"; },
       "writes the Latin ','"},
      {"an Urdu Latin question mark", "ur", [](Json& k) { k["plainExportWarningTitle"] = "بغیر خفیہ کاری کے ایکسپورٹ کریں?"; },
       "writes the Latin '?'"},
      {"an Arabic Latin semicolon", "ar", [](Json& k) { k["trashEmpty"] = "لا شيء هنا; السلة فارغة"; },
       "writes the Latin ';'"},
      {"an Urdu sentence with a full stop", "ur", [](Json& k) { k["trashLoadError"] = "ردی کی ٹوکری لوڈ نہیں ہو سکی."; },
       "ends a sentence with a full stop"},
      {"an Urdu sentence without its stop", "ur", [](Json& k) { k["trashLoadError"] = "ردی کی ٹوکری لوڈ نہیں ہو سکی"; },
       "must end with ۔"},
      {"a Hindi sentence with a full stop", "hi", [](Json& k) { k["trashLoadError"] = "ट्रैश लोड नहीं हो सका."; },
       "ends a sentence with a full stop"},
      {"a Bengali sentence with a full stop", "bn", [](Json& k) { k["trashLoadError"] = "ট্র্যাশ লোড করা যায়নি."; },
       "ends a sentence with a full stop"},
      {"Arabic-Indic digits in Arabic", "ar", [](Json& k) { k["trashSettingsSubtitle"] = "تُحفظ العناصر المحذوفة لمدة ٣٠ يومًا"; },
       "ASCII digits"},
      {"Devanagari digits in Hindi", "hi", [](Json& k) { k["trashSettingsSubtitle"] = "हटाए गए आइटम ३० दिन रखे जाते हैं"; },
       "ASCII digits"},
      {"Urdu digits in Urdu", "ur", [](Json& k) { k["trashSettingsSubtitle"] = "حذف شدہ آئٹمز ۳۰ دن رکھے جاتے ہیں"; },
       "ASCII digits"},
      {"Bengali digits outside the keys that write them", "bn",
       [](Json& k) { k["deskMoveToTrashBody"] = "এই আইটেমটি ট্র্যাশে সরান। ৩০ দিনের মধ্যে ফেরানো যাবে।"; }, "ASCII digits"},
      {"a Bengali one form with the count in place of ১টি", "bn",
       [](Json& k) { k["tagFilterCount"]["forms"] = {{"one", "{count}টি আইটেম"}, {"other", "{count}টি আইটেম"}}; },
       "must write the Bengali ১টি"},
      {"the Arabic article on the product word", "ar", [](Json& k) { k["trayOpenApp"] = "فتح الKestravin"; },
       "joins an article or suffix"},
      {"an Urdu suffix on the product word", "ur", [](Json& k) { k["trayOpenApp"] = "Kestravin-کو کھولیں"; },
       "joins an article or suffix"},
      {".zip without its mark", "ar",
       [](Json& k) { k["importDeleteFileMobile"] = "احذف ملف .zip بعد الاستيراد."; }, "must write .zip as U+200E .zip"},
      {".json with the mark on one side only", "ur",
       [](Json& k) {
         // The mark stands before .json but not after it, while the message asks for one on each
         // side. The escape takes exactly four hex digits, so the full stop after it belongs to
         // the text.
         k["importSourceBitwardenSteps"] = "1. Bitwarden کھولیں\n2. \u200e.json فائل منتخب کریں\n3. فائل محفوظ کریں";
       },
       "must write .json as U+200E .json U+200E"},
      {"a left-to-right mark away from an extension", "ar",
       [](Json& k) { k["trashEmpty"] = "\u200eسلة المحذوفات فارغة"; }, "away from a listed file extension"},
      {"a left-to-right mark in a left-to-right language", "hi",
       [](Json& k) { k["importDeleteFileMobile"] = "आयात के बाद \u200e.zip फ़ाइल हटाएँ।"; }, "only right-to-left texts do"},
      {"a right-to-left mark", "ar", [](Json& k) { k["trashEmpty"] = "سلة المحذوفات\u200f فارغة"; },
       "direction mark U+200F"},
      {"a value named twice", "ar",
       [](Json& k) { k["trayHotkey"]["text"] = "فتح رموز 2FA باستخدام {shortcut}{shortcut}"; },
       "names {shortcut} more than once"},
      {"a Hindi one form that writes neither 1 nor the count", "hi",
       [](Json& k) { k["trashMovedMany"]["forms"] = {{"one", "एक आइटम ट्रैश में भेजा गया"}, {"other", "{count} आइटम ट्रैश में भेजे गए"}}; },
       "must write the digit 1"},
      {"Arabic English quotation marks", "ar",
       [](Json& k) { k["tagDeleteConfirm"]["text"] = "هل تريد حذف الوسم “{tag}”؟"; }, "quotation marks"},
      // The wording each language fixes: a step, a whole label, a message form and a counted form.
      {"a Japanese step in other words", "ja",
       [](Json& k) { replaceIn(k["importSourceFirefoxSteps"], "保存し、", "保存してから、"); },
       "key \"importSourceFirefoxSteps\": must read"},
      {"a Japanese step with another verb", "ja",
       [](Json& k) { replaceIn(k["importSourceDashlaneSteps"], "解凍する", "展開する"); },
       "key \"importSourceDashlaneSteps\": must read"},
      {"a Chinese closing line without a word", "zh",
       [](Json& k) { replaceIn(k["importSourceGoogleSteps"], "也可在", "可在"); },
       "key \"importSourceGoogleSteps\": must read"},
      {"a Japanese label in other words", "ja", [](Json& k) { k["generator"] = "生成"; },
       "key \"generator\": must read"},
      {"a German message form with another unit", "de",
       [](Json& k) { k["trayCodeCopied"]["text"] = "Code kopiert ({seconds} Sek.)"; }, "key \"trayCodeCopied\": must read"},
      {"a Russian counted form in other words", "ru",
       [](Json& k) { k["tagUsage"]["forms"]["other"] = "Используется в {count} записях"; },
       "key \"tagUsage\" form \"other\": must read"},
  };
  const Json english = language("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeInto(dir, QStringLiteral("en.json"), english);
    Json doc = language(c.lang);
    // Rules can be tested before a language has a catalogue, since they go by the language's name.
    // The rows that use replaceIn are different: they search for the language's own wording, which
    // the English texts don't hold.
    if (!doc.contains("keys")) doc = english;  // the language's file has not joined yet
    // Has to follow the fallback above, because a copy of the English document brings its own
    // locale name with it.
    doc["@@locale"] = c.lang;
    c.plant(doc["keys"]);
    writeInto(dir, QStringLiteral("%1.json").arg(QLatin1String(c.lang)), doc);
    const Result r = run(dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // With English texts in use the checker may report much more than the planted fault, so the
    // fragment only has to be somewhere in the output, and the whole output is shown if it isn't.
    EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.expected))) << r.errors.toStdString();
  }
}

}  // namespace
}  // namespace kv
