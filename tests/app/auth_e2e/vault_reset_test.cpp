// The vault reset: the ordered wipe on real files in a folder of the test's own, the confirmation dialog by
// real key input, and the reset through the program's start-up and app root.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/state/lock_settings.h"
#include "app/state/preferences_store_provider.h"
#include "app/features/auth/vault_reset_flow.h"
#include "app/services/app_data_location.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/state/secure_storage_service.h"
#include "app/services/serial_queue.h"
#include "app/services/vault_reset_service.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace kv {
namespace {

using test::await;
using test::failureOf;
using test::FakeHostChannel;

// Makes the missing parent folders first, so a test can name a nested path outright. The ASSERT
// inside needs a void function, and on failure it leaves just this helper; the calling test goes
// on.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

bool exists(const QString& path) { return QFileInfo::exists(path); }

// Turns a captured failure into text a test can compare: the step's name for a
// VaultResetException, a fixed phrase for other exceptions, and an empty string when there was no
// failure. A reset that wrongly succeeds therefore fails the comparison too.
QString failedStep(const std::exception_ptr& error) {
  try {
    // Rethrowing a null exception_ptr is undefined behaviour, hence the check.
    if (error) std::rethrow_exception(error);
  } catch (const VaultResetException& e) {
    return e.step();
  } catch (...) {
    return QStringLiteral("another failure");
  }
  return QString();
}

// The service on a data folder, a second (legacy) vault folder and a preferences file of the test's own.
class VaultResetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    data = root.filePath(QStringLiteral("Kestravin"));
    legacy = root.filePath(QStringLiteral("legacy"));
    QDir().mkpath(data);
    QDir().mkpath(legacy);
    prefs = std::make_unique<PreferencesStore>(data);
    // The timers a service gets from this provider run on the test clock, so the wait for the
    // cloud sign-out ends by clock->advance and not by real time.
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    // The sink holds this fixture's address, so TearDown has to take it out before the fixture
    // goes.
    log::setSink([this](const QString& line) { lines << line; });
  }
  void TearDown() override {
    log::setSink({});
    // The sign-out hook is shared by the whole process; a function left in it would run in the
    // next test's reset.
    VaultResetService::desktopCloudSignOut() = {};
  }

  // Records each step in order; the wipe fails while `failWipe` is set.
  VaultResetService service() {
    // The callbacks look at the fixture's members when they are called, not when the service is
    // built, and they capture this, so a service must not outlive its test.
    VaultResetService::Collaborators c;
    c.prefs = [this] { return prefs.get(); };
    c.vaultDirectories = [this] { return QStringList{data, legacy}; };
    c.leftoverDirectories = [this] { return leftovers; };
    c.resetTransfers = [this]() -> QCoro::Task<> {
      steps << QStringLiteral("transfers");
      // Reads the marker while the first step runs, which shows that it was stored before the
      // steps began. An absent key counts as not marked.
      markedDuring << prefs->getBool(VaultResetService::kPendingKey).value_or(false);
      co_return;
    };
    c.wipeSecureStorage = [this]() -> QCoro::Task<> {
      steps << QStringLiteral("wipe");
      // The step is recorded before the throw, so a failed wipe still appears in the order of
      // steps. As the lambda is a coroutine, the exception comes out where the task is awaited.
      if (failWipe) throw std::runtime_error("key store locked");
      co_return;
    };
    return VaultResetService(std::move(c));
  }

  // Declared first and so destroyed last: the preferences store is gone before its folder is
  // removed.
  QTemporaryDir root;
  QString data, legacy;
  QStringList leftovers;
  std::unique_ptr<PreferencesStore> prefs;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  // Must stay below the clock, because its initialiser dereferences it and members are initialised
  // in the order of declaration.
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  QStringList lines, steps;
  QList<bool> markedDuring;
  bool failWipe = false;
};

TEST_F(VaultResetServiceTest, AResetDeletesEveryVaultFileAndKeepsTheAppearanceAndWindowSettings) {
  // The database, its two sidecar files, a set-aside unreadable copy, and a database in the second
  // vault folder: the names a wipe has to match.
  const QStringList vaultFiles{data + QStringLiteral("/kestravin.db"), data + QStringLiteral("/kestravin.db-wal"),
                               data + QStringLiteral("/kestravin.db-shm"),
                               data + QStringLiteral("/kestravin.db.unreadable-1700000000000"),
                               legacy + QStringLiteral("/kestravin.db")};
  // Near misses that must survive: a longer extension, the database name as a mere ending, a
  // different extension, and a file inside a folder whose own name starts like a sidecar's. The
  // last one fails the test if matching folders are deleted along with files.
  const QStringList otherFiles{data + QStringLiteral("/kestravin.dbx"), data + QStringLiteral("/other-kestravin.db"),
                               data + QStringLiteral("/kestravin.key"), data + QStringLiteral("/kestravin.db-dir/kept")};
  leftovers = {root.filePath(QStringLiteral("Kestravin.import-staging")),
               root.filePath(QStringLiteral("Kestravin.pre-import-1700000000000"))};
  for (const QString& f : vaultFiles + otherFiles) touch(f);
  // A file two levels down, so the leftover folder goes only if it is removed with its whole
  // contents.
  touch(leftovers[0] + QStringLiteral("/nested/kestravin.db"));
  touch(leftovers[1] + QStringLiteral("/kestravin.db"));
  prefs->setString(QStringLiteral("app_theme"), QStringLiteral("dark"));
  prefs->setBool(QStringLiteral("windows_close_to_tray"), true);
  // Stored as true and expected back as false: this key outlives the reset, but its value does
  // not.
  prefs->setBool(QStringLiteral("first_run"), true);
  prefs->setInt(QStringLiteral("auto_lock_minutes"), 10);
  prefs->setBool(QStringLiteral("desktop_hw_unlock_enabled"), true);

  VaultResetService reset = service();
  await(reset.reset());

  EXPECT_EQ(steps, (QStringList{QStringLiteral("transfers"), QStringLiteral("wipe")}));
  // One entry, and true: the transfer step ran once, with the marker already in place.
  EXPECT_EQ(markedDuring, QList<bool>{true});
  for (const QString& f : vaultFiles) EXPECT_FALSE(exists(f)) << f.toStdString();
  for (const QString& f : otherFiles) EXPECT_TRUE(exists(f)) << f.toStdString();
  for (const QString& d : leftovers) EXPECT_FALSE(exists(d)) << d.toStdString();
  // A second store on the same folder shows what reached the disk, not what the first one holds in
  // memory.
  PreferencesStore reread(data);
  // Comparing the whole list also proves that the lock time, the hardware unlock setting and the
  // pending marker are gone.
  EXPECT_EQ(reread.keys(), (QStringList{QStringLiteral("app_theme"), QStringLiteral("windows_close_to_tray"),
                                        QStringLiteral("first_run")}));
  EXPECT_EQ(reread.getString(QStringLiteral("app_theme")), QStringLiteral("dark"));
  EXPECT_EQ(reread.getBool(QStringLiteral("windows_close_to_tray")), true);
  // The getter returns an optional, and an empty one does not equal false, so this passes only if
  // the key is present and holds false.
  EXPECT_EQ(reread.getBool(QStringLiteral("first_run")), false);
  EXPECT_TRUE(lines.filter(QStringLiteral("failed")).isEmpty());
}

TEST_F(VaultResetServiceTest, AFailingStepIsLoggedTheRestStillRunAndTheNextStartFinishes) {
  touch(data + QStringLiteral("/kestravin.db"));
  prefs->setInt(QStringLiteral("auto_lock_minutes"), 10);
  // Nothing pending: a start-up changes nothing.
  await(service().resumeIfPending());
  // Without the marker a resume calls neither step, and the database stays.
  EXPECT_TRUE(steps.isEmpty());
  EXPECT_TRUE(exists(data + QStringLiteral("/kestravin.db")));

  failWipe = true;
  VaultResetService reset = service();
  // The reset reports the failed step by name once the remaining steps have run; the checks below
  // show that the files and the preferences were still cleared.
  EXPECT_EQ(failedStep(failureOf(reset.reset())), QStringLiteral("wipe"));
  // The log line carries the exception's type but not its message.
  EXPECT_TRUE(lines.contains(QStringLiteral("VaultResetService: step wipe failed (runtime_error)")));
  EXPECT_FALSE(exists(data + QStringLiteral("/kestravin.db")));
  EXPECT_FALSE(prefs->containsKey(QStringLiteral("auto_lock_minutes")));
  // The marker outlives a failed reset, and that is what makes the next start try again.
  EXPECT_EQ(prefs->getBool(VaultResetService::kPendingKey), true);

  // The next start runs the whole reset again.
  failWipe = false;
  // Emptied so that the comparison below sees the resumed run's steps alone.
  steps.clear();
  // The temporary service lives until the end of this statement, and await returns when the task
  // is done, so the coroutine does not outlast its object.
  await(service().resumeIfPending());
  EXPECT_TRUE(lines.contains(QStringLiteral("VaultResetService: finishing an interrupted vault reset")));
  EXPECT_EQ(steps, (QStringList{QStringLiteral("transfers"), QStringLiteral("wipe")}));
  EXPECT_FALSE(prefs->containsKey(VaultResetService::kPendingKey));

  // A resume whose reset fails again is logged and start-up goes on.
  prefs->setBool(VaultResetService::kPendingKey, true);
  failWipe = true;
  // Unlike reset(), a resume keeps the failure to itself: it logs it and returns normally, and the
  // marker stays for another try.
  await(service().resumeIfPending());
  EXPECT_TRUE(lines.contains(QStringLiteral("VaultResetService: resume failed (VaultResetException)")));
  EXPECT_EQ(prefs->getBool(VaultResetService::kPendingKey), true);
}

TEST_F(VaultResetServiceTest, AMarkerThatCannotBeStoredDeletesNothing) {
  touch(data + QStringLiteral("/kestravin.db"));
  // A preferences file that cannot be read is never replaced: every write is refused.
  const QString blocked = root.filePath(QStringLiteral("blocked"));
  // A folder under the preferences file's own name: it exists but cannot be opened and read as a
  // file.
  QDir().mkpath(blocked + QStringLiteral("/") + QString::fromLatin1(PreferencesStore::kFileName));
  prefs = std::make_unique<PreferencesStore>(blocked);
  EXPECT_EQ(failedStep(failureOf(service().reset())), VaultResetService::kMarkerStep);
  // Storing the marker comes before everything else. If deletion began without it, an interruption
  // would leave a half-wiped vault that the next start could not recognise.
  EXPECT_TRUE(steps.isEmpty());
  EXPECT_TRUE(exists(data + QStringLiteral("/kestravin.db")));
}

TEST_F(VaultResetServiceTest, TheCloudSignOutIsWaitedForAtMostFiveSecondsAndNeverStopsTheReset) {
  touch(data + QStringLiteral("/kestravin.db"));
  auto never = std::make_shared<Completion>();
  // A sign-out that stays pending until the test completes it, so only the time limit can let the
  // reset go on.
  VaultResetService::desktopCloudSignOut() = [never]() -> QCoro::Task<> { co_await *never; };
  VaultResetService reset = service();
  bool done = false;
  // The pointers are passed as parameters because those are copied into the coroutine's frame;
  // captures would die with this temporary lambda. The task starts at once and keeps running after
  // its Task object is dropped.
  [](VaultResetService* r, bool* finished) -> QCoro::Task<> {
    co_await r->reset();
    *finished = true;
  }(&reset, &done);
  test::drain();
  // The sign-out comes before the first step, so nothing has been wiped while it is still waited
  // for.
  EXPECT_TRUE(steps.isEmpty());
  // One millisecond short of the limit: 4,999 ms must change nothing, and the 1 ms added below
  // makes 5,000 and ends the wait.
  clock->advance(4'999);
  test::drain();
  EXPECT_TRUE(steps.isEmpty());
  clock->advance(1);
  // The file step runs on a worker thread.
  QDeadlineTimer deadline(60'000);
  while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  ASSERT_TRUE(done);
  EXPECT_TRUE(lines.contains(QStringLiteral("VaultResetService: cloud sign-out before the wipe failed (TimeoutException)")));
  EXPECT_FALSE(exists(data + QStringLiteral("/kestravin.db")));
  // Lets the abandoned sign-out finish while its lambda is still in the hook; the assignment below
  // replaces it.
  never->complete();
  test::drain();

  // A sign-out that fails is named by its type and the reset goes on.
  VaultResetService::desktopCloudSignOut() = []() -> QCoro::Task<> {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine, so the
    // exception travels in the task instead of leaving the call itself.
    throw std::logic_error("signed out elsewhere");
    co_return;
  };
  steps.clear();
  await(service().reset());
  EXPECT_TRUE(lines.contains(QStringLiteral("VaultResetService: cloud sign-out before the wipe failed (logic_error)")));
  EXPECT_EQ(steps.size(), 2);
}

// A packaged installation's staging and set-aside folders are the reset's leftovers; nothing else beside it.
TEST_F(VaultResetServiceTest, APackagedInstallationsImportFoldersAreLeftovers) {
  QTemporaryDir local, roaming;
  const QString family = QStringLiteral("Kestravin_0123456789abc");
  AppDataLocation::overrideForTesting(AppDataLocation::TestEnvironment{{true, family}, local.path(), roaming.path()});
  const QString folder = AppDataLocation::supportDirectory();
  const QString parent = QFileInfo(folder).path();
  // Two names that fit and two that fit halfway: the right beginning with another ending, and the
  // right ending with another beginning.
  for (const char* name : {"Kestravin.import-staging", "Kestravin.pre-import-1700000000000", "Kestravin.other",
                           "Other.pre-import-1"}) {
    QDir().mkpath(parent + u'/' + QString::fromLatin1(name));
  }
  QStringList found = VaultResetService::_defaultLeftoverDirectories();
  // The order of a folder listing is not part of what is tested; sorted, import-staging comes
  // before pre-import.
  found.sort();
  EXPECT_EQ(found, (QStringList{parent + QStringLiteral("/Kestravin.import-staging"),
                                parent + QStringLiteral("/Kestravin.pre-import-1700000000000")}));
  EXPECT_EQ(VaultResetService::_defaultVaultDirectories(), QStringList{folder});
  // The override is process-wide, so it is taken back here; the last check then sees an
  // installation that is not packaged and has no leftovers.
  AppDataLocation::overrideForTesting(std::nullopt);
  EXPECT_TRUE(VaultResetService::_defaultLeftoverDirectories().isEmpty());
}

TEST(VaultResetWordTest, TheTypedWordMatchesAsTheRuleSays) {
  const QString english = QStringLiteral("DELETE");
  const QString turkish = QStringLiteral("S\u0130L");
  const struct {
    QString typed;
    QString word;
    bool matches;
  } cases[] = {
      {QStringLiteral("DELETE"), english, true},
      {QStringLiteral("delete"), english, true},
      {QStringLiteral("  DeLeTe \t"), english, true},
      {QStringLiteral("delete"), QStringLiteral("L\u00d6SCHEN"), true},
      {QStringLiteral("l\u00f6schen"), QStringLiteral("L\u00d6SCHEN"), true},
      {QStringLiteral("sil"), turkish, true},
      {QStringLiteral("SIL"), turkish, true},
      {QStringLiteral("s\u0131l"), turkish, true},
      {QStringLiteral("S\u0130L"), turkish, true},
      {QString(), english, false},
      {QStringLiteral("   "), english, false},
      {QStringLiteral("   "), QStringLiteral("   "), false},
      {QStringLiteral("delet"), english, false},
      {QStringLiteral("de lete"), english, false},
      // Another form of the same letter is not folded.
      {QStringLiteral("lo\u0308schen"), QStringLiteral("L\u00d6SCHEN"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + " / " + c.word.toStdString());
    EXPECT_EQ(vaultResetWordMatches(c.typed, c.word), c.matches);
  }
}

class VaultResetFlowTest : public test::AppRunTest {
 protected:
  QString dataFolder() const { return AppDataLocation::supportDirectory(); }
  // Read from the scope on each call, so after a quit and a launch a test gets the running
  // program's store.
  PreferencesStore& preferences() { return scope->read(preferencesStoreProvider); }
  // What secure storage holds apart from the browser bridge's PIN, which the bridge makes again when it starts.
  QStringList vaultKeys() {
    QStringList stored = await(SecureStorageFacade::backend().readAll()).keys();
    stored.removeIf([](const QString& key) { return key.startsWith(QStringLiteral("local_bridge_")); });
    return stored;
  }

  // Stands in for the host's end of this channel and counts its calls across launches. It is built
  // from the base fixture's pair, which must therefore exist before SetUp runs.
  FakeHostChannel exchange{pair->host(), "com.kestravin.app/credential_exchange"};
};

TEST_F(VaultResetFlowTest, AnInterruptedResetIsFinishedAtTheNextStart) {
  createVault();
  const QString db = dataFolder() + QStringLiteral("/kestravin.db");
  // Opening the database puts its file on disk; without this the later check that the file is gone
  // would prove nothing.
  await(scope->read(databaseServiceProvider).database());
  ASSERT_TRUE(exists(db));
  preferences().setString(QStringLiteral("app_theme"), QStringLiteral("dark"));
  preferences().setBool(QStringLiteral("windows_close_to_tray"), true);
  preferences().setInt(QStringLiteral("auto_lock_minutes"), 10);
  // Guards the final check: an empty storage means something only if it held values before.
  ASSERT_FALSE(vaultKeys().isEmpty());
  // The reset had begun deleting when the program ended.
  preferences().setBool(VaultResetService::kPendingKey, true);
  quit();

  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  EXPECT_FALSE(exists(db));
  EXPECT_EQ(exchange.callsOf(QStringLiteral("clearPendingImport")).size(), 1u);
  PreferencesStore& prefs = preferences();
  EXPECT_FALSE(prefs.containsKey(VaultResetService::kPendingKey));
  EXPECT_FALSE(prefs.containsKey(QStringLiteral("auto_lock_minutes")));
  EXPECT_EQ(prefs.getString(QStringLiteral("app_theme")), QStringLiteral("dark"));
  EXPECT_EQ(prefs.getBool(QStringLiteral("windows_close_to_tray")), true);
  EXPECT_EQ(prefs.getBool(QStringLiteral("first_run")), false);
  EXPECT_FALSE(CryptoService::isUnlocked());
  // Every value of the old vault is gone; the bridge's new PIN is all the storage holds.
  EXPECT_EQ(vaultKeys(), QStringList());

  // The marker is gone: the next start runs no reset.
  quit();
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  // Still the one call from the first start, as the channel's count carries over; a second reset
  // would have made it two.
  EXPECT_EQ(exchange.callsOf(QStringLiteral("clearPendingImport")).size(), 1u);
}

TEST_F(VaultResetFlowTest, TheResetFromTheAppClosesTheVaultWipesItAndStartsOver) {
  createVault();
  const QString db = dataFolder() + QStringLiteral("/kestravin.db");
  await(scope->read(databaseServiceProvider).database());
  ASSERT_TRUE(exists(db));
  // Set through the provider so that the value in memory differs from the default too; the last
  // checks look for the default there.
  scope->read(autoLockMinutesProvider).setMinutes(15);
  preferences().setString(QStringLiteral("app_theme"), QStringLiteral("dark"));

  ASSERT_FALSE(vaultKeys().isEmpty());
  ASSERT_TRUE(await(runVaultReset(*scope)));
  ASSERT_TRUE(untilState(AuthState::onboarding));
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_FALSE(scope->read(databaseServiceProvider).isOpen());
  EXPECT_FALSE(exists(db));
  EXPECT_EQ(vaultKeys(), QStringList());
  EXPECT_EQ(exchange.callsOf(QStringLiteral("clearPendingImport")).size(), 1u);
  EXPECT_FALSE(scope->read(localBridgeServiceProvider).enabled());
  // The settings in memory follow the cleared preferences.
  EXPECT_EQ(scope->read(autoLockMinutesProvider).state(), AutoLockNotifier::kDefaultMinutes);
  EXPECT_EQ(preferences().getString(QStringLiteral("app_theme")), QStringLiteral("dark"));
  EXPECT_FALSE(preferences().containsKey(VaultResetService::kPendingKey));
}

// The program's secure storage, except that writes of the bridge's PIN fail while told to.
class PinWriteFailingStore final : public SecureKeyValueStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override { return backend().read(std::move(key)); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return backend().readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    // This method is not a coroutine, so the exception leaves the call itself, before a task
    // exists. A caller that awaits the call in one expression sees it at the same place.
    if (failPin && key == QStringLiteral("local_bridge_pairing_pin")) throw std::runtime_error("PIN not stored");
    return backend().write(std::move(key), std::move(value));
  }
  QCoro::Task<> delete_(QString key) override { return backend().delete_(std::move(key)); }
  QCoro::Task<> deleteAll() override { return backend().deleteAll(); }
  // Off at first, so the bridge can store its PIN while it is being set up and switched on.
  bool failPin = false;

 private:
  // Both this store and the facade end at the same backend, so what the bridge writes here is also
  // seen by vaultKeys().
  static SecureKeyValueStore& backend() { return SecureStorageFacade::backend(); }
};

TEST_F(VaultResetFlowTest, ABridgePinThatCannotBeStoredStillLeavesTheBridgeOffAndTheResetDone) {
  auto store = std::make_shared<PinWriteFailingStore>();
  // Has to be set before createVault, which starts the program; a service already built would not
  // use the failing store.
  beforeStart = [store](ScopedRootScope& root) {
    root.override<LocalBridgeService>(localBridgeServiceProvider, [store](ProviderScope& s) {
      LocalBridgeService::Dependencies deps;
      deps.preferences = &s.read(preferencesStoreProvider);
      deps.storage = [store]() -> SecureKeyValueStore& { return *store; };
      deps.clock = &s.read(clockProvider);
      deps.timers = &s.read(timerFactoryProvider);
      // Port 0 lets the system pick a free one, so the test does not collide with a port in use.
      deps.limits.port = 0;
      return std::make_shared<LocalBridgeService>(std::move(deps));
    });
  };
  createVault();
  LocalBridgeService& bridge = scope->read(localBridgeServiceProvider);
  await(bridge.setEnabled(true));
  // The bridge must really be listening first, or finding it off after the reset would show
  // nothing.
  ASSERT_TRUE(bridge.isListening());
  store->failPin = true;
  ASSERT_TRUE(await(runVaultReset(*scope)));
  ASSERT_TRUE(untilState(AuthState::onboarding));
  EXPECT_FALSE(bridge.enabled());
  EXPECT_FALSE(bridge.isListening());
  // A cleared key and a stored false both count as off.
  EXPECT_FALSE(preferences().getBool(QStringLiteral("local_bridge_enabled")).value_or(false));
  EXPECT_EQ(vaultKeys(), QStringList());
}

TEST_F(VaultResetFlowTest, TheDialogConfirmsOnlyAfterTheWordIsTyped) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  enum class Close { escape, cancel, confirm };
  // Escape and cancel come with the full word typed, so a false answer is due to the way of
  // closing and not to the text. The confirmed case adds a leading space and lower case.
  const struct {
    const char* name;
    const char* typed;
    Close close;
    bool result;
  } cases[] = {
      {"escape", "DELETE", Close::escape, false},
      {"cancel", "DELETE", Close::cancel, false},
      {"confirmed", " delete", Close::confirm, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty while the dialog is open, which keeps "not answered yet" apart from "answered
    // no".
    std::optional<bool> answer;
    [](QWidget* context, std::optional<bool>* out) -> QCoro::Task<> {
      *out = co_await confirmVaultReset(context);
    }(app->homePage(), &answer);
    settle();
    auto* dialog = app->window()->findChild<VaultResetDialog*>();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = dialog->findChild<QLineEdit*>(QStringLiteral("vaultResetConfirmField"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("vaultResetConfirm"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("vaultResetBody"))->text(), en().resetVaultBody());
    EXPECT_FALSE(confirm->isEnabled());
    // Pressing the disabled button does nothing.
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    EXPECT_FALSE(answer.has_value());
    field->setFocus();
    // Types all but the last character: " delete" gives " delet" and the button stays disabled,
    // then the final "e" enables it.
    QTest::keyClicks(field, QString::fromLatin1(c.typed).chopped(1));
    EXPECT_FALSE(confirm->isEnabled());
    QTest::keyClicks(field, QString::fromLatin1(c.typed).right(1));
    EXPECT_TRUE(confirm->isEnabled());
    switch (c.close) {
      case Close::escape: QTest::keyClick(field, Qt::Key_Escape); break;
      case Close::cancel: click(dialog->findChild<QPushButton*>(QStringLiteral("vaultResetCancel"))); break;
      case Close::confirm: click(confirm); break;
    }
    ASSERT_TRUE(until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.result);
    settle();
    // The closed dialog must be gone before the next round, whose findChild could otherwise return
    // the old one.
    EXPECT_EQ(app->window()->findChild<VaultResetDialog*>(), nullptr);
  }
}

}  // namespace
}  // namespace kv
