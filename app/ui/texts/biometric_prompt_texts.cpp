/*
 * Fills the prompt's texts from the catalogue by position, so the field order counts.
 */
#include "app/ui/texts/biometric_prompt_texts.h"

#include "app/l10n/app_localizations.h"

namespace kv {

BiometricPromptTexts BiometricPromptTexts::of(const AppLocalizations& l10n) {
  return BiometricPromptTexts{l10n.biometricPromptReason(), l10n.biometricUsePassword(), QString()};
}

}  // namespace kv
