// The first run of the application on a fresh data folder (the fixture says what is real).

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "app/features/auth/recovery_key_display_screen.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/typography.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QScopeGuard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>

namespace kv {
namespace {

using test::await;
using test::kPassword;

class FirstStartTest : public test::AppRunTest {};

TEST_F(FirstStartTest, OnboardingSetUpRecoveryKeyLockUnlockAndTheCountdownSurvivesARestart) {
  launch();
  // A fresh machine: the introduction first.
  ASSERT_TRUE(untilState(AuthState::onboarding));
  EXPECT_EQ(app->homePage()->objectName(), QStringLiteral("onboarding_screen"));
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));

  // Set-up of the master password.
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  ASSERT_NE(authScreen(), nullptr);
  EXPECT_TRUE(authScreen()->setupMode());
  // Enter in the first field moves on to the confirmation; Enter there submits.
  enterPassword(QString::fromLatin1(kPassword));
  QLineEdit* confirm = find<QLineEdit>("authConfirmField");
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->hasFocus());
  QTest::keyClicks(confirm, QString::fromLatin1(kPassword));
  QTest::keyClick(confirm, Qt::Key_Return);
  settle();

  // The recovery key, hidden until revealed; confirming it opens the vault.
  ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));
  EXPECT_EQ(app->homePage()->objectName(), QStringLiteral("recoveryKeyDisplayScreen"));
  auto* key = find<QLabel>("recoveryKeyText");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->text().trimmed().isEmpty());
  click(find<QWidget>("recoveryKeyBox"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z0-9]+(-[A-Z0-9]+)+$")).match(key->text()).hasMatch())
      << key->text().size();
  click(find<QPushButton>("recoveryKeySaved"));
  click(dialogButton("recoveryKeyConfirmSaved"));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  EXPECT_TRUE(CryptoService::isUnlocked());
  // The vault opens on the home screen, the first page of its navigator.
  EXPECT_EQ(app->homePage()->objectName(), QStringLiteral("homeNavigator"));
  EXPECT_NE(find<QWidget>("main_screen"), nullptr);

  // A lock brings the unlock screen back; the password opens the vault and its encrypted database.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_FALSE(CryptoService::isUnlocked());
  ASSERT_NE(authScreen(), nullptr);
  EXPECT_FALSE(authScreen()->setupMode());
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  ASSERT_TRUE(until([&] { return databaseOpened; }));
  const std::optional<QString> dbPath = WindowsDatabaseService::_instance().dbPath();
  ASSERT_TRUE(dbPath.has_value());
  EXPECT_TRUE(QFileInfo::exists(*dbPath));
  EXPECT_FALSE(WindowsDatabaseService::isPlaintextDatabase(*dbPath));
  // The vault file is the owner's alone, as its folder is.
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  EXPECT_EQ(QFileInfo(*dbPath).permissions() & others, QFileDevice::Permissions());

  // Three wrong passwords: the third shows the countdown from 3 and shuts the button.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    enterPassword(QStringLiteral("Wrong-guess-%1").arg(attempt));
    ASSERT_TRUE(until([&] { return !authScreen()->busy(); }));
    EXPECT_EQ(authScreen()->error(), en().incorrectPasswordError());
  }
  EXPECT_EQ(authScreen()->cooldownSeconds(), 3);
  EXPECT_EQ(mainButton()->text(), unlockWaitText(en(), 3));
  EXPECT_FALSE(mainButton()->isEnabled());
  clock->advance(1000);
  settle();
  EXPECT_EQ(mainButton()->text(), unlockWaitText(en(), 2));

  // A restart on the same data folder: the vault is there, locked, and the wait goes on where it was.
  quit();
  launch();
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_NE(authScreen(), nullptr);
  ASSERT_TRUE(until([&] { return authScreen()->cooldownSeconds() > 0; }));
  EXPECT_EQ(authScreen()->cooldownSeconds(), 2);
  EXPECT_EQ(mainButton()->text(), unlockWaitText(en(), 2));
  EXPECT_FALSE(mainButton()->isEnabled());
  clock->advance(2000);
  settle();
  EXPECT_TRUE(mainButton()->isEnabled());
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  EXPECT_TRUE(CryptoService::isUnlocked());
}

TEST_F(FirstStartTest, WithBothKeyFilesLostANewVaultSetsTheOldDatabaseAsideAndLoads) {
  createVault();
  DatabaseService& first = WindowsDatabaseService::_instance();
  VaultItem old;
  old.id = QStringLiteral("before-loss");
  old.encryptedPayload = await(CryptoService::encrypt(QStringLiteral("{\"title\":\"Old item\"}")));
  await(first.insertVaultItem(old));
  const QString dbPath = *first.dbPath();
  quit();
  // The key file and its backup copy are gone; the old database stays.
  const QDir folder = QFileInfo(dbPath).absoluteDir();
  for (const QString& name : folder.entryList({QStringLiteral("secure_storage*")}, QDir::Files)) {
    ASSERT_TRUE(QFile::remove(folder.filePath(name)));
  }
  createVault();
  DatabaseService& db = WindowsDatabaseService::_instance();
  EXPECT_TRUE(await(db.getAllVaultItems()).isEmpty());
  VaultItem item;
  item.id = QStringLiteral("after-loss");
  item.title = QStringLiteral("New item");
  item.encryptedPayload = await(CryptoService::encrypt(QStringLiteral("{\"title\":\"New item\"}")));
  await(db.insertVaultItem(item));
  EXPECT_EQ(await(db.getAllVaultItems()).size(), 1);
  EXPECT_EQ(await(db.orphanDatabaseFiles()).size(), 1);
}

// A data folder whose database path is longer than the engine takes: the set-up says so on its error line, hands
// out no recovery key for a vault that would not open, and leaves the device as it was: no wraps, no database file,
// nothing archived, so a retry archives nothing and the next start shows the introduction again.
TEST_F(FirstStartTest, ASetUpWhoseDatabaseCannotBeCreatedShowsTheErrorAndLeavesTheDeviceAsItWas) {
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  QString deep = QString::fromLocal8Bit(dataHome);
  for (int i = 0; i < 3; ++i) deep += u'/' + QString(200, QLatin1Char('d'));
  ASSERT_TRUE(QDir().mkpath(deep));
  qputenv("XDG_DATA_HOME", QFile::encodeName(deep));
  const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  const QString folder = AppDataLocation::supportDirectory();
  EXPECT_GT(QFile::encodeName(folder).size(), 512);
  const QString dbFile = QDir(folder).filePath(DatabaseService::kDatabaseFileName);
  SecureKeyValueStore& keyFile = SecureStorageFacade::backend();
  const QMap<QString, QString> before = await(keyFile.readAll());
  enterPassword(QString::fromLatin1(kPassword));
  QLineEdit* confirm = find<QLineEdit>("authConfirmField");
  ASSERT_NE(confirm, nullptr);
  QTest::keyClicks(confirm, QString::fromLatin1(kPassword));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    QTest::keyClick(confirm, Qt::Key_Return);
    ASSERT_TRUE(authScreen()->busy());
    ASSERT_TRUE(until([&] { return auth->state() != AuthState::firstLaunch || !authScreen()->busy(); }));
    ASSERT_EQ(auth->state(), AuthState::firstLaunch);
    EXPECT_EQ(authScreen()->error(), en().unexpectedError());
    EXPECT_EQ(find<QLabel>("recoveryKeyText"), nullptr);
    EXPECT_FALSE(CryptoService::isUnlocked());
    // Both fields keep what was typed, for another try.
    EXPECT_EQ(find<QLineEdit>("authPasswordField")->text(), QString::fromLatin1(kPassword));
    EXPECT_EQ(find<QLineEdit>("authConfirmField")->text(), QString::fromLatin1(kPassword));
    EXPECT_FALSE(await(CryptoService::_localVaultHasWraps()));
    EXPECT_FALSE(await(CryptoService::hasVaultArchives()));
    EXPECT_EQ(await(keyFile.readAll()), before);
    EXPECT_FALSE(QFileInfo::exists(dbFile));
  }
  quit();
  launch();
  EXPECT_TRUE(untilState(AuthState::onboarding));
}

// The revealed key is drawn whole, in rows inside its box: a key whose first and last letters run past the box
// cannot be written down. Text layout keeps a hyphen between two digits with them, so a key whose groups all meet
// digit to digit is the hard case; the key this set-up made is drawn as well.
TEST_F(FirstStartTest, TheRevealedRecoveryKeyIsDrawnWholeInsideItsBox) {
  QString made;
  createVault([&] {
    made = find<QLabel>("recoveryKeyText")->text();
    return true;
  });
  ASSERT_TRUE(QRegularExpression(QStringLiteral("^[A-Z0-9]{5}(-[A-Z0-9]{5}){3}-[A-Z0-9]{6}$")).match(made).hasMatch());
  for (const QString& shown : {QStringLiteral("ABCD2-4GHV7-5HZE4-6RNC3-461XYZ"), made}) {
    SCOPED_TRACE(shown.toStdString());
    QWidget window;
    window.resize(480, 860);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RecoveryKeyView(shown, []() -> QCoro::Task<> { co_return; }));
    window.show();
    settle();
    auto* box = window.findChild<QWidget*>(QStringLiteral("recoveryKeyBox"));
    auto* key = window.findChild<QLabel*>(QStringLiteral("recoveryKeyText"));
    ASSERT_TRUE(box && key);
    QTest::mousePress(box, Qt::LeftButton, {}, box->rect().center());
    QTest::mouseRelease(box, Qt::LeftButton, {}, box->rect().center());
    settle();
    ASSERT_EQ(key->text(), shown);
    const QImage image = key->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb ground = image.pixel(0, 0);
    int left = image.width(), right = -1;
    QList<bool> inkRows(image.height(), false);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (std::abs(qGray(image.pixel(x, y)) - qGray(ground)) < 60) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        inkRows[y] = true;
      }
    }
    int bands = 0;
    for (int y = 0; y < inkRows.size(); ++y) bands += inkRows[y] && (y == 0 || !inkRows[y - 1]);
    EXPECT_GT(left, 0) << "the key runs past the box's start";
    EXPECT_LT(right, image.width() - 1) << "the key runs past the box's end";
    EXPECT_GE(key->geometry().left(), 0);
    EXPECT_LE(key->geometry().right(), box->width());
    const bool oneRowFits = QFontMetrics(key->font()).horizontalAdvance(shown) <= key->contentsRect().width();
    EXPECT_EQ(bands, oneRowFits ? 1 : 2) << key->width() << " px wide";
  }
}

// The design's text and code faces ship in the build's assets; the start-up registers them, so the first screen is
// drawn in them and not in whatever the system has.
TEST_F(FirstStartTest, TheFirstScreenIsDrawnInTheShippedFaces) {
  const QDir fonts(test::binaryPath(QStringLiteral("assets/fonts")));
  if (fonts.entryList({QStringLiteral("onest*")}, QDir::Files).isEmpty()) GTEST_SKIP() << "no text face in this build";
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  QPushButton* next = find<QPushButton>("onboarding_next");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(QFontInfo(next->font()).family(), QStringLiteral("Onest"));
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("JetBrains Mono")));

  // The icon and code faces are the shipped files too, not a system copy of the same family: the faces' own
  // header tables tell the files apart.
  const auto headOfFaceDrawing = [](const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.isEmpty() ? QByteArray() : runs.first().rawFont().fontTable("head");
  };
  const struct {
    const char* file;
    QString text;
    QFont font;
  } cases[] = {
      {"MaterialIcons-Regular.ttf", MaterialIcons::text(*MaterialIcons::codepoint(u"visibility")),
       MaterialIcons::font(24)},
      {"JetBrainsMono-Regular.ttf", QStringLiteral("0O1l"), QFont(QString::fromLatin1(KvTypography::kMonoFamily), 14)},
  };
  for (const auto& c : cases) {
    const QString file = fonts.filePath(QString::fromLatin1(c.file));
    if (!QFile::exists(file)) continue;
    const QByteArray shipped = QRawFont(file, 24).fontTable("head");
    ASSERT_FALSE(shipped.isEmpty()) << c.file;
    EXPECT_EQ(headOfFaceDrawing(c.text, c.font), shipped) << c.file;
  }
}

// The master password is typed in the monospaced face, in the set-up form as on the unlock screen.
TEST_F(FirstStartTest, TheMasterPasswordFieldsTypeInTheMonospacedFace) {
  const auto face = [&](const char* field) {
    QLineEdit* input = find<QLineEdit>(field);
    return input ? QFontInfo(input->font()).family() : QStringLiteral("<no field>");
  };
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  EXPECT_EQ(face("authPasswordField"), QStringLiteral("JetBrains Mono"));
  EXPECT_EQ(face("authConfirmField"), QStringLiteral("JetBrains Mono"));
}

}  // namespace
}  // namespace kv
