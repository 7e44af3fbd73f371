/*
 * Checks how the theme, language and list density choices are loaded, changed and stored, using
 * real notifiers over a preferences store in a temporary folder and a secure store in memory. Most
 * tests write raw text under a preference key, build a notifier and compare the state it loaded;
 * others call a setter through run() and read the key back. makeStore() has to come before the
 * notifier, since the stored value is read when the notifier is built. A store that cannot write
 * shows the difference between theme and density: a failed theme change throws and keeps the old
 * mode, while density changes anyway and logs the failure. The last tests reach the theme notifier
 * through its provider.
 */
#include "app/state/appearance_settings.h"
#include "app/state/secure_storage_service.h"
#include "platform/log/log.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "app/state/preferences_store_provider.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace kv {
namespace {

// Runs a task that finishes without the event loop (the stores answer at once) and rethrows its failure.
QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error, bool& done) {
  try {
    co_await task;
  } catch (...) {
    // Kept for run(), which discards the returned task and would otherwise never learn of the
    // failure.
    error = std::current_exception();
  }
  // Reached after success and after failure, so `done` tells that the task ended and not that it
  // worked.
  done = true;
}

// Lets a plain test body drive a coroutine: capture() starts it, up to 20 rounds of events let it
// finish, and its exception is thrown again here, so EXPECT_THROW can see it.
void run(QCoro::Task<> task) {
  std::exception_ptr error;
  bool done = false;
  capture(std::move(task), error, done);
  for (int i = 0; i < 20 && !done; ++i) QCoreApplication::processEvents();
  // A task that is still waiting must fail the test and not pass for a success.
  if (!done) throw std::logic_error("task did not finish");
  if (error) std::rethrow_exception(error);
}

// The folder lives as long as the test, not as long as one makeStore() call, so a later call opens
// the same `data` path. Tables that include a case with nothing stored therefore put it first.
class AppearanceSettingsTest : public ::testing::Test {
 protected:
  // A store in a fresh folder, or one whose writes fail (its folder lies under a regular file).
  void makeStore(bool failingWrites = false) {
    QString folder = dir.filePath(QStringLiteral("data"));
    if (failingWrites) {
      // Opening creates a regular file named `blocker`. No folder can be made beneath a file, so
      // every write of the store placed there fails.
      QFile blocker(dir.filePath(QStringLiteral("blocker")));
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
      folder = dir.filePath(QStringLiteral("blocker/data"));
    }
    // Destroys the store of an earlier call, so a test that calls makeStore() again builds a new
    // notifier instead of going on with the old one.
    preferences = std::make_unique<PreferencesStore>(folder);
    service = std::make_shared<SecureStorageService>(*preferences, secure, [] { return noBiometric(); });
  }
  // Returns without suspending, so it adds no wait that run() would have to sit out.
  static QCoro::Task<bool> noBiometric() { co_return false; }

  QTemporaryDir dir;
  MemorySecureKeyValueStore secure;
  std::unique_ptr<PreferencesStore> preferences;
  std::shared_ptr<SecureStorageService> service;
};

TEST_F(AppearanceSettingsTest, ThemeLoadsStoredModeAndOtherTextsGiveSystem) {
  // The text must match exactly: `dark` lacks the prefix and `ThemeMode.Dark` has the wrong case,
  // so both give the system mode, as does a missing value.
  const struct {
    std::optional<QString> stored;
    ThemeMode expected;
  } cases[] = {
      {std::nullopt, ThemeMode::system},
      {QStringLiteral("ThemeMode.light"), ThemeMode::light},
      {QStringLiteral("ThemeMode.dark"), ThemeMode::dark},
      {QStringLiteral("ThemeMode.system"), ThemeMode::system},
      {QStringLiteral("dark"), ThemeMode::system},
      {QStringLiteral("ThemeMode.Dark"), ThemeMode::system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
    makeStore();
    if (c.stored) preferences->setString(QStringLiteral("app_theme"), *c.stored);
    ThemeNotifier notifier(service);
    EXPECT_EQ(notifier.state(), c.expected);
  }
}

TEST_F(AppearanceSettingsTest, SetThemeStoresThenPublishesAndAFailedWriteKeepsTheMode) {
  makeStore();
  ThemeNotifier notifier(service);
  int changes = 0;
  // Counts notifications, so that one setTheme() call can be shown to publish exactly once.
  notifier.listen(&notifier, [&] { ++changes; });
  run(notifier.setTheme(ThemeMode::dark));
  EXPECT_EQ(notifier.state(), ThemeMode::dark);
  EXPECT_EQ(preferences->getString(QStringLiteral("app_theme")), QStringLiteral("ThemeMode.dark"));
  EXPECT_EQ(changes, 1);

  makeStore(/*failingWrites=*/true);
  ThemeNotifier failing(service);
  // The exception reaches the caller, and the state stays at the system mode because storing comes
  // before publishing.
  EXPECT_THROW(run(failing.setTheme(ThemeMode::light)), PreferencesStoreException);
  EXPECT_EQ(failing.state(), ThemeMode::system);
}

TEST_F(AppearanceSettingsTest, StoredLanguageOutsideTheSupportedOnesIsEnglish) {
  const struct {
    const char* stored;
    const char* expected;
  } cases[] = {
      {"de", "de"}, {"ar", "ar"}, {"zh", "zh"},
      // Unsupported codes would otherwise reach a fallback that picks the first catalogue (Arabic).
      {"xx", "en"}, {"iw", "en"}, {"nl", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    makeStore();
    preferences->setString(QStringLiteral("app_language"), QString::fromLatin1(c.stored));
    // The device reports Japanese, which no case expects, so a device language wrongly taken over
    // would stand out.
    LocaleNotifier notifier(service, [] { return QStringLiteral("ja_JP"); });
    EXPECT_EQ(notifier.state().languageCode, QString::fromLatin1(c.expected));
  }
}

TEST_F(AppearanceSettingsTest, DeviceLanguageAppliesWhenNothingIsStored) {
  // The region is dropped after an underscore as well as after a hyphen: pt_BR gives pt and de-AT
  // gives de. Unsupported languages, `C` and an empty name end in English.
  const struct {
    const char* device;
    const char* expected;
  } cases[] = {{"pt_BR", "pt"}, {"iw_IL", "en"}, {"de-AT", "de"}, {"nl_NL", "en"}, {"C", "en"}, {"", "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    makeStore();
    const QString device = QString::fromLatin1(c.device);
    // Captures the name by value, as the notifier asks for it again in getDeviceLocale().
    LocaleNotifier notifier(service, [device] { return device; });
    EXPECT_EQ(notifier.state().languageCode, QString::fromLatin1(c.expected));
    EXPECT_EQ(notifier.getDeviceLocale().languageCode, QString::fromLatin1(c.expected));
  }
}

TEST_F(AppearanceSettingsTest, SetLocaleStoresTheCanonicalCode) {
  makeStore();
  LocaleNotifier notifier(service, [] { return QStringLiteral("en_US"); });
  // The upper-case tag must reach both the state and the store as `tr`, the form that loading
  // expects.
  run(notifier.setLocale(AppLocale::fromTag(QStringLiteral("TR"))));
  EXPECT_EQ(notifier.state().languageCode, QStringLiteral("tr"));
  EXPECT_EQ(preferences->getString(QStringLiteral("app_language")), QStringLiteral("tr"));

  // The replacement is stored too: the key holds `en` and not the rejected `xx`.
  run(notifier.setLocale(AppLocale::fromTag(QStringLiteral("xx"))));
  EXPECT_EQ(notifier.state().languageCode, QStringLiteral("en"));
  EXPECT_EQ(preferences->getString(QStringLiteral("app_language")), QStringLiteral("en"));
}

TEST_F(AppearanceSettingsTest, DensityLoadsByExactNameAndPublishesBeforeAFailedWrite) {
  const struct {
    std::optional<QString> stored;
    ListDensity expected;
  } cases[] = {{std::nullopt, ListDensity::comfortable},
               {QStringLiteral("compact"), ListDensity::compact},
               {QStringLiteral("Compact"), ListDensity::comfortable},
               {QStringLiteral("dense"), ListDensity::comfortable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
    makeStore();
    if (c.stored) preferences->setString(QStringLiteral("app_list_density"), *c.stored);
    ListDensityNotifier notifier(service);
    EXPECT_EQ(notifier.state(), c.expected);
  }

  makeStore(/*failingWrites=*/true);
  QStringList lines;
  // The sink writes into a local list, so it is taken out again below before that list goes out of
  // scope.
  log::setSink([&](const QString& line) { lines << line; });
  ListDensityNotifier notifier(service);
  // Must return normally although the write fails; the single log line, which names just the
  // exception type, is the trace of it.
  run(notifier.setDensity(ListDensity::compact));
  log::setSink({});
  EXPECT_EQ(notifier.state(), ListDensity::compact);
  EXPECT_EQ(notifier.metrics().avatar(), 32);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], QStringLiteral("ListDensity: not saved (PreferencesStoreException)"));
}

TEST(ListMetricsTest, BothDensities) {
  const KvListMetrics compact(ListDensity::compact);
  const KvListMetrics comfortable(ListDensity::comfortable);
  // Comparing whole arrays checks five measures at once. The extra parentheses keep the commas
  // within the braces from splitting the macro's arguments.
  EXPECT_EQ((std::array{compact.avatar(), compact.rowPaddingV(), compact.rowGap(), compact.deskListExtent(),
                        compact.deskTableRow()}),
            (std::array{32.0, 8.0, 6.0, 42.0, 32.0}));
  EXPECT_EQ((std::array{comfortable.avatar(), comfortable.rowPaddingV(), comfortable.rowGap(),
                        comfortable.deskListExtent(), comfortable.deskTableRow()}),
            (std::array{38.0, 13.0, 10.0, 50.0, 40.0}));
}

TEST(AppearanceProvidersTest, NotifiersShareTheBoundStorage) {
  QTemporaryDir dir;
  PreferencesStore preferences(dir.path());
  // Stored before the provider is first read, because the notifier loads its mode when it is
  // created. Dark differs from the default, so seeing it proves that the bound storage was used.
  preferences.setString(QStringLiteral("app_theme"), QStringLiteral("ThemeMode.dark"));
  MemorySecureKeyValueStore secure;
  ScopedRootScope scope;
  scope.override(secureStorageProvider, std::make_shared<SecureStorageService>(preferences, secure, [] {
                   return []() -> QCoro::Task<bool> { co_return false; }();
                 }));
  EXPECT_EQ(scope.read(themeProvider).state(), ThemeMode::dark);
  // Equal addresses show that repeated reads share one notifier instead of building a new one.
  EXPECT_EQ(&scope.read(themeProvider), &scope.read(themeProvider));
}

// Without a binding the storage comes from the preferences store and the installed secure storage.
TEST(AppearanceProvidersTest, StorageDefaultsToTheInstalledSecureStorage) {
  QTemporaryDir dir;
  auto preferences = std::make_shared<PreferencesStore>(dir.path());
  preferences->setString(QStringLiteral("app_theme"), QStringLiteral("ThemeMode.dark"));
  // The backend is shared by the whole process, so it is installed before the provider needs it
  // and reset at the end, keeping it out of later tests.
  SecureStorageFacade::setBackend(std::make_shared<MemorySecureKeyValueStore>());
  ScopedRootScope scope;
  scope.override(preferencesStoreProvider, preferences);
  EXPECT_EQ(scope.read(themeProvider).state(), ThemeMode::dark);
  SecureStorageFacade::resetForTesting();
}

}  // namespace
}  // namespace kv
