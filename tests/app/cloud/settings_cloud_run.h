#pragma once

// The cloud section of the settings screen in the assembled program, against the fake cloud server: the system
// browser and the host's deep links are the test's, everything else is the real program on a fresh data folder.

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "app/features/auth/auth_notifier.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/home/main_screen.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_store_providers.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/cloud/windows_cloud_auth_service.h"
#include "app/services/crypto_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_file_reader.h"
#include "app/services/windows_database_service.h"
#include "app/state/lock_settings.h"
#include "tests/app/cloud/cloud_app_run.h"
#include "tests/platform/net/raw_http_client.h"
#include "tests/support/snack_bar_text.h"

namespace kv::test {

// The system browser. Microsoft's sign-in page answers at once with the program's deep link; Google's consent
// page sends the browser to the program's loopback address with the code, as a browser follows a redirect.
class FakeSystemBrowser : public QObject {
  Q_OBJECT

 public:
  FakeSystemBrowser(FakeHostChannel& links, FakeCloudServer& server) : _links(links), _server(server) {}
  std::vector<QUrl> opened;
  // Google's landing page as the program served it after the code arrived.
  std::vector<QByteArray> landings;

 public slots:
  void open(const QUrl& url) {
    opened.push_back(url);
    const QUrl redirect = _server.consent(url);
    if (url.path().endsWith(QLatin1String("/authorize"))) {
      const QString link = redirect.toString(QUrl::FullyEncoded);
      QTimer::singleShot(0, this, [this, link] { _links.send("onDeepLink", ChannelValue(link)); });
    } else if (url.path().endsWith(QLatin1String("/o/oauth2/v2/auth"))) {
      QTimer::singleShot(0, this, [this, redirect] { answerGoogle(redirect); });
    }
  }

 private:
  void answerGoogle(const QUrl& redirect) {
    const auto get = [port = quint16(redirect.port())](const QString& target) {
      RawHttpClient client(port);
      if (!client.waitConnected()) return QByteArray();
      client.send("GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return client.readUntilClosed();
    };
    QByteArray answer = get(QStringLiteral("/?") + redirect.query(QUrl::FullyEncoded));
    if (statusOf(answer) == 303) answer = get(QString::fromLatin1(headerOf(answer, "location")));
    landings.push_back(answer);
  }

  FakeHostChannel& _links;
  FakeCloudServer& _server;
};

class SettingsCloudRunTest : public CloudAppRunTest {
 protected:
  void SetUp() override {
    CloudAppRunTest::SetUp();
    hardware.answer("capabilities", ChannelMap{{"available", false}, {"reason", "not_supported"}});
    links.answer("getInitialLink", ChannelValue());
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    CloudAppRunTest::TearDown();
  }

  SettingsScreen* openSettings() {
    auto* home = app->homePage()->findChild<MainScreen*>();
    if (!home) return nullptr;
    QTest::mouseClick(home->tabButton(MainScreen::settingsTab), Qt::LeftButton);
    settle();
    until([&] { return settingsScreenKey.currentState() != nullptr; });
    return settingsScreenKey.currentState();
  }
  DesktopShell* shell() const {
    auto* screen = app->homePage() ? app->homePage()->findChild<VaultScreen*>() : nullptr;
    return screen ? qobject_cast<DesktopShell*>(screen->desktopShell()) : nullptr;
  }
  // The window at 1280 wide, where the desktop shell is the layout; the sidebar's sync box opens the settings, as
  // a desktop user reaches them.
  SettingsScreen* openCloudInShell() {
    slot->resize(1280, 800);
    settle();
    if (!shell() || !shell()->isVisible()) return nullptr;
    auto* box = shell()->findChild<DeskSyncBox*>(QStringLiteral("desk_sync_box"));
    if (!box) return nullptr;
    tap(box);
    until([&] { return shell()->settingsScreen() && shell()->settingsScreen()->isVisible(); });
    return shell()->settingsScreen();
  }
  // Scrolled into view first, then a press and a release at its centre.
  void press(const QString& name) {
    QWidget* target = shown(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    // The scroll area around it: the narrow list or the wide layout's page.
    for (QWidget* w = target->parentWidget(); w; w = w->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->ensureWidgetVisible(target);
        break;
      }
    }
    settle();
    tap(target);
  }
  QString textOf(const QString& name) const {
    auto* label = qobject_cast<QLabel*>(shown(name));
    return label ? label->text() : QString();
  }
  // Sessions of both stores as an earlier run saved them, `activeStore` the active store; OneDrive's access token
  // expires at `oneDriveExpiry`.
  void saveBothSessions(CloudProvider activeStore, const QString& oneDriveExpiry = QStringLiteral("2030-01-01T00:00:00.000")) {
    saveOneDriveSession();
    SecureKeyValueStore& storage = SecureStorageFacade::backend();
    await(storage.write(OneDriveService::kExpiresAtKey, oneDriveExpiry));
    await(storage.write(WindowsCloudAuthService::kRefreshTokenKey, QStringLiteral("g-refresh-1")));
    await(storage.write(WindowsCloudAuthService::kClientIdKey, QStringLiteral("g-client.apps")));
    await(storage.write(WindowsCloudAuthService::kAccessTokenKey, QStringLiteral("g-access-1")));
    await(storage.write(WindowsCloudAuthService::kExpiresAtKey, QStringLiteral("2030-01-01T00:00:00.000Z")));
    await(storage.write(WindowsCloudAuthService::kUserEmailKey, QStringLiteral("person@gmail.test")));
    await(storage.write(CloudServiceConfig::kGoogleClientSecretKey, QStringLiteral("g-secret")));
    ASSERT_EQ(await(scope->read(activeCloudProviderProvider).change(activeStore)).provider, activeStore);
  }
  void relaunchAndUnlock() {
    launch();
    ASSERT_TRUE(untilState(AuthState::locked));
    enterPassword(QString::fromLatin1(kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
  }
  // The password page shown on top, once it is there.
  PasswordInputPage* passwordPage() {
    PasswordInputPage* found = nullptr;
    until([&] { return (found = shownPasswordPage()) != nullptr; });
    return found;
  }
  // The page shown on top once `previous` has gone, or null. A page is told by its life, not by its address:
  // a page made after the previous one was deleted may take over that address.
  PasswordInputPage* passwordPageAfter(const QPointer<PasswordInputPage>& previous) {
    PasswordInputPage* found = nullptr;
    until([&] {
      found = shownPasswordPage();
      return found != nullptr && found != previous.data();
    });
    return found != previous.data() ? found : nullptr;
  }
  PasswordInputPage* shownPasswordPage() const {
    PasswordInputPage* found = nullptr;
    for (PasswordInputPage* page : slot->findChildren<PasswordInputPage*>()) {
      if (page->isVisible()) found = page;
    }
    return found;
  }
  void answer(PasswordInputPage* page, const QString& password) {
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(page->passwordField(), password);
    QTest::keyClick(page->passwordField(), Qt::Key_Return);
    settle();
  }
  void connectOneDrive() {
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-oneDrive")));
    press(QStringLiteral("cloudProviderConnect-oneDrive"));
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-oneDrive")));
    ASSERT_TRUE(until([&] { return active() == CloudProvider::oneDrive; }));
  }
  // OneDrive connected from its card and its first sync run over.
  void connectOneDriveAndSync() {
    connectOneDrive();
    clock->advance(AutoSyncService::providerChangeDelay);
    ASSERT_TRUE(until([&] { return statusOf(CloudProvider::oneDrive).lastSuccessAt.has_value(); }));
    ASSERT_TRUE(until([&] { return !scope->read(autoSyncServiceProvider).isRunning(); }));
  }
  // The vault open and its cloud section shown in the shell; the polls below move the clock by minutes, so no
  // inactivity lock meanwhile.
  void openVaultAtTheCloudSection() {
    createVault();
    scope->read(autoLockMinutesProvider).setMinutes(0);
    ASSERT_NE(openCloudInShell(), nullptr);
  }
  // A later run with sessions of both stores saved, `activeStore` the active one.
  void openWithBothStoresSignedIn(CloudProvider activeStore) {
    createVault();
    saveBothSessions(activeStore);
    quit();
    relaunchAndUnlock();
    scope->read(autoLockMinutesProvider).setMinutes(0);
    ASSERT_NE(openCloudInShell(), nullptr);
  }
  // The run a start-up schedules, let through to its end. Until then the clock must not jump past a request's
  // time limit: a run due on the way would start inside the jump, and its requests would time out at once.
  void startupRun() {
    AutoSyncService& sync = scope->read(autoSyncServiceProvider);
    const int runs = sync.runsStarted();
    clock->advance(AutoSyncService::kDefaultDelayMs);
    ASSERT_TRUE(until([&] { return sync.runsStarted() > runs && !sync.isRunning(); }));
    settle();
  }
  void poll() {
    const int runs = scope->read(autoSyncServiceProvider).runsStarted();
    clock->advance(AutoSyncService::networkPollInterval);
    ASSERT_TRUE(until([&] {
      return scope->read(autoSyncServiceProvider).runsStarted() > runs && !scope->read(autoSyncServiceProvider).isRunning();
    }));
    settle();
  }
  bool says(const QString& text) const { return test::snackBarSays(slot.get(), text); }
  // The file in OneDrive announced one generation of the vault key further, with nothing that proves the renewal.
  void renewKeyInOneDrive() {
    ASSERT_TRUE(server.oneDriveContent.has_value());
    ASSERT_TRUE(server.oneDriveContent->startsWith(sync_file::kPrefix));
    nlohmann::ordered_json outer =
        nlohmann::ordered_json::parse(server.oneDriveContent->mid(sync_file::kPrefix.size()).toStdString());
    ASSERT_TRUE(outer.contains("dek_generation"));
    outer["dek_generation"] = outer["dek_generation"].get<qint64>() + 1;
    server.oneDriveContent = sync_file::kPrefix + QString::fromStdString(outer.dump());
    ++server.oneDriveEtag;
  }
  // "Use for sync" on the store's card, confirmed in its dialog.
  void useForSync(const QString& suffix) {
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderUseForSync-") + suffix));
    press(QStringLiteral("cloudProviderUseForSync-") + suffix);
    QPushButton* confirm = nullptr;
    ASSERT_TRUE(until([&] { return (confirm = dialogButton("cloudProviderUseForSyncConfirm")) != nullptr; }));
    tap(confirm);
  }
  // Google Drive signed out and in again from its card, on the same screen; once it is back, no notice shows.
  void signOutAndInToGoogleDriveAgain() {
    press(QStringLiteral("cloudProviderSignOut-googleDrive"));
    ASSERT_TRUE(until([&] { return says(en().ui2CloudDisconnected(QStringLiteral("Google Drive"))); }));
    ui::SnackBarHost::of(slot.get()).hideCurrent();
    settle();
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-googleDrive")));
    const size_t signIns = browser.landings.size();
    press(QStringLiteral("cloudProviderConnect-googleDrive"));
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-googleDrive")));
    ASSERT_EQ(browser.landings.size(), signIns + 1);
    QTest::qWait(300);
    settle();
    EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentBar(), nullptr);
  }
  // One login in the open vault, whose password is "pw-of-mail".
  static void storeLogin() {
    const Json payload{{"title", "Mail"},          {"username", "ann"},
                       {"password", "pw-of-mail"}, {"category_type", "credential"},
                       {"updated_at", 1'700'000'000'000LL}, {"created_at", 1'700'000'000'000LL}};
    const QString cipher = await(CryptoService::encrypt(QString::fromUtf8(dumpJson(payload))));
    await(WindowsDatabaseService::_instance().insertVaultItem(DatabaseService::_itemFrom(QStringLiteral("mail"), cipher, payload)));
  }
  std::optional<CloudProvider> active() const { return scope->read(activeCloudProviderProvider).state(); }
  CloudSyncStatus statusOf(CloudProvider provider) const { return scope->read(cloudSyncStatusProvider).of(provider); }
  bool exempt() const { return scope->read(authProvider).ignoreLifecycle(); }

  FakeHostChannel hardware{pair->host(), "com.kestravin.app/windows_hello"};
  FakeHostChannel links{pair->host(), DesktopDeepLinkService::kChannelName};
  FakeSystemBrowser browser{links, server};
};

}  // namespace kv::test
