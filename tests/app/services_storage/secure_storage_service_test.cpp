/*
 * Checks how the service divides its settings between a preferences store and a secure store, both
 * of which the tests can look into. A language or theme is looked up in the preferences first; on
 * a miss the secure store is asked, and a value found there is moved across. An armed failure on
 * the secure store serves two ends: it shows that errors reach the caller, and, when it is still
 * armed afterwards, that the store was left alone.
 */
#include "app/state/secure_storage_service.h"

#include "storage_test_support.h"

#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"

namespace kv {
namespace {

using test::await;

class SecureStorageServiceTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  PreferencesStore preferences{dir.path()};
  MemorySecureKeyValueStore secure;
  // Read by the lambda below at call time, so a test can change it after the service is built.
  bool biometric = true;
  SecureStorageService service{preferences, secure, [this]() -> QCoro::Task<bool> { co_return biometric; }};
};

TEST_F(SecureStorageServiceTest, MovesAnOldLanguageOrThemeOutOfSecureStorageOnce) {
  struct Case {
    const char* key;
    std::function<QCoro::Task<std::optional<QString>>()> get;
  };
  const Case cases[] = {
      {"app_language", [this] { return service.getLanguage(); }},
      {"app_theme", [this] { return service.getTheme(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QString key = QString::fromLatin1(c.key);
    secure.setContents({{key, QStringLiteral("old")}});
    EXPECT_EQ(await(c.get()), QStringLiteral("old"));
    EXPECT_EQ(preferences.getString(key), QStringLiteral("old"));
    EXPECT_FALSE(secure.contents().contains(key));
    // From now on only the preferences store is read.
    secure.failNextCall();
    EXPECT_EQ(await(c.get()), QStringLiteral("old"));
    EXPECT_THROW(await(secure.read(key)), MemorySecureStoreFailure);  // still armed: it was not asked
    secure.setContents({});
  }
}

TEST_F(SecureStorageServiceTest, ThePreferencesStoreWinsAndTheOldCopyStays) {
  await(service.setLanguage(QStringLiteral("tr")));
  // Planted after the language is set, so the two stores disagree: a hit in the preferences must
  // neither read nor clean up the other copy.
  secure.setContents({{QStringLiteral("app_language"), QStringLiteral("de")}});
  EXPECT_EQ(await(service.getLanguage()), QStringLiteral("tr"));
  EXPECT_EQ(secure.contents().value(QStringLiteral("app_language")), QStringLiteral("de"));
}

TEST_F(SecureStorageServiceTest, AbsentSettingsStayAbsentAndFailuresReachTheCaller) {
  EXPECT_EQ(await(service.getTheme()), std::nullopt);
  secure.failNextCall();
  // No language is stored yet, so the lookup falls through to the armed store; the failure must
  // not be passed off as an absent setting.
  EXPECT_THROW(await(service.getLanguage()), MemorySecureStoreFailure);
  // The list density never asks secure storage.
  secure.failNextCall();
  EXPECT_EQ(await(service.getListDensity()), std::nullopt);
  // Uses up the failure that the density lookup left armed, which proves that lookup did not
  // consume it.
  EXPECT_THROW(await(secure.read(QStringLiteral("x"))), MemorySecureStoreFailure);
  await(service.setListDensity(QStringLiteral("compact")));
  EXPECT_EQ(await(service.getListDensity()), QStringLiteral("compact"));
  EXPECT_TRUE(await(service.isBiometricEnabled()));
  biometric = false;
  EXPECT_FALSE(await(service.isBiometricEnabled()));
}

}  // namespace
}  // namespace kv
