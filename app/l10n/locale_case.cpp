/*
 * Capitalises text through ICU and picks a list separator, both by locale name.
 */
#include "app/l10n/locale_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kv {

QString upperCaseFor(const QString& text, const QString& localeName) {
  icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  s.toUpper(icu::Locale(localeName.toLatin1().constData()));
  // The length comes from the result because capitals can lengthen a text: "ß" becomes "SS".
  return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

QString listSeparatorFor(const QString& localeName) {
  // Bare codes only: "ar_EG" would get the plain comma.
  if (localeName == u"ar" || localeName == u"ur") return QStringLiteral("\u060C ");
  if (localeName == u"ja" || localeName == u"zh") return QStringLiteral("\u3001");
  return QStringLiteral(", ");
}

}  // namespace kv
