#pragma once

#include "app/features/auth/vault_key_access.h"

#include <QString>

#include <optional>

namespace kv {

class AppLocalizations;

// The label of the quick-unlock action; the flag is accepted for callers that pass one and changes nothing.
QString biometricUnlockLabel(const AppLocalizations& l10n, bool flag = false);

// The message a quick-unlock outcome shows; none when the user dismissed the prompt or chose the password.
std::optional<QString> biometricUnlockResultMessage(BiometricUnlockResult result, const AppLocalizations& l10n);

}  // namespace kv
