/*
 * Picks the minutes or the seconds wording for an unlock wait.
 */
#include "app/ui/texts/unlock_wait_text.h"

#include "app/l10n/app_localizations.h"

namespace kv {

QString unlockWaitText(const AppLocalizations& l10n, int seconds) {
  // 61 gives (61 + 59) / 60 = 2; qint64 keeps the addition from overflowing.
  if (seconds >= 60) return l10n.unlockTryAgainInMinutes((static_cast<qint64>(seconds) + 59) / 60);
  return l10n.plainExportTryAgainIn(seconds);
}

}  // namespace kv
