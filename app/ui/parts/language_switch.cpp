/*
 * Swaps the active catalogue and sends LanguageChange to the top-level widgets only if one was
 * loaded before and the pointer now differs, so a first load returns false.
 */
#include "app/ui/parts/language_switch.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kv {

bool switchAppLanguage(const AppLocale& locale) {
  LocalizationScope& texts = LocalizationScope::instance();
  const AppLocalizations* before = texts.current();
  texts.setLocale(locale);
  if (before == nullptr || texts.current() == before) return false;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window, &change);
  }
  return true;
}

}  // namespace kv
