#pragma once

// The app root's calls bound to the desktop services of this program: tray and background behaviour, session
// events, the render watchdog, the clipboard, the window state and the editor's drafts. Every service is read
// from the scope when first needed, so a process without a host gets the services' own "not served" answers.

#include "app/features/auth/app_root_services.h"

#include <memory>

namespace kv {

class ProviderScope;

std::shared_ptr<AppRootServices> makeDesktopAppRootServices(ProviderScope& scope);

}  // namespace kv
