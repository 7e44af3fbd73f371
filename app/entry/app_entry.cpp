// The application library's exported entry point, called once by the program after its window exists.
#include "app/features/auth/app_main.h"
#include "app/services/desktop/host_channel.h"
#include "app/services/kdf_service.h"
#include "platform/embedding/embedding.h"

#include <QWidget>

extern "C" __attribute__((visibility("default"))) int kestravin_app_start(const kv::Embedding* embedding) {
  if (embedding == nullptr || embedding->rootSlot == nullptr) {
    return 1;
  }
  // Key derivation prefers the host's channel once its self-test agrees with the built-in derivation.
  kv::KdfService::setMessenger(embedding->messenger);
  // The desktop services of the root scope reach the host through the same messenger.
  kv::rootScope().override(kv::desktopHostLinkProvider,
                           std::make_shared<kv::DesktopHostLink>(kv::DesktopHostLink{embedding->messenger}));
  // The start-up continues on the event loop the program runs next; the app root arrives at its end.
  kv::runApplicationMain(kv::defaultStartupSteps(*embedding));
  return 0;
}
