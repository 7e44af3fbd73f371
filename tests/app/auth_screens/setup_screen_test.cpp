/*
 * Tests the creation of a vault, from the two password fields to the confirmed recovery key.
 * SetupScreenTest starts the owner as on a first launch and opens the form; its tests check
 * errors, strength, match mark and the question about weak passwords. RecoveryKeyTest goes on from
 * there: it sets the password through the owner and shows the key's screen alone, to check
 * revealing, copying and confirming, and how title and key are drawn in other languages. The
 * application's locale, style sheet and palette are shared by all tests, so a test that changes
 * them puts them back at its end.
 */
#include "tests/app/auth_screens/screen_fixture.h"

#include "app/features/auth/recovery_key_display_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"
#include "app/ui/theme/app_theme.h"
#include "tests/support/pixels.h"

#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QVBoxLayout>

namespace kv::test {
namespace {

class SetupScreenTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Has to be set before startOwner(), which builds the owner and lets its start-up work run
    // with the answers the fake gives at that time.
    keys->firstLaunch = true;
    startOwner();
    auth->showSetup();
    open();
    // A fatal failure in SetUp keeps the test's body from running, so the tests can rely on the
    // set-up form being there.
    ASSERT_TRUE(screen->setupMode());
  }
  QLineEdit* confirm() const { return find<QLineEdit>("authConfirmField"); }
  QString shownError() const {
    auto* line = find<QLabel>("authErrorLine");
    // A hidden line counts as no error, whatever text it still holds.
    return line->isVisible() ? line->text() : QString();
  }
  void fill(const QString& password, const QString& again) {
    type(field(), password);
    type(confirm(), again);
  }
};

TEST_F(SetupScreenTest, MismatchIsReportedBeforeLengthAndNothingIsCreated) {
  struct Case {
    const char* password;
    const char* again;
    QString error;
  } cases[] = {
      {"abc", "abc", en().masterPasswordTooShort(8)},
      {"Tulip-river-93", "Tulip-river-94", en().passwordsDoNotMatchError()},
      {"abc", "abd", en().passwordsDoNotMatchError()},
  };
  // The last case breaks both rules: "abc" and "abd" are too short and also differ, and the
  // mismatch is what is shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    fill(QString::fromLatin1(c.password), QString::fromLatin1(c.again));
    enter(confirm());
    EXPECT_EQ(shownError(), c.error);
    // One more key in the field is enough to clear the error; the next fill() replaces the text,
    // so the extra letter does not carry over.
    QTest::keyClick(confirm(), Qt::Key_X);
    settle();
    EXPECT_EQ(shownError(), QString());
  }
  EXPECT_TRUE(keys->setupPasswords.isEmpty());
  EXPECT_EQ(auth->state(), AuthState::firstLaunch);
}

TEST_F(SetupScreenTest, MeterFollowsTheFieldAndTheMatchMarkTheTrimmedTexts) {
  auto* meter = find<QWidget>("authStrengthMeter");
  auto* label = find<QLabel>("authStrengthLabel");
  EXPECT_FALSE(meter->isVisible());
  // The meter goes by the raw text, so three blanks make it appear with "weak", while submitting
  // them below is refused as an empty password.
  type(field(), QStringLiteral("   "));
  EXPECT_TRUE(meter->isVisible());
  EXPECT_EQ(label->text(), en().passwordStrengthWeak());
  enter(confirm());
  EXPECT_EQ(shownError(), en().emptyPasswordError());
  type(field(), QStringLiteral("  Quartz-Lantern-Meadow-58!  "));
  EXPECT_EQ(label->text(), en().passwordStrengthStrong());
  // Lacks the final "!" of the first field. The key sent below is added to the text, where type()
  // would replace it, and the two then match although only the first has blanks around it.
  type(confirm(), QStringLiteral("Quartz-Lantern-Meadow-58"));
  // The mark is looked up without a name: it is the first label found in the confirm field's
  // parent.
  auto* mark = confirm()->parentWidget()->findChild<QLabel*>();
  EXPECT_FALSE(mark->property("matches").toBool());
  QTest::keyClicks(confirm(), QStringLiteral("!"));
  settle();
  EXPECT_TRUE(mark->property("matches").toBool());
  type(field(), QString());
  EXPECT_FALSE(meter->isVisible());
}

TEST_F(SetupScreenTest, WeakPasswordAsksAndOnlyUseAnywayCreatesTheVaultWithTheTrimmedText) {
  // "Use anyway" has to come last, since it creates the vault and leaves the form. The two answers
  // before it must leave the form ready for another try.
  for (const char* answer : {"weakPasswordChooseAnother", "outside", "weakPasswordUseAnyway"}) {
    SCOPED_TRACE(answer);
    fill(QStringLiteral(" password "), QStringLiteral("password"));
    enter(confirm());
    QPushButton* no = dialogButton("weakPasswordChooseAnother");
    ASSERT_NE(no, nullptr);
    if (QString::fromLatin1(answer) == QStringLiteral("outside")) {
      ui::ModalRoute::of(no)->dismissFromOutside();
    } else {
      QTest::mouseClick(dialogButton(answer), Qt::LeftButton);
    }
    settle();
  }
  // Three submissions leave a single entry: the first two answers created nothing, and the blanks
  // typed around the password are gone.
  EXPECT_EQ(keys->setupPasswords, QStringList{QStringLiteral("password")});
  EXPECT_EQ(auth->state(), AuthState::showingRecoveryKey);
}

class RecoveryKeyTest : public SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    // Goes to the owner directly and waits for the task to end, so the key exists before its
    // screen is built; neither the form nor its question about weak passwords is involved.
    await_(auth->setupMasterPassword(QStringLiteral("Quartz-Lantern-Meadow-58")));
    showScreen(500);
  }
  // The key's screen alone in a window of `width`, in the scope's language.
  void showScreen(int width) {
    // Takes the place of the form that the base SetUp opened, and of any key screen shown before,
    // which starts the next one with its key hidden.
    window.reset();
    window = std::make_unique<QWidget>();
    window->resize(width, 900);
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new RecoveryKeyDisplayScreen(window.get()));
    window->show();
    settle();
  }
  static void await_(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }
};

TEST_F(RecoveryKeyTest, KeyMustBeRevealedBeforeCopyOrConfirmAndOnlyAYesCompletesTheSetUp) {
  auto* key = find<QLabel>("recoveryKeyText");
  EXPECT_FALSE(key->text().contains(QStringLiteral("ABCDE")));
  QTest::mouseClick(find<QPushButton>("recoveryKeyCopy"), Qt::LeftButton);
  QTest::mouseClick(find<QPushButton>("recoveryKeySaved"), Qt::LeftButton);
  settle();
  EXPECT_EQ(ui::SnackBarHost::of(window.get()).currentKey(), QStringLiteral("viewRecoveryKeyFirst"));
  EXPECT_EQ(dialogButton("recoveryKeyConfirmSaved"), nullptr);
  // Compared with the key and not with an empty text, because the clipboard belongs to the system
  // and may hold something from before the test.
  EXPECT_NE(QGuiApplication::clipboard()->text(), QStringLiteral("01234-ABCDE-FGHIJ-KLMNO-PQRSTU"));

  QTest::mouseClick(find<QWidget>("recoveryKeyBox"), Qt::LeftButton);
  settle();
  EXPECT_EQ(key->text(), QStringLiteral("01234-ABCDE-FGHIJ-KLMNO-PQRSTU"));
  QTest::mouseClick(find<QPushButton>("recoveryKeyCopy"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("01234-ABCDE-FGHIJ-KLMNO-PQRSTU"));
  // The copied key is removed from the clipboard after a minute, measured on the test clock;
  // settle() lets the removal run.
  clock->advance(60'000);
  settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

  QTest::mouseClick(find<QPushButton>("recoveryKeySaved"), Qt::LeftButton);
  settle();
  // Declining keeps the owner in its state and the key revealed, so the question can be asked
  // again and answered with yes.
  QTest::mouseClick(dialogButton("recoveryKeyShowMeAgain"), Qt::LeftButton);
  settle();
  EXPECT_EQ(auth->state(), AuthState::showingRecoveryKey);
  EXPECT_EQ(key->text(), QStringLiteral("01234-ABCDE-FGHIJ-KLMNO-PQRSTU"));
  QTest::mouseClick(find<QPushButton>("recoveryKeySaved"), Qt::LeftButton);
  settle();
  QTest::mouseClick(dialogButton("recoveryKeyConfirmSaved"), Qt::LeftButton);
  settle();
  EXPECT_EQ(auth->state(), AuthState::unlocked);
}

// A title with a word too long for its row ("Ihr Wiederherstellungsschlüssel" beside the help button) keeps every
// letter: it is drawn smaller until its longest word fits, at each width the window is given.
TEST_F(RecoveryKeyTest, ATitleWhoseWordDoesNotFitItsRowIsDrawnSmallerNotCut) {
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("de"), {}, {}});
  window.reset();
  window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  layout->addWidget(new RecoveryKeyDisplayScreen(window.get()));
  // The same page is resized each time, so the title has to be fitted anew at each width and not
  // just when it is built.
  for (const int width : {1280, 500, 380}) {
    SCOPED_TRACE(width);
    window->resize(width, 900);
    window->show();
    settle();
    auto* title = find<QLabel>("recoveryKeyTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), appLocalizationsForLanguage(QStringLiteral("de")).yourRecoveryKey());
    const QFontMetrics fm(title->font());
    // A label can break its lines between words but not within one, so each word by itself has to
    // fit the width.
    for (const QString& word : title->text().split(u' ', Qt::SkipEmptyParts)) {
      EXPECT_LE(fm.horizontalAdvance(word), title->contentsRect().width()) << word.toStdString() << " at "
                                                                          << title->font().pixelSize() << " px";
    }
    // The wrapped lines must fit in height as well, or the last of them would be cut off.
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// The revealed key reads left to right in every row, whatever the language: in Arabic and Urdu each row is drawn
// pixel for pixel as in English (a row drawn right to left would start with its hyphen, "-ABCDE-01234").
TEST_F(RecoveryKeyTest, EachRowOfTheKeyReadsLeftToRightInEveryLanguage) {
  // Shows the key's screen in the given language, reveals the key and returns a picture of its
  // label, so that the languages can be compared pixel for pixel.
  const auto keyRows = [&](const char* code) {
    LocalizationScope::instance().setLocale(AppLocale{QString::fromLatin1(code), {}, {}});
    // Narrow enough for the key to take several rows.
    showScreen(340);
    QTest::mouseClick(find<QWidget>("recoveryKeyBox"), Qt::LeftButton);
    settle();
    // The key fades in over a quarter of a second.
    clock->advance(300);
    settle();
    auto* key = find<QLabel>("recoveryKeyText");
    EXPECT_EQ(key->text(), QStringLiteral("01234-ABCDE-FGHIJ-KLMNO-PQRSTU"));
    // With the fade over, no effect is left on the label; a picture taken halfway would differ by
    // its opacity and not by the order of the text.
    EXPECT_EQ(key->graphicsEffect(), nullptr);
    // Painted as the window paints it: a widget's painter starts in the application's direction (right to left in
    // Arabic), where a picture's own painter would guess the direction from the text.
    QImage rows(key->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; unfilled, two pictures of the same text could differ
    // wherever the label paints nothing.
    rows.fill(Qt::white);
    QPainter painter(&rows);
    painter.setLayoutDirection(QGuiApplication::layoutDirection());
    key->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    painter.end();
    return rows;
  };
  const QImage en = keyRows("en");
  // Rows of letters: several lines high, and ink on them.
  ASSERT_GT(en.height(), 2 * QFontMetrics(find<QLabel>("recoveryKeyText")->font()).height());
  int inked = 0;
  for (int y = 0; y < en.height(); ++y) {
    // The top left pixel stands for the background, and each pixel unlike it counts as ink.
    // Without enough ink the comparison below would also pass for blank pictures.
    for (int x = 0; x < en.width(); ++x) inked += en.pixel(x, y) != en.pixel(0, 0);
  }
  ASSERT_GT(inked, 200);
  for (const char* code : {"ar", "ur"}) {
    SCOPED_TRACE(code);
    const QImage shown = keyRows(code);
    ASSERT_EQ(shown.size(), en.size());
    EXPECT_TRUE(shown == en);
  }
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
}

// The error line, the strength word and the match mark are drawn in their colours under the application's style
// sheet, and the error line carries its warning triangle.
TEST_F(SetupScreenTest, ErrorStrengthAndMatchShowTheirColours) {
  // Both belong to the application and would outlast this test, so they are kept here and put back
  // at the end.
  const QString sheet = qApp->styleSheet();
  const QPalette palette = QApplication::palette();
  AppTheme::installOnApplication(AppTheme::lightTheme());
  const KvSemanticColors kv(false);
  auto* label = find<QLabel>("authStrengthLabel");
  type(field(), QStringLiteral("abc"));
  EXPECT_GT(pixelsNear(label, kv.dangerText(), 20), 5) << "\"Weak\" is not in the danger colour";
  type(field(), QStringLiteral("Quartz-Lantern-Meadow-58!"));
  EXPECT_GT(pixelsNear(label, kv.successText(), 20), 5) << "\"Strong\" is not in the success colour";

  auto* mark = confirm()->parentWidget()->findChild<QLabel*>();
  type(confirm(), QStringLiteral("Quartz-Lantern-Meadow-58!"));
  ASSERT_TRUE(mark->property("matches").toBool());
  EXPECT_GT(pixelsNear(mark, kv.success(), 20), 5) << "the match mark is not green";

  // Differs from the first field in one digit, 57 for 58, which is enough to bring up the error
  // line.
  type(confirm(), QStringLiteral("Quartz-Lantern-Meadow-57!"));
  enter(confirm());
  ASSERT_EQ(shownError(), en().passwordsDoNotMatchError());
  auto* line = find<QLabel>("authErrorLine");
  EXPECT_GT(pixelsNear(line, kv.dangerText(), 20), 10) << "the error line is not in the danger colour";
  auto* icon = find<QLabel>("authErrorIcon");
  ASSERT_NE(icon, nullptr) << "the error line has no warning triangle";
  EXPECT_TRUE(icon->isVisible());
  EXPECT_GT(pixelsNear(icon, kv.danger(), 20), 5);
  qApp->setStyleSheet(sheet);
  QApplication::setPalette(palette);
}

}  // namespace
}  // namespace kv::test
