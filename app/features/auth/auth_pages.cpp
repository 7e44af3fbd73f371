#include "app/features/auth/auth_pages.h"

#include "app/features/auth/auth_screen.h"
#include "app/features/auth/kestravin_app.h"
#include "app/features/auth/keychain_status_screens.h"
#include "app/features/auth/recovery_key_display_screen.h"

namespace kv {

void installAuthPages() {
  KestravinApp::setHomePageFactory([](AuthState state, QWidget* parent) -> QWidget* {
    switch (state) {
      case AuthState::firstLaunch:
      case AuthState::locked:
        return new AuthScreen(parent);
      case AuthState::showingRecoveryKey:
        return new RecoveryKeyDisplayScreen(parent);
      case AuthState::keychainUnavailable:
        return new KeychainUnavailableScreen(parent);
      case AuthState::keychainNotice:
        return new KeychainNoticeScreen(parent);
      default:
        return KestravinApp::placeholderPage(state, parent);
    }
  });
}

}  // namespace kv
