#pragma once

// The application as the program starts it, on a fresh data folder: the real start-up steps and app root, the
// real key service with its key file (sealed by the test protector), the real throttle and the encrypted
// database. Only the process's edges are the test's: a test clock drives every timer, and the host's end of
// the desktop channels is a fake on a messenger pair.

#include "app/ui/texts/unlock_wait_text.h"
#include "app/features/auth/app_main.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/auth_screen.h"
#include "app/features/auth/kestravin_app.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/app_data_location.h"
#include "app/services/crypto_service.h"
#include "app/services/guarded_secure_storage.h"
#include "app/services/kdf_service.h"
#include "app/services/packaged_vault_import.h"
#include "app/services/key_file_io.h"
#include "app/services/secure_storage_guard.h"
#include "app/services/desktop/host_channel.h"
#include "app/services/desktop/quick_access.h"
#include "app/services/windows_database_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/embedding/embedding.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/test_key_file_protector.h"
#include "platform/ui/reduce_motion.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace kv::test {

constexpr char kPassword[] = "Quartz-Lantern-Meadow-58!";

class AppRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
    KdfService::setMessenger(nullptr);
    KdfService::resetForTesting();
    CryptoService::resetForTesting();
    SecureStorageGuard::resetForTesting();
    PackagedVaultImport::resetForTesting();
  }

  void TearDown() override {
    quit();
    log::setSink({});
    CryptoService::resetForTesting();
    SecureStorageGuard::resetForTesting();
  }

  // One run of the program: the key file guarded by the test protector, then the start-up steps as the
  // program's entry point runs them.
  void launch() {
    AuthScreen::resetAutoPromptForTesting();
    scope = std::make_unique<ScopedRootScope>();
    scope->override<Clock>(clockProvider, clock);
    scope->override<TimerFactory>(timerFactoryProvider, timers);
    // The desktop services reach the test's host end, as the program's entry point binds its messenger.
    scope->override<DesktopHostLink>(desktopHostLinkProvider,
                                     std::make_shared<DesktopHostLink>(DesktopHostLink{&pair->application()}));
    if (beforeStart) beforeStart(*scope);
    // The database opens after a password unlock, as the database service's warm-up does.
    scope->override<std::function<void()>>(databaseWarmUpProvider, std::make_shared<std::function<void()>>([this] {
      [](bool* opened) -> QCoro::Task<> {
        co_await WindowsDatabaseService::_instance().warmUp();
        *opened = true;
      }(&databaseOpened);
    }));
    SecureStorageGuard::InstallOptions options;
    options.protector = protector;
    options.io = keyFileIo;
    options.clock = clock;
    options.timers = timers;
    SecureStorageGuard::installForWindows(std::move(options));

    QWidget* rootSlot = nullptr;
    if (makeWindow) {
      rootSlot = makeWindow(slot);
    } else {
      slot = std::make_unique<QWidget>();
      slot->resize(480, 860);
      (new QVBoxLayout(slot.get()))->setContentsMargins(0, 0, 0, 0);
      rootSlot = slot.get();
    }
    slot->show();
    Embedding embedding;
    embedding.rootSlot = rootSlot;
    StartupSteps steps = defaultStartupSteps(embedding);
    ASSERT_TRUE(await(runApplicationMain(std::move(steps))));
    // By its name: the class has no meta-object of its own, so a search by type takes the first widget.
    app = static_cast<KestravinApp*>(rootSlot->findChild<QWidget*>(QStringLiteral("kestravinAppRoot")));
    ASSERT_NE(app, nullptr);
    auth = scope->readShared(authProvider);
  }

  // A first run on a fresh machine up to the open vault: the introduction, the master password, the recovery
  // key revealed and confirmed. `atRecoveryKey` runs while the key is shown; returning false stops there.
  void createVault(const std::function<bool()>& atRecoveryKey = {}) {
    openSetUp();
    ASSERT_FALSE(HasFatalFailure());
    setMasterPassword();
    ASSERT_FALSE(HasFatalFailure());
    click(find<QWidget>("recoveryKeyBox"));
    if (atRecoveryKey && !atRecoveryKey()) return;
    confirmRecoveryKey();
  }

  // A first run on a fresh machine through the introduction, up to the master password's set-up form.
  void openSetUp() {
    launch();
    ASSERT_TRUE(untilState(AuthState::onboarding));
    for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
    click(find<QPushButton>("onboarding_create_vault"));
    ASSERT_TRUE(untilState(AuthState::firstLaunch));
  }

  // A vault made on this machine, then locked; `recoveryKey` takes the key its set-up showed.
  void createLockedVault(QString& recoveryKey) {
    createVault([&] {
      recoveryKey = find<QLabel>("recoveryKeyText")->text();
      return true;
    });
    auth->lock();
    ASSERT_TRUE(untilState(AuthState::locked));
  }

  // The set-up form filled in and sent, up to the recovery key's screen.
  void setMasterPassword() {
    enterPassword(QString::fromLatin1(kPassword));
    QLineEdit* confirm = find<QLineEdit>("authConfirmField");
    ASSERT_NE(confirm, nullptr);
    QTest::keyClicks(confirm, QString::fromLatin1(kPassword));
    QTest::keyClick(confirm, Qt::Key_Return);
    settle();
    ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));
  }

  // The shown recovery key confirmed as saved, up to the open vault.
  void confirmRecoveryKey() {
    click(find<QPushButton>("recoveryKeySaved"));
    click(dialogButton("recoveryKeyConfirmSaved"));
    ASSERT_TRUE(untilState(AuthState::unlocked));
  }

  // The language row of the introduction's menu chosen by a click, as its users do.
  void chooseIntroductionLanguage(const QString& code) {
    QToolButton* button = find<QToolButton>("onboarding_language");
    ASSERT_NE(button, nullptr);
    QPointer<QMenu> menu = button->menu();
    ASSERT_NE(menu, nullptr);
    bool picked = false;
    QTimer::singleShot(0, menu, [&] {
      QWidget* row = menu->findChild<QWidget*>(QStringLiteral("onboarding_language_") + code);
      if (row) QTest::mouseClick(row, Qt::LeftButton);
      picked = row != nullptr;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    ASSERT_TRUE(picked);
    ASSERT_TRUE(until([&] { return LocalizationScope::instance().locale().canonicalLanguageCode() == code; }));
  }

  // Ends the run as a quit does: the window goes, pending key-file writes reach the disk, and the process's
  // state is gone.
  void quit() {
    if (!scope) return;
    // Closed first, as a quit closes the window before the process tears it down.
    slot->close();
    settle();
    slot.reset();
    settle();
    await(SecureStorageGuard::flushPendingWrites(5000));
    await(WindowsDatabaseService::_instance().closeDatabase());
    auth.reset();
    scope.reset();
    CryptoService::resetForTesting();
    SecureStorageGuard::resetForTesting();
    PackagedVaultImport::resetForTesting();
    databaseOpened = false;
  }

  // Both copies of the key file emptied between runs: damaged, not merely sealed for someone else.
  static void damageKeyFiles() {
    const QString keyFile =
        QDir(AppDataLocation::supportDirectory()).filePath(QString::fromLatin1(GuardedSecureStorage::kKeyFileName));
    for (const QString& file : {keyFile, keyFile + QStringLiteral(".bak")}) {
      QFile damaged(file);
      if (damaged.exists()) {
        EXPECT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
      }
    }
  }

  static void settle() {
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Runs the event loop until `done`; the key derivation and the database run on worker threads.
  static bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60'000);
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settle();
    return done();
  }
  bool untilState(AuthState state) {
    return until([&] { return auth->state() == state && app->homePage() != nullptr; });
  }

  template <typename T>
  T* find(const char* name) const {
    return app->homePage()->findChild<T*>(QString::fromLatin1(name));
  }
  static QPushButton* dialogButton(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QPushButton* button : top->findChildren<QPushButton*>(QString::fromLatin1(name))) {
        if (button->isVisible()) return button;
      }
    }
    return nullptr;
  }
  // A session where the global hot key can be registered (the test process says otherwise by default), so
  // settings shows its rows and dialog. Call before launch().
  void offerQuickAccess() {
    quickAccessHost = std::make_unique<FakeHostChannel>(pair->host(), DesktopQuickAccessService::kChannelName);
    quickAccessHost->answerWith("setHotkey", [](const MethodCall& call) {
      ChannelMap answer = call.arguments.toMap();
      answer.insert("registered", true);
      answer.insert("error", ChannelValue());
      return MethodResponse::success(answer);
    });
    beforeStart = [this](ScopedRootScope& root) {
      root.override<DesktopQuickAccessService>(
          desktopQuickAccessServiceProvider, std::make_shared<DesktopQuickAccessService>(&pair->application(), true));
    };
  }

  // The first shown widget of that name anywhere in the window, its overlays included.
  QWidget* shown(const QString& name) const {
    for (QWidget* w : slot->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  bool untilShown(const QString& name) {
    return until([&] { return shown(name) != nullptr; });
  }
  bool untilGone(const QString& name) {
    return until([&] { return shown(name) == nullptr; });
  }
  // The import suggestion that follows the first visit's help sheet, declined by Escape where it shows.
  void declineImportOffer() {
    for (int turn = 0; turn < 10 && !shown(QStringLiteral("import_suggestion_sheet")); ++turn) settle();
    if (!shown(QStringLiteral("import_suggestion_sheet"))) return;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : slot.get(), Qt::Key_Escape);
    settle();
    ASSERT_TRUE(untilGone(QStringLiteral("import_suggestion_sheet")));
  }
  // A press and a release at the control's centre, as a mouse gives them.
  void tap(QWidget* target) {
    ASSERT_NE(target, nullptr);
    const QPoint at = target->rect().center();
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
    settle();
  }
  void click(QWidget* target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
    settle();
  }
  void enterPassword(const QString& text) {
    QLineEdit* field = find<QLineEdit>("authPasswordField");
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    settle();
  }
  // Nothing touched for longer than the automatic lock waits, even under a running exemption.
  void walkAway() {
    for (int step = 0; step < 60 && auth->state() == AuthState::unlocked; ++step) {
      clock->advance(15'000);
      settle();
    }
  }
  void unlockAgain() {
    ASSERT_TRUE(untilState(AuthState::locked));
    enterPassword(QString::fromLatin1(kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
  }
  QPushButton* mainButton() const { return find<QPushButton>("authSubmitButton"); }
  AuthScreen* authScreen() const { return app->homePage()->findChild<AuthScreen*>(); }
  static const AppLocalizations& en() { return englishAppLocalizations(); }

  ui::ScopedReduceMotion motion{true};
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<TestKeyFileProtector> protector = std::make_shared<TestKeyFileProtector>();
  // The key file's disk; empty for the real one.
  std::shared_ptr<KeyFileIo> keyFileIo;
  std::unique_ptr<MessengerPair> pair = std::make_unique<MessengerPair>();
  // Makes the window into `window` and answers the slot that the application's root goes into; unset: a plain
  // narrow window that is its own slot.
  std::function<QWidget*(std::unique_ptr<QWidget>& window)> makeWindow;
  // Runs on the fresh root scope before the start-up (bindings of the process's edges).
  std::function<void(ScopedRootScope&)> beforeStart;
  std::unique_ptr<FakeHostChannel> quickAccessHost;
  std::unique_ptr<ScopedRootScope> scope;
  std::unique_ptr<QWidget> slot;
  KestravinApp* app = nullptr;
  std::shared_ptr<AuthNotifier> auth;
  bool databaseOpened = false;
};

}  // namespace kv::test
