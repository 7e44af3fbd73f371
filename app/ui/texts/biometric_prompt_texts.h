#pragma once

#include <QString>

namespace kv {

class AppLocalizations;

// The texts handed to the system's quick-unlock prompt.
struct BiometricPromptTexts {
  QString reason;
  QString fallbackLabel;
  QString cancelLabel;  // always empty: the system prompt brings its own

  static BiometricPromptTexts of(const AppLocalizations& l10n);
  bool operator==(const BiometricPromptTexts&) const = default;
};

}  // namespace kv
