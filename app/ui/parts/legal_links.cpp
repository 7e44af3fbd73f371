/*
 * Builds a legal page's address and opens it: the launcher is read from the scope, and its
 * lifecycle exemption starts before the browser is asked.
 */
#include "app/ui/parts/legal_links.h"

#include "app/state/error_type_name.h"
#include "platform/log/log.h"

#include <QStringList>

namespace kv {

QString legalPagePath(LegalPage page) {
  return page == LegalPage::terms ? QStringLiteral("terms") : QStringLiteral("privacy");
}

QUrl LegalLinks::uri(LegalPage page, const QString& languageCode) {
  static const QStringList kTranslated = QStringLiteral("tr de es fr pt ru zh ja ar hi bn ur").split(u' ');
  const QString code = languageCode.toLower();
  // The whole lower-cased code must match: "DE" with the terms page gives "/de/terms", while "en"
  // or "pt-BR" gives "/terms".
  const QString languagePart = kTranslated.contains(code) ? u'/' + code : QString();
  return QUrl(kSite + languagePart + u'/' + legalPagePath(page));
}

const Provider<LegalPageLauncher> legalPageLauncherProvider("legalPageLauncher");

QCoro::Task<void> launchLegalPage(ProviderScope& reader, LegalPage page, QString languageCode) {
  const QUrl url = LegalLinks::uri(page, languageCode);
  // The co_await lies inside the try, so a failure after suspension is logged too.
  try {
    std::shared_ptr<LegalPageLauncher> launcher = reader.readShared(legalPageLauncherProvider);
    launcher->temporarilyIgnoreLifecycle();
    if (launcher->canLaunch(url)) co_await launcher->launchExternal(url);
  } catch (...) {
    log::print(QStringLiteral("Legal link launch error: ") + currentErrorTypeName());
  }
}

}  // namespace kv
