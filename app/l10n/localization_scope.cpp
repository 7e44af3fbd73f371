#include "app/l10n/localization_scope.h"

#include <QFont>
#include <QGuiApplication>

#include "app/l10n/app_localizations.h"
#include "platform/ui/font_anchors.h"

namespace kv {
namespace {

// The screens' text fonts end in "Noto Sans", which has no Arabic, Bengali or Devanagari letters: the face that
// takes over for those is the one the language is written in (Urdu in Nastaliq, not in the Arabic Naskh).
void useTheLanguagesFace(const QString& code) {
  static const QString kBase = QStringLiteral("Noto Sans");
  QString face;
  if (code == u"ar") face = QStringLiteral("Noto Naskh Arabic");
  if (code == u"ur") face = QStringLiteral("Noto Nastaliq Urdu");
  if (code == u"bn") face = QStringLiteral("Noto Sans Bengali");
  if (code == u"hi") face = QStringLiteral("Noto Sans Devanagari");
  if (QFont::substitutes(kBase) == (face.isEmpty() ? QStringList() : QStringList{face.toLower()})) return;
  // Nastaliq joins its letters at outline points that Qt reads upside down: the copy that joins them by their
  // coordinates takes the face's place before its first use.
  if (!face.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    ui::registerWithAnchorsByCoordinates(face);
  }
  QFont::removeSubstitutions(kBase);
  if (!face.isEmpty()) QFont::insertSubstitution(kBase, face);
  // Qt keeps the face it found for a script in its font cache, Arabic's for Urdu too: the cache starts again,
  // and every font, those the open screens hold included, looks its faces up anew on its next use.
  QFont::cleanup();
}

}  // namespace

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
  useTheLanguagesFace(code);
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
