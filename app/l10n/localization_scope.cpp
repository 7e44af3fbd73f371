#include "app/l10n/localization_scope.h"

#include <QGuiApplication>

#include "app/l10n/app_localizations.h"

namespace kv {

LocalizationScope& LocalizationScope::instance() {
  static LocalizationScope scope;
  return scope;
}

void LocalizationScope::setLocale(const AppLocale& locale) {
  const AppLocalizationsDelegate& delegate = AppLocalizations::delegate;
  AppLocale resolved = locale;
  if (!delegate.isSupported(resolved)) resolved = supportedAppLocales().value(0);
  const QString code = resolved.canonicalLanguageCode();
  if (current_ != nullptr && current_->localeName == code) {
    locale_ = locale;
    return;
  }
  current_ = std::make_shared<const AppLocalizations>(delegate.load(resolved));
  locale_ = locale;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setLayoutDirection(isRightToLeftLanguage(code) ? Qt::RightToLeft : Qt::LeftToRight);
  }
  emit changed();
}

void LocalizationScope::clear() {
  if (current_ == nullptr) return;
  current_.reset();
  locale_ = AppLocale{};
  emit changed();
}

bool isRightToLeftLanguage(const QString& languageCode) {
  const QString code = canonicalLanguageCode(languageCode);
  return code == u"ar" || code == u"ur";
}

}  // namespace kv
