/*
 * Runs the registered lock and stops if it reports true; otherwise does the clean-up itself, with
 * the auth lock last.
 */
#include "app/features/auth/lock_fallback.h"

#include <memory>

#include "app/features/auth/auth_notifier.h"
#include "app/features/editor/add_item_draft.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/ui/parts/toast.h"
#include "platform/async/uncaught_errors.h"
#include "platform/state/provider.h"

namespace kv {

void lockVaultFromScreen(AuthNotifier& auth) {
  if (VaultLockNow::run()) return;
  // Must precede auth.lock(), while the vault is still open.
  AddItemDraftStore::instance().captureActiveIfOpen();
  TovikToast::dismiss();
  // A null service skips only the clearing; the lock still follows.
  if (std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider)) {
    // Runs on; the service drops only its own copy.
    startDetached(clipboard->clear());
  }
  auth.lock();
}

}  // namespace kv
