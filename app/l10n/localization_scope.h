#pragma once

#include <QObject>

#include <memory>

#include "app/l10n/app_locale.h"

namespace kv {

class AppLocalizations;

// The localisation scope of the screens. There is one screen tree, so the scope is process-wide: the app root
// sets the locale of the language setting, and AppLocalizations::of(widget) answers the scope's catalogue for
// every widget. The catalogue is loaded through the delegate when the locale changes and kept otherwise.
class LocalizationScope : public QObject {
  Q_OBJECT

 public:
  static LocalizationScope& instance();

  // Loads the catalogue of locale; a locale the delegate does not support resolves to the first supported
  // one. Also sets the reading direction of the application (right to left for Arabic and Urdu).
  void setLocale(const AppLocale& locale);

  // The scope's catalogue, or null before the first setLocale.
  const AppLocalizations* current() const { return current_.get(); }
  AppLocale locale() const { return locale_; }

  // Drops the catalogue, as when the app root is torn down.
  void clear();

 signals:
  // The catalogue changed: screens rebuild their texts.
  void changed();

 private:
  LocalizationScope() = default;

  AppLocale locale_;
  std::shared_ptr<const AppLocalizations> current_;
};

// True for the languages whose screens are laid out right to left.
bool isRightToLeftLanguage(const QString& languageCode);

}  // namespace kv
