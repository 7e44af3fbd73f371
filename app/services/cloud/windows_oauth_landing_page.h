#pragma once

// The page the browser shows at the end of the Google sign-in, in the user's language: a small self-contained
// document that loads nothing from outside.

#include <QString>

#include "app/l10n/app_localizations.h"

namespace kv {

class OAuthLandingPage {
 public:
  OAuthLandingPage() = delete;
  // One of the catalogue's languages (compared without case), else "en".
  static QString languageOf(const std::optional<QString>& code);
  static AppLocalizations localizations(const std::optional<QString>& code);
  static QString html(const std::optional<QString>& code, bool success);
};

// Ampersand, angle brackets, both quote marks and the slash.
QString escapeHtml(const QString& text);

}  // namespace kv
