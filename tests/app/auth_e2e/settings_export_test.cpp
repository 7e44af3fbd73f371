// The export of the whole vault from the settings screen of the assembled program: the real backup and plain
// export services write into a folder of the test, the save dialog is the test's (answered beforehand), and every
// step is driven by presses and keys. After every path the lock owner holds no exemption.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/features/home/main_screen.h"
#include "app/features/import/import_screen.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/settings/settings_screen.h"
#include "app/services/backup_service.h"
#include "app/services/database_service.h"
#include "platform/desktop/file_dialogs.h"
#include "app/services/import/import_file_picker.h"
#include "platform/json/json.h"
#include "tests/support/test_files.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include <sys/stat.h>

namespace kv {
namespace {

using test::await;
using test::kPassword;

// Runs the settings screen's export and import rows against real files in a temporary folder, with
// TestDialogs put in place of the system's file dialogs. A test stores items, opens the settings,
// queues the dialog's answers and then presses rows and types passwords. Afterwards it checks the
// notices, the files, the recorded dialog requests and the log, and that the lock owner's
// exemption has ended. Answers must be queued before the row is pressed, because the dialog takes
// its answer as soon as it is asked. The second fixture adds what is needed to follow another
// app's export into the import wizard.
constexpr char kBackupPassword[] = "Violet-Harbour-Tandem-83";

// The save dialog at the process's edge: it answers what the test prepared, notes whether the lock owner held an
// exemption while it was open, and can run something meanwhile (a lock) or fail.
class TestDialogs final : public FileDialogs {
 public:
  // Save and open requests share one queue and one record, so the positions in asked follow the
  // order of all dialogs in a test.
  QCoro::Task<std::optional<QString>> savePath(QWidget*, FileDialogRequest request) override {
    return answer(std::move(request));
  }
  QCoro::Task<std::optional<QString>> openPath(QWidget*, FileDialogRequest request) override {
    return answer(std::move(request));
  }

  // One answer for each dialog, taken from the front. An empty optional stands for a cancelled
  // dialog, and so does an empty queue.
  std::deque<std::optional<QString>> answers;
  // Runs before the answer is handed back, so a lock made here happens while the caller still
  // waits for the dialog.
  std::function<void()> whileOpen;
  std::function<bool()> exempt;
  bool fail = false;
  std::vector<FileDialogRequest> asked;
  // Grows together with asked, so the same index in both belongs to the same dialog.
  std::vector<bool> exemptWhileOpen;

 private:
  QCoro::Task<std::optional<QString>> answer(FileDialogRequest request) {
    // The request and the exemption are noted before anything can throw, so a failing dialog still
    // counts as asked. A failure also leaves the queue untouched, because the answer is taken
    // after it.
    asked.push_back(request);
    exemptWhileOpen.push_back(exempt && exempt());
    if (whileOpen) whileOpen();
    // The exception reaches the caller when it awaits the task. Its text holds a path on purpose,
    // which expectNoPathsLogged looks for in the log.
    if (fail) throw std::runtime_error("the dialog failed at /home/someone/secret-place");
    std::optional<QString> path;
    if (!answers.empty()) {
      path = answers.front();
      answers.pop_front();
    }
    co_return path;
  }
};

class SettingsExportTest : public test::AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    // The override is handed over as a hook, because the root scope it changes is made only when
    // the program is launched.
    beforeStart = [this](ScopedRootScope& root) { root.override<FileDialogs>(fileDialogsProvider, dialogs); };
    // auth is looked up at each call and checked for null, since this function is set before the
    // program runs.
    dialogs->exempt = [this] { return auth && auth->ignoreLifecycle(); };
  }

  // Encrypts an item and inserts it straight into the database, without the item screens. The
  // password is derived from the id, so "mail" gets "pw-of-mail", which a test can look for in a
  // plain export.
  void store(const QString& id, const QString& title, bool trashed = false) {
    Json payload{{"title", toUtf8(title)},
                 {"username", "ann"},
                 {"password", "pw-of-" + toUtf8(id)},
                 {"category_type", "credential"},
                 {"updated_at", 1'700'000'000'000LL},
                 {"created_at", 1'700'000'000'000LL}};
    if (trashed) {
      // A trashed item stays in the database and differs only by these two values.
      payload["deleted"] = 1;
      payload["trashed_at"] = 1'700'000'000'000LL;
    }
    const QString cipher = await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload))));
    await(WindowsDatabaseService::_instance().insertVaultItem(DatabaseService::_itemFrom(id, cipher, payload)));
  }

  // Returns the settings screen of the program as it runs now. After a lock or a new launch it has
  // to be called again, both for the new screen and for the log sink.
  SettingsScreen* openSettings() {
    // The program's start-up installs its own log sink; from here on the test reads what is written.
    log::setSink([this](const QString& line) { logged << line; });
    QWidget* page = app->homePage();
    auto* home = qobject_cast<MainScreen*>(page);
    if (!home) home = page->findChild<MainScreen*>();
    if (!home) return nullptr;
    tap(home->tabButton(MainScreen::settingsTab));
    return settingsScreenKey.currentState();
  }
  void pressRow(SettingsScreen* screen, const QString& key) {
    auto* row = screen->findChild<SettingsRow*>(key);
    ASSERT_NE(row, nullptr) << key.toStdString();
    // A row below the visible part of the list is still found by name, but it must be scrolled
    // into view before it can be pressed.
    screen->list()->ensureWidgetVisible(row);
    settle();
    tap(row);
  }
  // Types into the password page on top and continues with Return.
  void typePassword(const QString& text, bool confirm = false) {
    ASSERT_TRUE(untilShown(QStringLiteral("password_input_page")));
    auto* page = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(page->passwordField(), text);
    if (confirm) QTest::keyClicks(page->confirmField(), text);
    // Return goes to the last field filled, so a page with a confirm field is submitted only once
    // both are typed.
    QTest::keyClick(confirm ? page->confirmField() : page->passwordField(), Qt::Key_Return);
    settle();
  }
  // Opens the export from its settings row and picks the format whose choice is keyed `format`.
  void chooseFormat(SettingsScreen* screen, const QString& format) {
    pressRow(screen, QStringLiteral("settings_export_vault"));
    ASSERT_TRUE(untilShown(format));
    tap(shown(format));
  }
  // Passes two password pages in a row: the first takes the vault's master password, the second
  // the new backup password typed twice.
  void startEncrypted(SettingsScreen* screen) {
    chooseFormat(screen, QStringLiteral("exportFormatEncrypted"));
    // A failed ASSERT in chooseFormat leaves only that helper, so it is checked here before typing
    // into a page that may not be there.
    if (HasFatalFailure()) return;
    typePassword(QString::fromLatin1(kPassword));
    typePassword(QString::fromLatin1(kBackupPassword), true);
  }
  // Takes the plain way: the warning must be acknowledged before its continue button works, and
  // only the master password is asked, as no backup password is needed.
  void startPlain(SettingsScreen* screen) {
    chooseFormat(screen, QStringLiteral("exportFormatPlainCsv"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(untilShown(QStringLiteral("plainExportWarningDialog")));
    auto* go = qobject_cast<QPushButton*>(shown(QStringLiteral("plainExportContinue")));
    ASSERT_NE(go, nullptr);
    EXPECT_FALSE(go->isEnabled());
    tap(shown(QStringLiteral("plainExportUnderstood")));
    EXPECT_TRUE(go->isEnabled());
    tap(go);
    typePassword(QString::fromLatin1(kPassword));
  }
  // Waits for a visible label with exactly this text. A false result comes only after the whole
  // wait, so an EXPECT_FALSE on it means that the notice did not turn up during that time.
  bool snackShows(const QString& text) {
    return until([&] {
      for (QLabel* label : slot->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return true;
      }
      return false;
    });
  }
  // Lists regular files only and by name, which gives the comparisons a fixed order.
  QStringList written() const { return QDir(folder.path()).entryList(QDir::Files); }
  void expectNoHoldLeft() {
    // Lets the end of the flow run first, since the exemption is given up there and not at the
    // moment the notice appears.
    settle();
    EXPECT_FALSE(auth->ignoreLifecycle());
    // After a lock the settings screen may be gone; that counts as no export running.
    EXPECT_FALSE(settingsScreenKey.currentState() && settingsScreenKey.currentState()->exportRunning());
  }
  // Neither the folder in use nor the path in the failing dialog's text may reach the log.
  void expectNoPathsLogged() {
    for (const QString& line : logged) {
      EXPECT_FALSE(line.contains(folder.path())) << line.toStdString();
      EXPECT_FALSE(line.contains(QStringLiteral("secret-place"))) << line.toStdString();
    }
  }

  // Shared with the root scope through the override, so the test can still queue answers and read
  // the record while the program runs.
  std::shared_ptr<TestDialogs> dialogs = std::make_shared<TestDialogs>();
  QTemporaryDir folder;
  QStringList logged;
};

TEST_F(SettingsExportTest, TheEncryptedBackupIsWrittenUnderAHoldThatEnds) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  dialogs->answers.push_back(folder.filePath(QStringLiteral("backup.json")));
  startEncrypted(screen);
  ASSERT_TRUE(snackShows(en().exportSuccess()));
  EXPECT_EQ(written(), QStringList{QStringLiteral("backup.json")});
  // One entry means that exactly one dialog was opened for the export, and it was opened under the
  // exemption.
  ASSERT_EQ(dialogs->exemptWhileOpen.size(), 1u);
  EXPECT_TRUE(dialogs->exemptWhileOpen[0]);
  expectNoHoldLeft();
}

// The master password and the backup password are typed in the monospaced face.
TEST_F(SettingsExportTest, ThePasswordPagesTypeInTheMonospacedFace) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  chooseFormat(screen, QStringLiteral("exportFormatEncrypted"));
  ASSERT_TRUE(untilShown(QStringLiteral("password_input_page")));
  auto* gate = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
  ASSERT_NE(gate, nullptr);
  // QFontInfo tells the font really used, not the one asked for, so a face that failed to load
  // would show up here as another family.
  EXPECT_EQ(QFontInfo(gate->passwordField()->font()).family(), QStringLiteral("JetBrains Mono"));
  typePassword(QString::fromLatin1(kPassword));
  // Both password pages have the same name, so the wait is for the confirm field, which tells the
  // backup page from the master password page.
  ASSERT_TRUE(until([&] {
    auto* page = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
    return page != nullptr && page->confirmField() != nullptr;
  }));
  auto* backup = qobject_cast<PasswordInputPage*>(shown(QStringLiteral("password_input_page")));
  for (QLineEdit* field : {backup->passwordField(), backup->confirmField()}) {
    EXPECT_EQ(QFontInfo(field->font()).family(), QStringLiteral("JetBrains Mono")) << field->objectName().toStdString();
  }
}

TEST_F(SettingsExportTest, ALockWhileTheSaveDialogIsOpenWritesNothingInEitherFormat) {
  // Both formats run in one program: the first pass creates the vault and ends locked, so the
  // second only has to unlock it.
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "encrypted");
    if (!plain) {
      createVault();
    } else {
      enterPassword(QString::fromLatin1(kPassword));
      ASSERT_TRUE(untilState(AuthState::unlocked));
    }
    store(QStringLiteral("mail"), QStringLiteral("Mail"));
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    // The dialog still returns this valid path after the lock, so an empty folder shows that the
    // export gave it up and not that it had nowhere to write.
    dialogs->answers.push_back(folder.filePath(plain ? QStringLiteral("plain.csv") : QStringLiteral("backup.json")));
    dialogs->whileOpen = [] { VaultLockNow::run(); };
    if (plain) {
      startPlain(screen);
    } else {
      startEncrypted(screen);
    }
    ASSERT_TRUE(untilState(AuthState::locked));
    dialogs->whileOpen = nullptr;
    // The record is kept over both passes: one dialog after the encrypted pass, two after the
    // plain one.
    EXPECT_EQ(dialogs->asked.size(), plain ? 2u : 1u);
    EXPECT_TRUE(written().isEmpty());
    EXPECT_FALSE(auth->ignoreLifecycle());
  }
}

TEST_F(SettingsExportTest, DecliningTheSaveDialogWritesNothingAndSaysNothing) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  QFile existing(folder.filePath(QStringLiteral("kept.csv")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  // Known contents, so that the file can be shown to be unchanged and not merely still present.
  existing.write("mine");
  existing.close();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  // Asked to replace the file, the user says no: the dialog answers nothing.
  dialogs->answers.push_back(std::nullopt);
  startPlain(screen);
  until([&] { return !screen->exportRunning(); });
  // The dialog was really reached, so the untouched folder is due to the declined answer and not
  // to an export that stopped earlier.
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(written(), QStringList{QStringLiteral("kept.csv")});
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  EXPECT_EQ(existing.readAll(), QByteArray("mine"));
  // A declined dialog is no failure, so the failure notice must stay away for the whole wait.
  EXPECT_FALSE(snackShows(en().exportFailed()));
  expectNoHoldLeft();
}

// The file rule is the plain export service's: a name taken already gets a counter, and the notice names the file
// that was written, not the one chosen.
TEST_F(SettingsExportTest, ThePlainNoticeNamesTheFileActuallyWritten) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  QFile taken(folder.filePath(QStringLiteral("vault.csv")));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  // Chosen without an ending: "vault" becomes "vault.csv", which is taken, so the export goes to
  // "vault (1).csv".
  dialogs->answers.push_back(folder.filePath(QStringLiteral("vault")));
  startPlain(screen);
  ASSERT_TRUE(snackShows(en().plainExportSavedAs(QStringLiteral("vault (1).csv"))));
  // The space sorts before the full stop, so the numbered name comes first in the list.
  EXPECT_EQ(written(), (QStringList{QStringLiteral("vault (1).csv"), QStringLiteral("vault.csv")}));
  QFile csv(folder.filePath(QStringLiteral("vault (1).csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(csv.readAll().contains("pw-of-mail"));
  expectNoHoldLeft();
}

TEST_F(SettingsExportTest, EachFormatChoiceShowsItsNameAndItsWholeDescription) {
  createVault();
  store(QStringLiteral("a"), QStringLiteral("Alpha"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  pressRow(screen, QStringLiteral("settings_export_vault"));
  ASSERT_TRUE(untilShown(QStringLiteral("exportFormatDialog")));
  settle();
  for (const QString& key : {QStringLiteral("exportFormatEncrypted"), QStringLiteral("exportFormatPlainCsv")}) {
    SCOPED_TRACE(key.toStdString());
    QWidget* choice = shown(key);
    ASSERT_NE(choice, nullptr);
    const QList<QLabel*> labels = choice->findChildren<QLabel*>();
    int texts = 0;
    for (QLabel* label : labels) {
      // Labels without text are left out, so the count below covers just the name and the
      // description.
      if (label->text().isEmpty()) continue;
      ++texts;
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_TRUE(choice->rect().contains(label->geometry())) << "the label reaches out of its choice";
      // heightForWidth gives the height that the wrapped text needs at the label's present width;
      // a lower label would cut off its last lines. For a label that does not wrap it is negative
      // and the check passes.
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines of the text are cut";
    }
    EXPECT_EQ(texts, 2);
  }
}

TEST_F(SettingsExportTest, AVaultOfOnlyTrashedItemsHasNothingToExport) {
  createVault();
  // The only item is a trashed one, so the database is not empty, yet nothing in it counts for an
  // export.
  store(QStringLiteral("old"), QStringLiteral("Old"), true);
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  pressRow(screen, QStringLiteral("settings_export_vault"));
  ASSERT_TRUE(snackShows(en().emptyVaultExportWarning()));
  // The warning comes in place of the choice of format, before any dialog or password.
  EXPECT_EQ(shown(QStringLiteral("exportFormatDialog")), nullptr);
  EXPECT_TRUE(dialogs->asked.empty());
  expectNoHoldLeft();
}

TEST_F(SettingsExportTest, AFailingDialogEndsBothFormatsWithTheFailureAndNoHold) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  // Stays set for both formats, so each one gets as far as its save dialog and fails there.
  dialogs->fail = true;
  startEncrypted(screen);
  ASSERT_TRUE(snackShows(en().exportFailed()));
  expectNoHoldLeft();
  startPlain(screen);
  // The first failure's notice has the same text and may still be showing, so the second dialog
  // and the end of its export are awaited before the notice is looked for.
  ASSERT_TRUE(until([&] { return dialogs->asked.size() == 2 && !screen->exportRunning(); }));
  ASSERT_TRUE(snackShows(en().exportFailed()));
  EXPECT_TRUE(written().isEmpty());
  expectNoHoldLeft();
  expectNoPathsLogged();
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The Import row takes a backup that the Export row wrote, with its password; a wrong one imports nothing. The
// exemption covers the open dialog and the password page and ends with them.
TEST_F(SettingsExportTest, TheImportRowBringsABackupBackWithItsPassword) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  const QString file = folder.filePath(QStringLiteral("backup.json"));
  dialogs->answers.push_back(file);
  startEncrypted(screen);
  ASSERT_TRUE(snackShows(en().exportSuccess()));

  // Each import opens its own dialog and uses up one answer, so the same file is queued again for
  // every attempt.
  dialogs->answers.push_back(file);
  pressRow(screen, QStringLiteral("settings_import_vault"));
  typePassword(QStringLiteral("not the backup password"));
  ASSERT_TRUE(snackShows(en().importFailed()));
  // The row must be free after the refusal, or the press for the second attempt would do nothing
  // useful.
  EXPECT_FALSE(screen->importRunning());
  expectNoHoldLeft();

  dialogs->answers.push_back(file);
  pressRow(screen, QStringLiteral("settings_import_vault"));
  typePassword(QString::fromLatin1(kBackupPassword));
  ASSERT_TRUE(snackShows(en().importSuccess()));
  // The export's save dialog is entry 0, the refused import entry 1 and the successful one entry
  // 2.
  ASSERT_EQ(dialogs->asked.size(), 3u);
  EXPECT_TRUE(dialogs->exemptWhileOpen[1]);
  EXPECT_TRUE(dialogs->exemptWhileOpen[2]);
  // Backups first, then every kind of export the import wizard reads.
  EXPECT_EQ(dialogs->asked[2].extensions, VaultImportChoice::pickerExtensions());
  EXPECT_EQ(dialogs->asked[2].extensions.first(), QStringLiteral("json"));
  EXPECT_TRUE(dialogs->asked[2].extensions.contains(QStringLiteral("csv")));
  expectNoHoldLeft();
  expectNoPathsLogged();
}

// The way back from a lost database file is a backup: at the vault's load error the Import row refuses a wrong
// password and makes nothing in the lost file's place, and the right one brings every item back into a new
// database.
TEST_F(SettingsExportTest, AtTheLoadErrorTheImportRowBringsABackupBackIntoANewDatabase) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  store(QStringLiteral("bank"), QStringLiteral("Bank"));
  const QString file = folder.filePath(QStringLiteral("backup.json"));
  {
    QFile backup(file);
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    // The backup service is asked directly here, since the export row has its own tests. The inner
    // block closes the file before the program quits, so the backup is completely written by then.
    backup.write(await(scope->read(backupServiceProvider).createExportContent(QString::fromLatin1(kBackupPassword)))
                     .toUtf8());
  }
  // The program is ended before its database file is removed, so no open connection keeps using
  // the lost file.
  quit();
  const QString database =
      QDir(AppDataLocation::supportDirectory()).filePath(DatabaseService::kDatabaseFileName);
  ASSERT_TRUE(QFile::remove(database));
  launch();
  ASSERT_FALSE(HasFatalFailure());
  // Only the database file was removed, so the master password still unlocks; the loss shows when
  // the vault is loaded.
  unlockAgain();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(snackShows(en().uiVaultLoadError()));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);

  dialogs->answers.push_back(file);
  pressRow(screen, QStringLiteral("settings_import_vault"));
  typePassword(QStringLiteral("not the backup password"));
  ASSERT_TRUE(snackShows(en().importFailed()));
  EXPECT_FALSE(QFileInfo::exists(database)) << "a database was made in place of the lost file";
  // The loss must still be reported after the refused import. A new empty database would hide it
  // and make the vault look as if it had no items.
  EXPECT_THROW(await(WindowsDatabaseService::_instance().database()), VaultDatabaseLostException);

  dialogs->answers.push_back(file);
  pressRow(screen, QStringLiteral("settings_import_vault"));
  typePassword(QString::fromLatin1(kBackupPassword));
  ASSERT_TRUE(snackShows(en().importSuccess()));
  QStringList ids;
  for (const VaultItem& item : await(WindowsDatabaseService::_instance().getAllVaultItems())) ids << item.id;
  // Sorted because the order in which the items are read back is not what this test is about.
  ids.sort();
  EXPECT_EQ(ids, (QStringList{QStringLiteral("bank"), QStringLiteral("mail")}));
  expectNoHoldLeft();
}

// A FIFO or a link to the zero device, named as a backup: the Import row says the file cannot be read and asks
// no password, the window goes on answering, and the row is free again.
TEST_F(SettingsExportTest, TheImportRowRefusesABackupNameThatIsNoRegularFile) {
  createVault();
  store(QStringLiteral("mail"), QStringLiteral("Mail"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  // Opening a FIFO for reading can block until someone writes to it, and the zero device has no
  // end, so reading either like a normal file could hang the program.
  const QString fifo = folder.filePath(QStringLiteral("x.json"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = folder.filePath(QStringLiteral("zero.json"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  for (const QString& path : {fifo, zero}) {
    SCOPED_TRACE(path.toStdString());
    dialogs->answers.push_back(path);
    pressRow(screen, QStringLiteral("settings_import_vault"));
    ASSERT_TRUE(snackShows(en().settingsCouldNotReadFile()));
    ASSERT_TRUE(until([&] { return !screen->importRunning(); }));
    // The refusal has to come before the password page, because there is no backup that a password
    // could open.
    EXPECT_EQ(shown(QStringLiteral("password_input_page")), nullptr);
    expectNoHoldLeft();
  }
  // The item stored at the start is still the only one, so neither attempt brought anything in.
  EXPECT_EQ(await(WindowsDatabaseService::_instance().getAllVaultItemsWithPayloads()).items.size(), 1);
  expectNoPathsLogged();
}

TEST_F(SettingsExportTest, ClosingTheImportDialogEndsTheImportWithoutAHold) {
  createVault();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  dialogs->answers.push_back(std::nullopt);
  pressRow(screen, QStringLiteral("settings_import_vault"));
  ASSERT_TRUE(until([&] { return !screen->importRunning(); }));
  EXPECT_EQ(dialogs->asked.size(), 1u);
  // A cancelled dialog gives the user no notice, so the log line is what shows that the flow ended
  // for this reason.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                          [](const QString& line) { return line.contains(QStringLiteral("Import: no file selected")); }));
  expectNoHoldLeft();
  // With the import wizard in the program, the row for other apps' exports shows beside it.
  QWidget* fromApp = screen->findChild<QWidget*>(QStringLiteral("settingsImportFromApp"));
  ASSERT_NE(fromApp, nullptr);
  EXPECT_TRUE(fromApp->isVisibleTo(screen));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

QByteArray chromeCsv(int rows) {
  QByteArray csv("name,url,username,password,note\n");
  for (int i = 0; i < rows; ++i) {
    csv += QStringLiteral("site%1.example,https://site%1.example/login,user%1,pw-%1,\n").arg(i).toUtf8();
  }
  return csv;
}

// Takes over the dialogs, the folder and the log checks of the export tests and adds helpers for
// the wizard and the stored items.
class SettingsImportRouteTest : public SettingsExportTest {
 protected:
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = test::writeTestFile(folder, name, bytes);
    EXPECT_FALSE(path.isEmpty());
    return path;
  }
  int storedItems() {
    return int(await(WindowsDatabaseService::_instance().getAllVaultItemsWithPayloads()).items.size());
  }
  ImportScreen* shownWizard() { return qobject_cast<ImportScreen*>(shown(QStringLiteral("import_screen"))); }
  void tapInWizard(ImportScreen* wizard, const QString& name) {
    QWidget* target = shown(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    // The wizard's buttons can lie below the visible part of its scroll area, where a press would
    // miss them.
    if (auto* scroll = wizard->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(target);
    settle();
    tap(target);
  }
};

// A browser's export chosen from the Import row opens the wizard over the settings with the file already read:
// no password is asked, the wizard recognises it, and the review writes its rows into the vault.
TEST_F(SettingsImportRouteTest, AnotherAppsExportGoesToTheWizardAndIsImported) {
  createVault();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  ASSERT_FALSE(screen->showingDesktopLayout());
  const QString path = writeFile(QStringLiteral("Chrome Passwords.csv"), chromeCsv(3));
  dialogs->answers.push_back(path);
  pressRow(screen, QStringLiteral("settings_import_vault"));
  ASSERT_TRUE(until([&] { return shownWizard() != nullptr; }));
  // The wizard is deleted when it is done, so it is held by a QPointer and every wait checks it
  // first.
  QPointer<ImportScreen> wizard = shownWizard();
  EXPECT_EQ(shown(QStringLiteral("password_input_page")), nullptr);
  // The preview step alone is not enough: the wizard must also have finished working before its
  // source and review are read.
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::preview; }));
  ASSERT_NE(wizard->source(), nullptr);
  EXPECT_EQ(wizard->source()->id(), ImportSourceId::googleChrome);
  EXPECT_TRUE(wizard->recognised());
  // The vault is empty, so all three rows count as new and none as a duplicate.
  EXPECT_EQ(wizard->preview()->review.inGroup(ImportReviewGroup::newItem).size(), 3);
  ASSERT_EQ(dialogs->exemptWhileOpen.size(), 1u);
  EXPECT_TRUE(dialogs->exemptWhileOpen[0]);
  // The exemption was the dialog's only.
  EXPECT_FALSE(auth->ignoreLifecycle());

  tapInWizard(wizard, QStringLiteral("importConfirm"));
  ASSERT_TRUE(until([&] { return wizard && wizard->step() == ImportScreen::Step::result; }));
  EXPECT_EQ(wizard->applyResult()->added, 3);
  EXPECT_EQ(storedItems(), 3);
  tapInWizard(wizard, QStringLiteral("importDone"));
  // Waits until the wizard is really deleted, not just hidden; the import row becomes free after
  // that.
  ASSERT_TRUE(until([&] { return wizard.isNull(); }));
  EXPECT_TRUE(until([&] { return !screen->importRunning(); }));
  expectNoHoldLeft();
  expectNoPathsLogged();
}

// A file that cannot be read, or one over the import's limit, is reported and opens nothing: the user's file stays
// as it was, nothing else is left in its folder, and no exemption outlives the flow.
TEST_F(SettingsImportRouteTest, AnExportThatCannotBeReadIsReportedAndLeavesNothing) {
  createVault();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  struct Case {
    const char* name;
    // Makes the file when its case begins, not when the table is built, so each folder listing is
    // taken with only that case's file in it.
    std::function<QString()> make;
    QString notice;
    // Null where no log line is checked.
    const char* logged;
  };
  const std::vector<Case> cases{
      {"fifo",
       [&] {
         const QString path = folder.filePath(QStringLiteral("export.csv"));
         EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         return path;
       },
       en().settingsCouldNotReadFile(), "Import: chosen file not read (ImportNotAFileException)"},
      {"over the limit",
       [&] {
         const QString path = folder.filePath(QStringLiteral("huge.csv"));
         QFile file(path);
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         // Setting the length makes the file one byte longer than the limit without writing its
         // contents.
         EXPECT_TRUE(file.resize(ImportFilePicker::kMaxBytesOnePux + 1));
         return path;
       },
       en().importErrorTooLarge(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = c.make();
    // QDir::System is needed for the FIFO to be listed, as QDir leaves out entries that are
    // neither files, folders nor links without it.
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // Cleared for each case, so the line looked for below was written by this import.
    logged.clear();
    dialogs->answers.push_back(path);
    pressRow(screen, QStringLiteral("settings_import_vault"));
    ASSERT_TRUE(snackShows(c.notice));
    ASSERT_TRUE(until([&] { return !screen->importRunning(); }));
    EXPECT_EQ(shownWizard(), nullptr);
    EXPECT_EQ(shown(QStringLiteral("password_input_page")), nullptr);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    if (c.logged) {
      EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                              [&](const QString& line) { return line.contains(QString::fromLatin1(c.logged)); }));
    }
    expectNoHoldLeft();
    expectNoPathsLogged();
    // Removed so that the next case starts from an empty folder.
    QFile::remove(path);
  }
}

// An open dialog that fails ends the import quietly; its error is logged by type, and no exemption is left.
TEST_F(SettingsImportRouteTest, AFailingOpenDialogEndsTheImportWithoutAHold) {
  createVault();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  dialogs->fail = true;
  pressRow(screen, QStringLiteral("settings_import_vault"));
  // No import is running before the press takes effect either, so the wait also asks for a
  // recorded dialog.
  ASSERT_TRUE(until([&] { return !dialogs->asked.empty() && !screen->importRunning(); }));
  EXPECT_TRUE(dialogs->exemptWhileOpen.at(0));
  // Only the exception's type is expected in the log; its text holds a path, which the last check
  // rules out.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString& line) {
    return line.contains(QStringLiteral("Import: picker exception on cancel/error (runtime_error)"));
  }));
  EXPECT_EQ(shownWizard(), nullptr);
  EXPECT_EQ(shown(QStringLiteral("password_input_page")), nullptr);
  expectNoHoldLeft();
  expectNoPathsLogged();
}

// A lock while the open dialog shows: the chosen export is neither read into a wizard nor written.
TEST_F(SettingsImportRouteTest, ALockWhileTheOpenDialogShowsImportsNothing) {
  createVault();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  dialogs->answers.push_back(writeFile(QStringLiteral("Chrome Passwords.csv"), chromeCsv(2)));
  // The lock comes while the dialog is open, and the path is still returned after it, so the
  // import has to drop a valid choice.
  dialogs->whileOpen = [] { VaultLockNow::run(); };
  pressRow(screen, QStringLiteral("settings_import_vault"));
  ASSERT_TRUE(untilState(AuthState::locked));
  dialogs->whileOpen = nullptr;
  // Gives the rest of the import time to run, so a wizard opened late would be seen by the check
  // below.
  settle();
  EXPECT_EQ(shownWizard(), nullptr);
  EXPECT_EQ(dialogs->asked.size(), 1u);
  EXPECT_FALSE(auth->ignoreLifecycle());
  // The stored items are counted after unlocking again, which also shows that the dropped choice
  // is not taken up once the vault is open.
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  EXPECT_EQ(storedItems(), 0);
  EXPECT_EQ(shownWizard(), nullptr);
}

}  // namespace
}  // namespace kv
