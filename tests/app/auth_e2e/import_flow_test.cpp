// The import wizard in the assembled program at a desktop width: opened from the vault list's first-run offer,
// a browser export picked through the file dialog (the test answers it), reviewed with real clicks and written
// into the real database; the choices, a vault that changed meanwhile, a lock in the middle and a FIFO.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/features/import/import_screen.h"
#include "app/features/vault/vault_first_run_offers.h"
#include "app/services/database_service.h"
#include "app/state/vault_filter_state.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/ui/tab_order.h"
#include "tests/support/pointer.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

namespace kv {
namespace {

using test::await;

QByteArray chromeCsv(int rows, const std::function<QString(int)>& passwordOf) {
  QByteArray csv("name,url,username,password,note\n");
  for (int i = 0; i < rows; ++i) {
    csv += QStringLiteral("site%1.example,https://site%1.example/login,user%1,%2,\n")
               .arg(i)
               .arg(passwordOf(i))
               .toUtf8();
  }
  return csv;
}

class ImportFlowTest : public test::AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    beforeStart = [this](ScopedRootScope& root) { root.override<FileDialogs>(fileDialogsProvider, dialogs); };
  }

  // A new vault at 1280 px, up to the offer that the list makes on its next load.
  void untilOffer() {
    createVault();
    ASSERT_FALSE(HasFatalFailure());
    slot->resize(1280, 800);
    settle();
    if (untilShown(QStringLiteral("help_sheet_all_topics"))) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      ASSERT_TRUE(untilGone(QStringLiteral("help_sheet_all_topics")));
    }
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(untilShown(QStringLiteral("import_suggestion_primary")));
  }
  // The offer accepted.
  void openFromOffer() {
    untilOffer();
    ASSERT_FALSE(HasFatalFailure());
    tap(shown(QStringLiteral("import_suggestion_primary")));
    ASSERT_TRUE(untilShown(QStringLiteral("import_screen")));
    wizard = qobject_cast<ImportScreen*>(shown(QStringLiteral("import_screen")));
    ASSERT_NE(wizard, nullptr);
    EXPECT_GE(wizard->width(), 1000) << "the wizard covers the desktop shell";
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // The file dialog answers the path; the Chrome instructions' pick button is pressed.
  void pickForChrome(const QString& path) {
    if (wizard->step() == ImportScreen::Step::source) tapNamed("importSource-googleChrome");
    ASSERT_EQ(wizard->step(), ImportScreen::Step::instructions);
    dialogs->answer(path);
    tapNamed("importChooseFile");
  }

  void tapNamed(const char* name) {
    QWidget* target = shown(QString::fromLatin1(name));
    ASSERT_NE(target, nullptr) << name;
    if (auto* scroll = qobject_cast<QScrollArea*>(wizard->findChild<QScrollArea*>())) scroll->ensureWidgetVisible(target);
    settle();
    tap(target);
  }

  bool untilPreview() {
    return untilLong([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::preview; });
  }
  // For the ten thousand rows of a sanitized build.
  static bool untilLong(const std::function<bool()>& done) {
    QDeadlineTimer deadline(900'000);
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settle();
    return done();
  }
  // A first import of the whole file from the offer, then a second wizard for Chrome.
  void importOnceThenReopen(const QByteArray& csv) {
    openFromOffer();
    ASSERT_FALSE(HasFatalFailure());
    pickForChrome(writeFile("first.csv", csv));
    ASSERT_TRUE(untilPreview());
    tapNamed("importConfirm");
    ASSERT_TRUE(untilLong([&] { return wizard && wizard->step() == ImportScreen::Step::result; }));
    tapNamed("importDone");
    openAgain("googleChrome");
  }
  // A second wizard through the program's launcher, for the source given.
  void openAgain(const char* source) {
    ASSERT_TRUE(untilGone(QStringLiteral("import_screen")));
    rootScope().read(importWizardLauncherProvider).open(app->homePage(), QString::fromLatin1(source));
    ASSERT_TRUE(untilShown(QStringLiteral("import_screen")));
    wizard = qobject_cast<ImportScreen*>(shown(QStringLiteral("import_screen")));
    ASSERT_NE(wizard, nullptr);
  }

  // Opens the menu of a row's action chip and clicks the entry, as a mouse does.
  void pickMenuEntry(const QString& chipName, const QString& entryName) {
    auto* chip = qobject_cast<QToolButton*>(shown(chipName));
    ASSERT_NE(chip, nullptr) << chipName.toStdString();
    QMenu* menu = chip->menu();
    ASSERT_NE(menu, nullptr);
    QTimer::singleShot(100, menu, [menu, entryName] {
      for (QAction* action : menu->actions()) {
        if (action->objectName() == entryName) {
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          return;
        }
      }
      menu->close();
    });
    tap(chip);
    settle();
  }

  VaultItemsWithPayloads vault() { return await(WindowsDatabaseService::_instance().getAllVaultItemsWithPayloads()); }

  std::shared_ptr<PreparedFileDialogs> dialogs = std::make_shared<PreparedFileDialogs>();
  QTemporaryDir files;
  QPointer<ImportScreen> wizard;
};

TEST_F(ImportFlowTest, TenThousandRowsGoIntoAnEmptyVaultAndThenAFullOne) {
  openFromOffer();
  ASSERT_FALSE(HasFatalFailure());
  const QString path = writeFile("Chrome Passwords.csv", chromeCsv(10'000, [](int i) { return QStringLiteral("pw-%1").arg(i); }));
  pickForChrome(path);
  ASSERT_TRUE(untilPreview());
  ASSERT_TRUE(wizard->preview().has_value());
  EXPECT_EQ(wizard->preview()->review.inGroup(ImportReviewGroup::newItem).size(), 10'000);
  tapNamed("importConfirm");
  ASSERT_TRUE(untilLong([&] { return wizard && wizard->step() == ImportScreen::Step::result; }));
  EXPECT_EQ(wizard->applyResult()->added, 10'000);
  const VaultItemsWithPayloads first = vault();
  ASSERT_EQ(first.items.size(), 10'000);
  EXPECT_EQ(jsonString(first.payloads.value(first.items[0].id), "password").value_or("").startsWith("pw-"), true);

  // The same export with two passwords changed, against the full vault: only those differ.
  tapNamed("importDone");
  openAgain("googleChrome");
  ASSERT_FALSE(HasFatalFailure());
  const QString second = writeFile("second.csv", chromeCsv(10'000, [](int i) {
    return i < 2 ? QStringLiteral("changed-%1").arg(i) : QStringLiteral("pw-%1").arg(i);
  }));
  pickForChrome(second);
  ASSERT_TRUE(untilPreview());
  EXPECT_EQ(wizard->preview()->review.inGroup(ImportReviewGroup::alreadyInVault).size(), 9'998);
  EXPECT_EQ(wizard->preview()->review.inGroup(ImportReviewGroup::changedPassword).size(), 2);
}

TEST_F(ImportFlowTest, ReplaceAndSkipChoicesAreHonoured) {
  importOnceThenReopen(chromeCsv(3, [](int i) { return QStringLiteral("old-%1").arg(i); }));
  ASSERT_FALSE(HasFatalFailure());
  // Row 0 is replaced, row 1 stays skipped, row 2 is added as a separate item.
  pickForChrome(writeFile("b.csv", chromeCsv(3, [](int i) { return QStringLiteral("new-%1").arg(i); })));
  ASSERT_TRUE(untilPreview());
  tapNamed("importGroup-changedPassword");
  ASSERT_EQ(wizard->step(), ImportScreen::Step::group);
  // A reader hears which row each box picks.
  for (int i = 0; i < 3; ++i) {
    QWidget* box = shown(QStringLiteral("importRowCheck-%1").arg(i));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
              QStringLiteral("site%1.example").arg(i));
  }
  tapNamed("importRowCheck-0");
  const QString target0 = wizard->preview()->review.rows[0].replaceTargets().at(0).id;
  pickMenuEntry("importRowAction-0", QStringLiteral("importRowReplace-0-") + target0);
  tapNamed("importRowCheck-2");
  ASSERT_EQ((*wizard->selection())[0].action, ImportRowAction::replace);
  ASSERT_EQ((*wizard->selection())[1].action, ImportRowAction::skip);
  ASSERT_EQ((*wizard->selection())[2].action, ImportRowAction::add);
  tapNamed("importConfirm");
  ASSERT_TRUE(untilLong([&] { return wizard && wizard->step() == ImportScreen::Step::result; }));
  EXPECT_EQ(wizard->applyResult()->replaced, 1);
  EXPECT_EQ(wizard->applyResult()->addedSeparately, 1);
  EXPECT_EQ(wizard->applyResult()->skipped, 1);

  QMap<QString, QStringList> passwordsByUser;
  const VaultItemsWithPayloads all = vault();
  for (const VaultItem& item : all.items) {
    const Json& p = all.payloads.value(item.id);
    passwordsByUser[jsonString(p, "username").value_or("")].append(jsonString(p, "password").value_or(""));
  }
  EXPECT_EQ(passwordsByUser.value("user0"), QStringList{"new-0"});
  EXPECT_EQ(passwordsByUser.value("user1"), QStringList{"old-1"});
  QStringList two = passwordsByUser.value("user2");
  two.sort();
  EXPECT_EQ(two, (QStringList{"new-2", "old-2"}));
}

TEST_F(ImportFlowTest, ATargetEditedBeforeTheWriteGetsAFreshPreviewAndNothingIsWritten) {
  importOnceThenReopen(chromeCsv(1, [](int) { return QStringLiteral("old"); }));
  ASSERT_FALSE(HasFatalFailure());
  pickForChrome(writeFile("b.csv", chromeCsv(1, [](int) { return QStringLiteral("new"); })));
  ASSERT_TRUE(untilPreview());
  tapNamed("importGroup-changedPassword");
  tapNamed("importRowCheck-0");
  const ImportReviewTarget target = wizard->preview()->review.rows[0].replaceTargets().at(0);
  pickMenuEntry("importRowAction-0", QStringLiteral("importRowReplace-0-") + target.id);
  ASSERT_EQ((*wizard->selection())[0].action, ImportRowAction::replace);

  // Another writer edits the item meanwhile.
  DatabaseService& db = WindowsDatabaseService::_instance();
  VaultItem stored = *await(db.getVaultItem(target.id));
  Json payload = vault().payloads.value(target.id);
  payload["password"] = "edited";
  VaultItem edited = stored;
  edited.encryptedPayload = await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload))));
  ASSERT_TRUE(await(db.writeVaultItemIfUnchanged(edited, stored.encryptedPayload)));

  tapNamed("importConfirm");
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy(); }));
  EXPECT_EQ(wizard->step(), ImportScreen::Step::preview);
  ASSERT_TRUE(wizard->error().has_value());
  EXPECT_EQ(wizard->error()->message, en().importReviewVaultChanged());
  EXPECT_EQ((*wizard->selection())[0].action, ImportRowAction::skip) << "a fresh preview starts from the defaults";
  EXPECT_EQ(jsonString(vault().payloads.value(target.id), "password"), "edited");
}

// The key going while the vault is read for the preview, or for the write: nothing is kept or written, and the
// wizard says the vault is locked.
TEST_F(ImportFlowTest, ALockDuringThePreviewOrTheWriteShowsTheLockedErrorAndKeepsNothing) {
  openFromOffer();
  ASSERT_FALSE(HasFatalFailure());
  const QString path = writeFile("a.csv", chromeCsv(200, [](int i) { return QStringLiteral("pw-%1").arg(i); }));
  {
    auto connection = await(WindowsDatabaseService::_instance().database());
    QSemaphore open;
    QCoro::Task<> held = connection->transaction([&open](sql::Executor&) { open.acquire(); });
    pickForChrome(path);
    // Parsing runs; the preview then waits on the held database.
    QTest::qWait(1500);
    CryptoService::lock();
    open.release();
    await(std::move(held));
  }
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy(); }));
  ASSERT_TRUE(wizard->error().has_value());
  EXPECT_EQ(wizard->error()->message, en().importErrorLocked());
  EXPECT_FALSE(wizard->preview().has_value());
  EXPECT_EQ(wizard->step(), ImportScreen::Step::instructions);
}

// A lock while the file is being parsed, and the key back before the preview arrives: the preview was
// computed for a vault that has been locked since, so it is dropped.
TEST_F(ImportFlowTest, APreviewStartedBeforeALockIsDroppedEvenWhenTheVaultIsOpenAgain) {
  openFromOffer();
  ASSERT_FALSE(HasFatalFailure());
  const QString path = writeFile("a.csv", chromeCsv(20, [](int i) { return QStringLiteral("pw-%1").arg(i); }));
  const SecureBytes key(CryptoService::_requireDek().span());
  // Every worker busy; one is let go for the file's read and then held again, so the parse that follows waits
  // in the queue until the key is back.
  QThreadPool* pool = QThreadPool::globalInstance();
  QSemaphore started;
  QSemaphore release;
  const int workers = pool->maxThreadCount();
  // A failed assertion still lets every worker go.
  const std::unique_ptr<QSemaphore, void (*)(QSemaphore*)> letGo(&release, [](QSemaphore* s) {
    s->release(1000);
    QThreadPool::globalInstance()->waitForDone();
  });
  const std::unique_ptr<QWidget, void (*)(QWidget*)> drawAgain(slot.get(), [](QWidget* w) {
    w->setUpdatesEnabled(true);
  });
  const auto hold = [&] {
    pool->start([&started, &release] {
      started.release();
      release.acquire();
    });
  };
  // The raster painter fills on the same workers: nothing is drawn while they are held.
  slot->setUpdatesEnabled(false);
  for (int i = 0; i < workers; ++i) hold();
  ASSERT_TRUE(until([&] { return started.available() == workers; }));
  pickForChrome(path);
  hold();
  release.release();
  ASSERT_TRUE(until([&] { return started.available() == workers + 1; }));
  settle();
  ASSERT_TRUE(wizard->busy());
  CryptoService::lock();
  CryptoService::_setDek(key.span());
  release.release(workers);
  slot->setUpdatesEnabled(true);
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy(); }));
  EXPECT_FALSE(wizard->preview().has_value());
  EXPECT_EQ(wizard->step(), ImportScreen::Step::instructions);
  ASSERT_TRUE(wizard->error().has_value());
  EXPECT_EQ(wizard->error()->message, en().importErrorLocked());
}

TEST_F(ImportFlowTest, ALockDuringTheWriteWritesNothing) {
  openFromOffer();
  ASSERT_FALSE(HasFatalFailure());
  pickForChrome(writeFile("a.csv", chromeCsv(50, [](int i) { return QStringLiteral("pw-%1").arg(i); })));
  ASSERT_TRUE(untilPreview());
  {
    auto connection = await(WindowsDatabaseService::_instance().database());
    QSemaphore open;
    QCoro::Task<> held = connection->transaction([&open](sql::Executor&) { open.acquire(); });
    tapNamed("importConfirm");
    QTest::qWait(500);
    CryptoService::lock();
    open.release();
    await(std::move(held));
  }
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy(); }));
  EXPECT_EQ(wizard->step(), ImportScreen::Step::preview);
  ASSERT_TRUE(wizard->error().has_value());
  EXPECT_EQ(wizard->error()->message, en().importErrorLocked());
  EXPECT_FALSE(wizard->applyResult().has_value());
}

TEST_F(ImportFlowTest, AFifoIsRefusedAndTheWizardStaysUsable) {
  openFromOffer();
  ASSERT_FALSE(HasFatalFailure());
  const QString fifo = files.filePath("export.csv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  pickForChrome(fifo);
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy(); }));
  ASSERT_TRUE(wizard->error().has_value());
  EXPECT_EQ(wizard->error()->message, en().importErrorRead());
  EXPECT_EQ(wizard->step(), ImportScreen::Step::instructions);
  pickForChrome(writeFile("a.csv", chromeCsv(1, [](int) { return QStringLiteral("pw"); })));
  EXPECT_TRUE(untilPreview());
}

// Every column's drop-down on "Match the columns" and the choice it shows.
std::vector<std::string> columnMapping(QWidget* wizard) {
  std::vector<std::string> shown;
  for (auto* box : wizard->findChildren<QComboBox*>()) {
    if (box->objectName().startsWith(QStringLiteral("importMapField-"))) {
      shown.push_back((box->objectName() + u'=' + box->currentText()).toStdString());
    }
  }
  return shown;
}

QScrollArea* scrollAreaAround(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(p)) return scroll;
  }
  return nullptr;
}

TEST_F(ImportFlowTest, TheWheelOverAColumnsDropDownScrollsThePageAndLeavesEveryMappingAsItWas) {
  openFromOffer();
  ASSERT_FALSE(HasFatalFailure());
  tapNamed("importSource-genericCsv");
  ASSERT_EQ(wizard->step(), ImportScreen::Step::instructions);
  dialogs->answer(writeFile("other.csv", "title,url,username,password,notes,folder\n"
                                         "Mail,https://mail.example,ann@mail.example,Tide-Lamp-31,first,Home\n"
                                         "Bank,https://bank.example,ann,Quill-Field-77,second,Money\n"));
  tapNamed("importChooseFile");
  ASSERT_TRUE(untilLong([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::mapping; }));
  const std::vector<std::string> before = columnMapping(wizard);
  ASSERT_EQ(before.size(), 6u);
  for (int column = 0; column < int(before.size()); ++column) {
    SCOPED_TRACE(column);
    // Found by its column: the name also carries the field it is mapped to.
    QComboBox* box = nullptr;
    for (auto* b : wizard->findChildren<QComboBox*>()) {
      if (b->objectName().startsWith(QStringLiteral("importMapField-%1-").arg(column))) box = b;
    }
    ASSERT_NE(box, nullptr);
    QPointer<QScrollArea> page = scrollAreaAround(box);
    ASSERT_NE(page, nullptr);
    page->ensureWidgetVisible(box);
    settle();
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "the page is taller than the window";
    const int from = page->verticalScrollBar()->value();
    // Down the page while it can go further, up from its end.
    const int notches = from < page->verticalScrollBar()->maximum() ? 2 : -2;
    test::wheelAt(box, box->rect().center(), notches);
    settle();
    EXPECT_EQ(columnMapping(wizard), before);
    ASSERT_FALSE(page.isNull()) << "the page was built anew: a mapping changed";
    EXPECT_NE(page->verticalScrollBar()->value(), from) << "the page scrolls under the pointer";
    page->verticalScrollBar()->setValue(from);
    settle();
  }
  EXPECT_EQ(columnMapping(wizard), before);
}

TEST_F(ImportFlowTest, TheResultsOkByEnterLeavesTheKeyboardOnTheFirstControlOfTheVault) {
  untilOffer();
  ASSERT_FALSE(HasFatalFailure());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(untilGone(QStringLiteral("import_suggestion_primary")));
  // Opened as the offer's sheet does, which takes the control that held the keyboard with it as it goes.
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  rootScope().read(importWizardLauncherProvider).open(app->homePage(), QStringLiteral("googleChrome"));
  ASSERT_TRUE(untilShown(QStringLiteral("import_screen")));
  wizard = qobject_cast<ImportScreen*>(shown(QStringLiteral("import_screen")));
  ASSERT_NE(wizard, nullptr);
  pickForChrome(writeFile("two.csv", chromeCsv(2, [](int i) { return QStringLiteral("pw-%1").arg(i); })));
  ASSERT_TRUE(untilPreview());
  tapNamed("importConfirm");
  ASSERT_TRUE(untilLong([&] { return wizard && wizard->step() == ImportScreen::Step::result; }));
  QWidget* done = shown(QStringLiteral("importDone"));
  ASSERT_NE(done, nullptr);
  done->setFocus(Qt::TabFocusReason);
  QTest::keyClick(done, Qt::Key_Return);
  ASSERT_TRUE(untilGone(QStringLiteral("import_screen")));
  settle();
  // The offer that opened the wizard is gone: the keyboard goes on where the vault's body begins, on a control that
  // Tab stops at and a reader names, not on the shell's frame or the sidebar's corner.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  const std::string where = focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString();
  EXPECT_TRUE(focus->isVisible() && ui::isTabStop(focus)) << where;
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name).trimmed().isEmpty()) << where;
  EXPECT_NE(focus->objectName(), QStringLiteral("desk_sidebar_toggle")) << where;
}

}  // namespace
}  // namespace kv
