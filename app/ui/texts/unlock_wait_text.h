#pragma once

#include <QString>

namespace kv {

class AppLocalizations;

// The wait after failed unlocks: whole minutes (rounded up) from 60 seconds on, else seconds.
QString unlockWaitText(const AppLocalizations& l10n, int seconds);

}  // namespace kv
