#pragma once

// The user-facing text of a typed sync failure, or none when the caller shows its own text.

#include <QString>

#include <exception>
#include <optional>

namespace kv {

class AppLocalizations;

std::optional<QString> syncErrorText(const std::exception_ptr& error, const AppLocalizations& l10n);

}  // namespace kv
