/*
 * Turns a lock state into the widget the app root shows for it. installAuthPages hands over two
 * factories: one for the locked cloud restore page, and one that switches on AuthState. The
 * set-up, unlock and key-chain pages each get a navigator of their own, while onboarding reports
 * its end back to AuthNotifier::showSetup.
 */
#include "app/features/auth/auth_pages.h"

#include "app/features/auth/locked_cloud_restore_screen.h"

#include "app/state/appearance_settings.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/auth_screen.h"
#include "app/features/auth/kestravin_app.h"
#include "app/features/auth/keychain_status_screens.h"
#include "app/features/auth/recovery_key_display_screen.h"
#include "app/features/home/main_screen.h"
#include "app/features/onboarding/onboarding_screen.h"
#include "platform/async/time_providers.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"

#include <memory>

namespace kv {

namespace {

// The introduction ends in the set-up of a master password.
QWidget* onboardingPage(QWidget* parent) {
  ProviderScope& scope = rootScope();
  std::shared_ptr<AuthNotifier> auth = scope.readShared(authProvider);
  auto* screen = new OnboardingScreen(&scope.read(localeProvider), scope.read(timerFactoryProvider), parent);
  // The connection holds the notifier weakly, so an open introduction does not keep it alive; once
  // it is gone, finishing does nothing.
  QObject::connect(screen, &OnboardingScreen::finished, screen, [weak = std::weak_ptr<AuthNotifier>(auth)] {
    if (std::shared_ptr<AuthNotifier> owner = weak.lock()) owner->showSetup();
  });
  return screen;
}

// The home screen as the first page of the unlocked vault's navigator.
QWidget* homePage(QWidget* parent) {
  auto* navigator = new ui::Navigator(parent);
  navigator->setObjectName(QStringLiteral("homeNavigator"));
  navigator->push(new MainScreen(navigator));
  return navigator;
}

// A lock page as the first route of a navigator of its own, so the recovery and restore pages open over it.
QWidget* lockPage(QWidget* page, QWidget* parent) {
  auto* navigator = new ui::Navigator(parent);
  navigator->setObjectName(QStringLiteral("lockNavigator"));
  // The page is made without a parent, so from here the navigator owns it and deletes it with
  // itself.
  page->setParent(navigator);
  navigator->push(page);
  return navigator;
}

}  // namespace

void installAuthPages() {
  setLockedCloudRestorePageFactory([] { return new LockedCloudRestoreScreen; });
  KestravinApp::setHomePageFactory([](AuthState state, QWidget* parent) -> QWidget* {
    switch (state) {
      case AuthState::onboarding:
        return onboardingPage(parent);
      case AuthState::firstLaunch:
      case AuthState::locked:
        // One screen serves both states: AuthScreen reads the state in its constructor and builds
        // either the set-up or the unlock form, so a change between them needs a new page.
        return lockPage(new AuthScreen, parent);
      case AuthState::showingRecoveryKey:
        return new RecoveryKeyDisplayScreen(parent);
      case AuthState::keychainUnavailable:
        return lockPage(new KeychainUnavailableScreen, parent);
      case AuthState::keychainNotice:
        return lockPage(new KeychainNoticeScreen, parent);
      case AuthState::unlocked:
        return homePage(parent);
      default:
        return KestravinApp::placeholderPage(state, parent);
    }
  });
}

}  // namespace kv
