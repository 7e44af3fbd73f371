/*
 * Checks the texts users get at run time, by asking AppLocalizations for finished messages and
 * comparing them with the expected wording. The language tests fetch one catalogue by its code,
 * call its message methods with counts at the edges of the plural rules and compare whole strings,
 * so the chosen form, the inserted number and the wording are tested together. Other tests walk
 * through the catalogues for rules that hold across languages, such as plain ASCII digits and the
 * lookup of select names. A table of member pointers ties keys that must share a text, and the
 * last test matches the language menu with the supported locales.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <string>

#include "app/l10n/app_localizations.h"
#include "app/l10n/language_menu.h"

namespace kv {
namespace {

// Gives the catalogues other than English, for rules about translated texts. A language that joins
// later is then covered without a change to the tests that loop over this list.
std::vector<AppLocalizations> translated() {
  std::vector<AppLocalizations> out;
  for (AppLocalizations& l : allAppLocalizations()) {
    // Moves the entry out of the list being looped over, so that list must not be read again
    // afterwards.
    if (l.localeName != QStringLiteral("en")) out.push_back(std::move(l));
  }
  return out;
}

// Tells whether a language is among the supported ones. The language tests assert this first, so a
// missing catalogue shows up as one clear failure instead of a row of wrong texts.
bool has(const char* code) {
  for (const AppLocale& l : supportedAppLocales()) {
    if (l.languageCode == QLatin1String(code)) return true;
  }
  return false;
}

TEST(TranslationsTest, FrenchOneFormShowsItsCountOnlyWhereTheTextWritesIt) {
  ASSERT_TRUE(has("fr"));
  const AppLocalizations fr = appLocalizationsForLanguage(QStringLiteral("fr"));
  // actual is worked out while the table is being built, before the loop starts, so the trace in
  // the loop labels the comparison and not the call.
  struct Case {
    QString actual;
    const char* expected;
  };
  // French puts 0 and 1 into the one category, hence "0 élément" without an s. In
  // vaultItemCountFiltered(3, 0) the noun follows the second number: with 3 deciding, it would
  // read "éléments". tagUsage(0) shows that a zero form wins over the one category that 0 belongs
  // to.
  const Case cases[] = {
      {fr.tagFilterCount(0), "0 élément"},  // the one form writes the count: 0 is in the one category
      {fr.tagFilterCount(1), "1 élément"},
      {fr.tagFilterCount(2), "2 éléments"},
      {fr.vaultItemCount(0), "0 élément"},  // the one form writes "1", which stands for the count
      {fr.vaultItemCount(1), "1 élément"},
      {fr.vaultItemCount(2), "2 éléments"},
      {fr.vaultItemCountFiltered(3, 0), "3 / 0 élément"},
      {fr.tagUsage(0), "Non utilisée"},
  };
  for (const Case& c : cases) {
    // The expected text serves as the label, because the table has no name for its rows.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

TEST(TranslationsTest, GermanPluralFormsFollowTheOneRule) {
  ASSERT_TRUE(has("de"));
  const AppLocalizations de = appLocalizationsForLanguage(QStringLiteral("de"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // German has one for 1 alone, so 0, 11 and 21 take the other form unless the message has a zero
  // text, as tagUsage and deskBulkTagDone do. vaultItemCountFiltered(3, 1) gives "Eintrag" because
  // the second number decides. 1500 is written without the grouping dot that German usually has.
  // The confirmation prompt is given the catalogue's own word, so a change to either text shows up
  // here.
  const Case cases[] = {
      {de.tagUsage(0), "Nicht verwendet"},
      {de.tagUsage(1), "In 1 Eintrag verwendet"},
      {de.tagUsage(21), "In 21 Einträgen verwendet"},
      {de.tagFilterCount(0), "0 Einträge"},
      {de.deskBulkTagDone(0), "Kein Eintrag geändert."},
      {de.deskBulkTagDone(11), "11 Einträge aktualisiert."},
      {de.toastSecondsLeft(1), "1 Sek."},
      {de.vaultItemCountFiltered(3, 1), "3 / 1 Eintrag"},
      {de.vaultItemCountFilteredA11y(3, 21), "3 von 21 Einträgen"},
      {de.importResultAdded(1500), "Zum Tresor hinzugefügt: 1500"},
      {de.tagDeleteConfirm(QStringLiteral("Arbeit")), "Tag „Arbeit“ löschen?"},
      {de.cloudAccountConfirmedDone(QStringLiteral("OneDrive")),
       "Die Synchronisierung läuft mit diesem OneDrive-Konto weiter."},
      {de.resetVaultTypeToConfirm(de.resetVaultConfirmWord()), "Geben Sie zur Bestätigung LÖSCHEN ein."},
      {de.onboardingPageIndicator(2, 5), "Seite 2 von 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Russian counts take one (1, 21, 101), few (2, 22) or many (5, 11, 111); a message without the category's form
// takes its other form, and a one form that writes its count shows 21 and 101 as well.
TEST(TranslationsTest, RussianCountsTakeTheOneFewAndManyForms) {
  ASSERT_TRUE(has("ru"));
  const AppLocalizations ru = appLocalizationsForLanguage(QStringLiteral("ru"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // 21 and 101 end in 1 but not in 11 and take the one form, while 11 and 111 end in 11 and take
  // many. trashMovedMany writes all of these forms. tagUsage has no few or many text, so 2, 5, 11,
  // 22 and 111 fall to its other form, which puts the number after a colon and so needs no
  // agreement with the noun. The one form has to show the real count: 21 must not read "1 записи".
  const Case cases[] = {
      {ru.trashMovedMany(1), "1 запись перемещена в корзину"},
      {ru.trashMovedMany(2), "2 записи перемещены в корзину"},
      {ru.trashMovedMany(5), "5 записей перемещено в корзину"},
      {ru.trashMovedMany(11), "11 записей перемещено в корзину"},
      {ru.trashMovedMany(21), "21 запись перемещена в корзину"},
      {ru.trashMovedMany(22), "22 записи перемещены в корзину"},
      {ru.trashMovedMany(101), "101 запись перемещена в корзину"},
      {ru.trashMovedMany(111), "111 записей перемещено в корзину"},
      {ru.deskBulkTagDone(0), "Ничего не изменено."},
      {ru.deskBulkTagDone(1), "Обновлён 1 элемент."},
      {ru.deskBulkTagDone(2), "Обновлено 2 элемента."},
      {ru.deskBulkTagDone(5), "Обновлено 5 элементов."},
      {ru.deskBulkTagDone(11), "Обновлено 11 элементов."},
      {ru.deskBulkTagDone(21), "Обновлён 21 элемент."},
      {ru.deskBulkTagDone(22), "Обновлено 22 элемента."},
      {ru.deskBulkTagDone(101), "Обновлён 101 элемент."},
      {ru.deskBulkTagDone(111), "Обновлено 111 элементов."},
      {ru.tagUsage(0), "Не используется"},
      {ru.tagUsage(1), "Используется в 1 записи"},
      {ru.tagUsage(2), "Используется в записях: 2"},
      {ru.tagUsage(5), "Используется в записях: 5"},
      {ru.tagUsage(11), "Используется в записях: 11"},
      {ru.tagUsage(21), "Используется в 21 записи"},
      {ru.tagUsage(22), "Используется в записях: 22"},
      {ru.tagUsage(101), "Используется в 101 записи"},
      {ru.tagUsage(111), "Используется в записях: 111"},
      {ru.vaultItemCountFiltered(3, 21), "3 / 21 запись"},
      {ru.vaultItemCountFiltered(3, 22), "3 / 22 записи"},
      {ru.vaultItemCountFiltered(3, 111), "3 / 111 записей"},
      {ru.toastSecondsLeft(1), "1 секунда"},
      {ru.toastSecondsLeft(22), "22 секунды"},
      {ru.toastSecondsLeft(11), "11 секунд"},
      {ru.resetVaultTypeToConfirm(ru.resetVaultConfirmWord()), "Для подтверждения введите УДАЛИТЬ."},
  };
  for (const Case& c : cases) {
    // Many rows differ only in their number or a word ending, so the expected text is what tells
    // them apart in a failure.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Turkish keeps the noun singular after any number, and the capital of i is İ.
TEST(TranslationsTest, TurkishCountsAndTheConfirmationWord) {
  ASSERT_TRUE(has("tr"));
  const AppLocalizations tr = appLocalizationsForLanguage(QStringLiteral("tr"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // tagUsage(1) and tagUsage(21) differ in the number alone, and only the zero texts have a
  // wording of their own. The confirmation word must be SİL with the dotted capital; capitals made
  // without Turkish rules would give SIL and fail the comparison.
  const Case cases[] = {
      {tr.tagUsage(0), "Kullanılmıyor"},
      {tr.tagUsage(1), "1 öğede kullanılıyor"},
      {tr.tagUsage(21), "21 öğede kullanılıyor"},
      {tr.deskBulkTagDone(0), "Hiçbir öğe değişmedi."},
      {tr.deskBulkTagDone(2), "2 öğe güncellendi."},
      {tr.importMapRowCount(1), "Dosyada 1 satır var"},
      {tr.importMapRowCount(5), "Dosyada 5 satır var"},
      {tr.trashMovedMany(1), "1 öğe çöp kutusuna taşındı"},
      {tr.vaultSelectedCount(0), "Öğe seçin"},
      {tr.resetVaultTypeToConfirm(tr.resetVaultConfirmWord()), "Onaylamak için SİL yazın."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Arabic counts through six forms: 102 takes the other form, not the two form, and 103 the few form again.
TEST(TranslationsTest, ArabicCountsTakeAllSixForms) {
  ASSERT_TRUE(has("ar"));
  const AppLocalizations ar = appLocalizationsForLanguage(QStringLiteral("ar"));
  // Holds the count and not a finished text, since all rows call the same message.
  struct Case {
    qint64 count;
    const char* expected;
  };
  // The rows stand on the edges of the Arabic categories, which go by the last two digits: 3 to 10
  // are few, 11 to 99 many. 103 leaves 3 and is few again; 100 and 102 leave 0 and 2, which are in
  // neither range, and 102 isn't the number 2 itself, so both take other. The texts for 0, 1 and 2
  // contain no digit at all.
  const Case cases[] = {
      {0, "لم يُنقل أي عنصر"},
      {1, "نُقل عنصر واحد إلى سلة المحذوفات"},
      {2, "نُقل عنصران إلى سلة المحذوفات"},
      {3, "نُقلت 3 عناصر إلى سلة المحذوفات"},
      {10, "نُقلت 10 عناصر إلى سلة المحذوفات"},
      {11, "نُقل 11 عنصرًا إلى سلة المحذوفات"},
      {99, "نُقل 99 عنصرًا إلى سلة المحذوفات"},
      {100, "نُقل 100 عنصر إلى سلة المحذوفات"},
      {102, "نُقل 102 عنصر إلى سلة المحذوفات"},
      {103, "نُقلت 103 عناصر إلى سلة المحذوفات"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The message takes an int; the largest count here is 103, so the cast loses nothing.
    EXPECT_EQ(ar.trashMovedMany(int(c.count)), QString::fromUtf8(c.expected));
  }
}

// A file extension keeps its full stop beside it in right-to-left text: a left-to-right mark before ".zip", one on
// each side of ".json" and ".1pux", and none in a text without an extension.
TEST(TranslationsTest, ArabicFileExtensionsCarryLeftToRightMarks) {
  ASSERT_TRUE(has("ar"));
  const AppLocalizations ar = appLocalizationsForLanguage(QStringLiteral("ar"));
  // The mark is invisible when printed, so it is built from its code point and joined to the
  // extension, which keeps the expectations readable.
  const QChar lrm(0x200E);
  // Only the mark in front is asked for with .zip, while the next lines ask for one on both sides
  // of .json and .1pux.
  EXPECT_TRUE(ar.importDeleteFileMobile().contains(lrm + QStringLiteral(".zip")));
  EXPECT_TRUE(ar.importSourceBitwardenSteps().contains(lrm + QStringLiteral(".json") + lrm));
  EXPECT_TRUE(ar.importSourceOnePasswordDetail().contains(lrm + QStringLiteral(".1pux") + lrm));
  // This message also takes the name of an app, so it shows that the marks are still in place
  // after a value has been inserted.
  EXPECT_TRUE(ar.importDeleteExportReminder1pux(QStringLiteral("1Password")).contains(lrm + QStringLiteral(".1pux") + lrm));
  // The marks belong to extensions alone, so texts without one must not contain any.
  EXPECT_FALSE(ar.trashEmpty().contains(lrm));
  EXPECT_FALSE(ar.importSourceGoogleSteps().contains(lrm));
  // Compares the whole text, which also shows that a shortcut in Latin letters goes in as it is,
  // with no direction marks put around it.
  EXPECT_EQ(ar.trayHotkey(QStringLiteral("Ctrl+Alt+K")), QString::fromUtf8("فتح رموز 2FA باستخدام Ctrl+Alt+K"));
}

// Hindi one forms write the digit 1, which stands for the count: 0 is in the one category and reads the one form
// with 0 in place of the 1, unless the message has a zero form; 2 and up take the other form.
TEST(TranslationsTest, HindiZeroTakesTheOneFormWithItsCountAndValuesAreInserted) {
  ASSERT_TRUE(has("hi"));
  const AppLocalizations hi = appLocalizationsForLanguage(QStringLiteral("hi"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // trashMovedMany(0) is in the one category, whose form begins "1 आइटम"; the lone 1 is replaced,
  // giving "0 आइटम". In trashMoveManyConfirm(0) the 30 for the days stays untouched, so it isn't a
  // plain swap of digits. tagUsage(0) has a zero form and uses that instead. 21 takes the other
  // form, unlike in Russian.
  const Case cases[] = {
      {hi.trashMovedMany(1), "1 आइटम ट्रैश में भेजा गया"},
      {hi.trashMovedMany(0), "0 आइटम ट्रैश में भेजा गया"},
      {hi.trashMovedMany(5), "5 आइटम ट्रैश में भेजे गए"},
      {hi.trashMovedMany(21), "21 आइटम ट्रैश में भेजे गए"},
      {hi.trashMoveManyConfirm(0), "0 आइटम ट्रैश में चला जाएगा और 30 दिन बाद हमेशा के लिए हट जाएगा।"},
      {hi.trashRestoredMany(0), "0 आइटम वापस लाया गया"},
      {hi.importMapRowCount(0), "फ़ाइल में 0 पंक्ति"},
      {hi.importMapRowCount(2), "फ़ाइल में 2 पंक्तियाँ"},
      {hi.restoreSetAsideNotice(0),
       "0 आइटम इस वॉल्ट की कुंजी से नहीं खुला और इस डिवाइस पर अलग रखा गया है। कुछ भी हटाया नहीं गया।"},
      {hi.deskSecHistory(0), "पासवर्ड इतिहास · 0 पुराना पासवर्ड"},
      {hi.tagFilterCount(0), "0 आइटम"},
      {hi.tagUsage(0), "उपयोग में नहीं"},
      {hi.tagUsage(1), "1 आइटम में उपयोग में"},
      {hi.toastSecondsLeft(0), "0 सेकंड"},
      {hi.trayHotkey(QStringLiteral("Ctrl+Alt+K")), "Ctrl+Alt+K से 2FA कोड खोलें"},
      {hi.backupPasswordTooShort(14), "कम से कम 14 अक्षर इस्तेमाल करें।"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Bengali writes the Bengali digit in the one forms that quote it; 0 takes the other form with the ASCII digit.
TEST(TranslationsTest, BengaliOneFormsWriteTheirOwnDigitAndZeroTakesTheOtherForm) {
  ASSERT_TRUE(has("bn"));
  const AppLocalizations bn = appLocalizationsForLanguage(QStringLiteral("bn"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // A one form that writes ১ serves the count 1 only. 0 belongs to the one category too, but
  // tagFilterCount(0) goes on to the other form and reads "0টি". importMapRowCount(1) and
  // trashMovedMany(1) show an ASCII 1, while the texts that quote the digit themselves show ১.
  // deskBulkTagDone(0) has a text of its own.
  const Case cases[] = {
      {bn.tagFilterCount(0), "0টি আইটেম"},
      {bn.tagFilterCount(1), "১টি আইটেম"},
      {bn.tagFilterCount(2), "2টি আইটেম"},
      {bn.deskBulkTagDone(1), "১টি আইটেম হালনাগাদ হয়েছে।"},
      {bn.deskBulkTagDone(0), "কোনো আইটেম বদলায়নি।"},
      {bn.importMapRowCount(1), "ফাইলে 1টি সারি"},
      {bn.trashMovedMany(1), "1টি আইটেম ট্র্যাশে সরানো হয়েছে"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Urdu: counts take one and other, zero has its own text, values are inserted and ".zip" keeps its left-to-right mark.
TEST(TranslationsTest, UrduCountsAndValuesAndFileExtensions) {
  ASSERT_TRUE(has("ur"));
  const AppLocalizations ur = appLocalizationsForLanguage(QStringLiteral("ur"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // 1 and 3 show the singular and plural noun, and tagUsage(0) the zero text. The last two rows
  // insert a shortcut and a number into right-to-left text, where both must stay as given.
  const Case cases[] = {
      {ur.tagFilterCount(1), "1 آئٹم"},
      {ur.tagFilterCount(3), "3 آئٹمز"},
      {ur.tagUsage(0), "استعمال میں نہیں"},
      {ur.trayHotkey(QStringLiteral("Ctrl+Alt+K")), "Ctrl+Alt+K سے 2FA کوڈز کھولیں"},
      {ur.backupPasswordTooShort(14), "کم از کم 14 حروف استعمال کریں۔"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
  // Same rule as in Arabic: the mark has to stand directly before the full stop of the extension.
  EXPECT_TRUE(ur.importDeleteFileMobile().contains(QChar(0x200E) + QStringLiteral(".zip")));
}

// Texts the screens show as the language's own words, and keys that share one text: a key whose text names another
// key's must carry that key's text, and a help or notice text names its buttons as the buttons read.
using Text = QString (AppLocalizations::*)() const;
// Expands to two initialisers, the key as a string for the trace and the pointer to its method, so
// the two can't drift apart and a misspelt key doesn't compile. It fits only messages without
// arguments, as the pointer type Text takes none.
#define KV_KEY(name) #name, &AppLocalizations::name

// Has two tables: the first pins wording, the second requires two keys to give the same text
// whatever that text is.
TEST(TranslationsTest, QuotedTextsAndTheKeysThatShareThem) {
  // A whole text, or a piece that a longer text must hold as written: the names of buttons and chapters it
  // points to.
  enum Match { whole, holds };
  // KV_KEY fills key and text together. match stands last and has a default, so rows that compare
  // a whole text can leave it out.
  struct Quoted {
    const char* language;
    const char* key;
    Text text;
    const char* expected;
    Match match = whole;
  };
  // Keys that share a text are listed here with the same wording, such as ui2ConfirmPassword and
  // confirmNewPassword in Arabic. Long help texts are mostly checked by a piece, so the rest of
  // them can be reworded freely. The Bengali ৫ in helpTopicBreachShieldBody is part of the fixed
  // text and not an inserted number.
  const Quoted texts[] = {
      {"ar", KV_KEY(itemIconSymGlobe), "موقع ويب"},
      {"ar", KV_KEY(itemIconSymDatabase), "قاعدة بيانات"},
      {"ar", KV_KEY(ui2ConfirmPassword), "تأكيد كلمة المرور"},
      {"ar", KV_KEY(confirmNewPassword), "تأكيد كلمة المرور"},
      {"bn", KV_KEY(importFieldUsername), "ইউজারনেম"},
      {"bn", KV_KEY(deskSave), "সংরক্ষণ"},
      {"bn", KV_KEY(resetVaultTitle), "এই ডিভাইস থেকে ভল্ট মুছবেন?"},
      {"bn", KV_KEY(deskPill2faSuggest), "2FA সুপারিশকৃত"},
      {"bn", KV_KEY(helpTopicBreachShieldBody),
       "\"ব্রিচ স্ক্যান শুরু করুন\" দেখে নেয় আপনার পাসওয়ার্ড কোনো পরিচিত ডেটা ফাঁসে আছে কি না। Kestravin আপনার ডিভাইসে "
       "একটি SHA-1 হ্যাশ তৈরি করে এবং শুধু তার প্রথম ৫টি অক্ষর পাঠায়; ফিরে আসা মিলগুলো আপনার ডিভাইসেই মেলানো হয়, "
       "পাসওয়ার্ড কখনো পাঠানো হয় না।"},
      {"ur", KV_KEY(trashRestore), "بحال کریں"},
      {"ur", KV_KEY(firstRestoreButton), "والٹ بحال کریں"},
      {"ur", KV_KEY(importFromAppTitle), "کسی دوسری ایپ سے امپورٹ کریں"},
      {"ar", KV_KEY(keychainNoticeMessage), "«السماح دائمًا»", holds},
      {"ar", KV_KEY(secureStorageDamagedMessage), "«إعادة المحاولة»", holds},
      {"ar", KV_KEY(helpTopicVaultHealthBody), "مبدأ k-anonymity", holds},
      {"ar", KV_KEY(helpTopicVaultHealthBody), "أول 5 أحرف من بصمة كلمة المرور", holds},
      {"ar", KV_KEY(importSourceFirefoxSteps), "من قائمة ••• اختر تصدير كلمات المرور ثم أكّد.", holds},
      {"ar", KV_KEY(importSourceFirefoxSteps), "احفظ ملف logins.csv ثم اختره هنا.", holds},
      {"ar", KV_KEY(importSourceDashlaneSteps), "لا حاجة إلى فك ضغطه.", holds},
      {"bn", KV_KEY(cloudSyncTooLargeBody), "64 MB-এর চেয়ে বড়", holds},
      {"bn", KV_KEY(cloudSyncTooLargeBody), "“ক্লাউড ব্যাকআপ মোছা”", holds},
      {"ur", KV_KEY(helpTopicBreachShieldBody), "اس کے پہلے 5 حروف", holds},
      {"ur", KV_KEY(windowsHelloUnavailableNoTpm), "TPM 2.0 سکیورٹی چپ درکار ہے", holds},
      {"ur", KV_KEY(helpTopicImportOtherAppBody), "“کسی دوسری ایپ سے امپورٹ کریں”", holds},
      {"ur", KV_KEY(importSourceFirefoxSteps), "••• مینو سے پاس ورڈز ایکسپورٹ کریں منتخب کریں اور تصدیق کریں۔", holds},
      {"ur", KV_KEY(importSourceDashlaneSteps), "سیٹنگز > ڈیٹا ایکسپورٹ کریں کھولیں۔", holds},
      {"zh", KV_KEY(importMapSamplesNote), "两步验证", holds},
      {"fr", KV_KEY(settingsCloudErrorInsufficientScope),
       ", reconnectez-vous et cochez la case d'autorisation Google Drive.", holds},
  };
  for (const Quoted& t : texts) {
    SCOPED_TRACE(std::string(t.language) + " " + t.key);
    const AppLocalizations l = appLocalizationsForLanguage(QString::fromLatin1(t.language));
    if (t.match == whole) {
      // The parentheses around l.*t.text are needed, because a call binds more tightly than the
      // member pointer operator.
      EXPECT_EQ((l.*t.text)(), QString::fromUtf8(t.expected));
    } else {
      // A failed contains would print only "false", so the text itself is added to the message.
      EXPECT_TRUE((l.*t.text)().contains(QString::fromUtf8(t.expected))) << (l.*t.text)().toStdString();
    }
  }

  // One row takes two uses of KV_KEY, the first for key and text and the second for sameAs and
  // sameText.
  struct Same {
    const char* language;
    const char* key;
    Text text;
    const char* sameAs;
    Text sameText;
  };
  // Equality is tested on top of the fixed wording above, so changing one key of a pair fails here
  // even if its row in the first table was changed with it. The tryAgain pair is listed only here
  // and may be reworded as long as both keys change together.
  const Same same[] = {
      {"ar", KV_KEY(itemIconSymGlobe), KV_KEY(deskAddressLabel)},
      {"ar", KV_KEY(itemIconSymDatabase), KV_KEY(category_database)},
      {"ar", KV_KEY(ui2ConfirmPassword), KV_KEY(confirmMasterPassword)},
      {"ar", KV_KEY(confirmNewPassword), KV_KEY(confirmMasterPassword)},
      {"ar", KV_KEY(tryAgain), KV_KEY(windowsHelloTryAgain)},
      {"bn", KV_KEY(importFieldUsername), KV_KEY(field_username)},
      {"ur", KV_KEY(trashRestore), KV_KEY(deskWindowRestore)},
      {"ur", KV_KEY(firstRestoreButton), KV_KEY(recoverVault)},
  };
  for (const Same& s : same) {
    SCOPED_TRACE(std::string(s.language) + " " + s.key + " = " + s.sameAs);
    const AppLocalizations l = appLocalizationsForLanguage(QString::fromLatin1(s.language));
    EXPECT_EQ((l.*s.text)(), (l.*s.sameText)());
    // Two empty texts would also be equal, so the shared text must have content for the comparison
    // to mean something.
    EXPECT_FALSE((l.*s.text)().isEmpty());
  }

  // The Arabic notice names the button of its own screen.
  const AppLocalizations ar = appLocalizationsForLanguage(QStringLiteral("ar"));
  // The button's name is read from the catalogue, so renaming the button without changing the
  // notice fails here, as would leaving out the guillemets.
  EXPECT_TRUE(ar.secureStorageDamagedMessage().contains(QStringLiteral("«") + ar.tryAgain() + QStringLiteral("»")));
}

#undef KV_KEY

// Japanese writes no one form either.
// The German help about the desktop app speaks to the user informally in both of its forms, as the other help
// texts do; the Bengali texts join a suffix to the Latin product name with a hyphen, and the recovery warning keeps
// the product name as the subject of its sentence ("এগুলোর" is the pronoun there, not a suffix).
TEST(TranslationsTest, GermanDesktopHelpIsInformalAndBengaliSuffixesJoinTheProductNameWithAHyphen) {
  const AppLocalizations de = appLocalizationsForLanguage(QStringLiteral("de"));
  // The search minds case, so a lower-case "sie" meaning "she" or "they" is allowed. The closing
  // \b rejects a partial match and makes the search go on from Ihr to the longer Ihre or Ihren.
  const QRegularExpression formal(QStringLiteral("\\b(Sie|Ihr|Ihre|Ihren|Ihrem|Ihres|Ihnen)\\b"));
  // One informal word is enough. Without this second pattern a text that doesn't address the
  // reader at all would pass the check for formal words.
  const QRegularExpression informal(QStringLiteral("\\b(du|dein|deine|deinen|Drücke)\\b"));
  // The help has a separate Linux text, so both are checked; otherwise one could change its tone
  // unnoticed.
  for (const QString& text : {de.helpTopicDesktopAppBody(), de.helpTopicDesktopAppBodyLinux()}) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_FALSE(formal.match(text).hasMatch());
    EXPECT_TRUE(informal.match(text).hasMatch());
  }
  const AppLocalizations bn = appLocalizationsForLanguage(QStringLiteral("bn"));
  // The space after the suffix is part of the expected text, so the hyphen and exactly this suffix
  // must follow the product name.
  EXPECT_TRUE(bn.helpIntro().startsWith(QString::fromUtf8("Kestravin-এর "))) << bn.helpIntro().toStdString();
  // The whole warning is compared, because the point is that the product name stands there without
  // a suffix, as the subject of the second sentence.
  EXPECT_EQ(bn.recoveryWarning(),
            QString::fromUtf8("আপনি যদি মাস্টার পাসওয়ার্ড ও রিকভারি কী দুটোই হারান, তাহলে আপনার ভল্ট খোলা যাবে না। "
                              "Kestravin এগুলোর কোনোটিই রাখে না, তাই কেউ এগুলো রিসেট করতে পারে না।"));
}

TEST(TranslationsTest, JapaneseCountsOfOneTakeTheOtherForm) {
  ASSERT_TRUE(has("ja"));
  const AppLocalizations ja = appLocalizationsForLanguage(QStringLiteral("ja"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // 1 is in the other category in Japanese, so it gets the same text as higher counts. 0 takes a
  // zero text where the message has one, as in tagUsage and deskBulkTagDone, and otherwise the
  // other form with the number, as in tagFilterCount(0).
  const Case cases[] = {
      {ja.trashMovedMany(1), "1 件をゴミ箱に移動しました"},
      {ja.tagFilterCount(1), "1 件"},
      {ja.tagFilterCount(0), "0 件"},
      {ja.tagUsage(0), "未使用"},
      {ja.tagUsage(1), "1 件の項目で使用中"},
      {ja.deskBulkTagDone(0), "変更された項目はありません。"},
      {ja.deskBulkTagDone(1), "1 件の項目を更新しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Chinese writes no one form: a count of 1 takes the other form, and only the zero forms are exact.
TEST(TranslationsTest, ChineseCountsOfOneTakeTheOtherForm) {
  ASSERT_TRUE(has("zh"));
  const AppLocalizations zh = appLocalizationsForLanguage(QStringLiteral("zh"));
  struct Case {
    QString actual;
    const char* expected;
  };
  // trashMovedMany(0) has no zero text and shows the number 0, while tagUsage(0) and
  // deskBulkTagDone(0) have one. tagUsage(1) and tagUsage(21) differ in the number alone.
  const Case cases[] = {
      {zh.trashMovedMany(1), "已将 1 个项目移至回收站"},
      {zh.trashMovedMany(0), "已将 0 个项目移至回收站"},
      {zh.tagUsage(0), "未使用"},
      {zh.tagUsage(1), "用于 1 个项目"},
      {zh.tagUsage(21), "用于 21 个项目"},
      {zh.deskBulkTagDone(0), "没有项目被更改。"},
      {zh.deskBulkTagDone(1), "已更新 1 个项目。"},
      {zh.vaultItemCount(1), "1 个项目"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// es, fr and pt put every multiple of a million into the many category; none of them writes a many form.
TEST(TranslationsTest, AMillionTakesTheOtherFormInSpanishFrenchAndPortuguese) {
  // Counts the languages that were really tested. If none of the three were found, the loop would
  // check nothing and the test would pass for no reason.
  int checked = 0;
  for (const AppLocalizations& l : translated()) {
    if (!QSet<QString>{QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("pt")}.contains(l.localeName)) {
      continue;
    }
    SCOPED_TRACE(l.localeName.toStdString());
    ++checked;
    // 7 is in the other category in all three languages, so its text with the 7 exchanged is what
    // a million must read. For French this turns "7 éléments" into "1000000 éléments".
    EXPECT_EQ(l.vaultItemCount(1000000), l.vaultItemCount(7).replace(QStringLiteral("7"), QStringLiteral("1000000")));
    EXPECT_EQ(l.tagFilterCount(1000000), l.tagFilterCount(7).replace(QStringLiteral("7"), QStringLiteral("1000000")));
    // The comparison above would also hold if the form left out its number, so the number is
    // looked for separately.
    EXPECT_TRUE(l.vaultItemCount(1000000).contains(QStringLiteral("1000000")));
  }
  EXPECT_GE(checked, 1);
  if (has("fr")) {
    // Fixes the French wording itself: no "d’" before the noun, which a many form would have, and
    // no spaces within the number.
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("fr")).vaultItemCount(1000000),
              QStringLiteral("1000000 éléments"));
  }
}

// Numbers go in as ASCII digits without grouping, in every language, and fixed digits are never rewritten.
TEST(TranslationsTest, NumbersAreInsertedAsPlainAsciiDigits) {
  for (const AppLocalizations& l : translated()) {
    SCOPED_TRACE(l.localeName.toStdString());
    // Seven digits would show grouping if there were any: 1.234.567 or 1 234 567 doesn't contain
    // 1234567.
    EXPECT_TRUE(l.vaultItemCount(1234567).contains(QStringLiteral("1234567")));
    // The sign must be the ASCII hyphen, as the typographic minus that some locales use wouldn't
    // match.
    EXPECT_TRUE(l.importResultAdded(-5).contains(QStringLiteral("-5")));
    EXPECT_TRUE(l.backupPasswordTooShort(12).contains(QStringLiteral("12")));
    EXPECT_TRUE(l.trayCodeCopied(60).contains(QStringLiteral("60")));
    // A digit inside an inserted value has to survive as well; the 2 of the shortcut is not a
    // count.
    EXPECT_TRUE(l.trayHotkey(QStringLiteral("Ctrl+Shift+2")).contains(QStringLiteral("Ctrl+Shift+2")));
    // The text names the first provider in two places, and both have to be filled in.
    EXPECT_TRUE(l.cloudProviderUseForSyncBody(QStringLiteral("OneDrive"), QStringLiteral("Google Drive"))
                    .count(QStringLiteral("OneDrive")) == 2);
    // A control character serves as the value, as it can't be mistaken for part of a translation.
    // Splitting the text at it shows where the value went.
    const QChar marker(0x0001);
    const QStringList pieces = l.onboardingSyncLocation(QString(marker)).split(marker);
    // Two pieces mean the value was inserted exactly once. ASSERT, because the next line reads the
    // second piece.
    ASSERT_EQ(pieces.size(), 2);
    // Nothing may follow the location, not even a full stop, so the text ends with the inserted
    // value in every translation.
    EXPECT_TRUE(pieces[1].isEmpty());
  }
}

// Passes the same reason in different spellings and expects the same text. English is included,
// since the lookup doesn't depend on the language.
TEST(TranslationsTest, SelectFallsBackToTheNameAfterTheLastDotAndReadsHyphensAsUnderscores) {
  std::vector<AppLocalizations> all = allAppLocalizations();
  for (const AppLocalizations& l : all) {
    SCOPED_TRACE(l.localeName.toStdString());
    const QString blocked = l.vaultArchiveReason(QStringLiteral("blocked_rotation"));
    // Not a known reason, so this gives the fallback text that the last two checks compare with.
    const QString other = l.vaultArchiveReason(QStringLiteral("unknown"));
    // If both texts were the same, the checks below couldn't tell a found reason from the
    // fallback.
    ASSERT_NE(blocked, other);
    EXPECT_EQ(l.vaultArchiveReason(QStringLiteral("blocked-rotation")), blocked);
    EXPECT_EQ(l.vaultArchiveReason(QStringLiteral("ArchiveReason.blocked_rotation")), blocked);
    // Needs both steps at once: the part before the dot is dropped and the hyphen is read as an
    // underscore.
    EXPECT_EQ(l.vaultArchiveReason(QStringLiteral("ArchiveReason.blocked-rotation")), blocked);
    // With two dots the last one counts. Cutting at the first would leave
    // "b.recovery_key_restore", which still has a prefix.
    EXPECT_EQ(l.vaultArchiveReason(QStringLiteral("a.b.recovery_key_restore")),
              l.vaultArchiveReason(QStringLiteral("recovery_key_restore")));
    // Nothing follows the dot, so there is no name to find and the fallback text is used.
    EXPECT_EQ(l.vaultArchiveReason(QStringLiteral("blocked.")), other);
    // The known name stands before the dot, but the part after it decides, and "other_thing" isn't
    // a known reason.
    EXPECT_EQ(l.vaultArchiveReason(QStringLiteral("blocked_rotation.other_thing")), other);
  }
}

// Compares the menu with the supported locales in both directions, so neither list can have a
// language that the other lacks.
TEST(LanguageMenuTest, OffersExactlyTheLanguagesWithACatalogue) {
  QSet<QString> offered;
  for (const LanguageMenuEntry& e : languageMenuEntries()) {
    const QString code = QString::fromLatin1(e.code);
    EXPECT_TRUE(has(e.code)) << e.code;
    // Checked before the insert, since the set would swallow a second entry with the same code
    // without a trace.
    EXPECT_FALSE(offered.contains(code)) << e.code;
    offered.insert(code);
  }
  for (const AppLocale& l : supportedAppLocales()) EXPECT_TRUE(offered.contains(l.languageCode));
  // The loops above would still pass if a language vanished from both lists at once. These named
  // codes would not.
  EXPECT_TRUE(offered.contains(QStringLiteral("de")));
  EXPECT_TRUE(offered.contains(QStringLiteral("fr")));
  EXPECT_TRUE(offered.contains(QStringLiteral("ru")));
  EXPECT_TRUE(offered.contains(QStringLiteral("zh")));
  EXPECT_TRUE(offered.contains(QStringLiteral("ja")));
  EXPECT_TRUE(offered.contains(QStringLiteral("tr")));
  EXPECT_TRUE(offered.contains(QStringLiteral("ar")));
  EXPECT_TRUE(offered.contains(QStringLiteral("hi")));
  EXPECT_TRUE(offered.contains(QStringLiteral("bn")));
  EXPECT_TRUE(offered.contains(QStringLiteral("ur")));
}

}  // namespace
}  // namespace kv
