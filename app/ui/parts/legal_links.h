#pragma once

#include "platform/state/provider.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace kv {

enum class LegalPage { terms, privacy };

// "terms" and "privacy": the page's path segment on the site.
QString legalPagePath(LegalPage page);

class LegalLinks {
 public:
  // The maker's site; English pages live directly under it, the others under a folder per language.
  static inline const QString kSite = QStringLiteral("https://kestravin.app");

  // The page for the language; a language outside the 13 gives the English page.
  static QUrl uri(LegalPage page, const QString& languageCode);
};

// What a trip to the browser needs of the rest of the application.
class LegalPageLauncher {
 public:
  virtual ~LegalPageLauncher() = default;
  // The timed lifecycle exemption (120 seconds) that keeps the minimise and idle locks back meanwhile.
  virtual void temporarilyIgnoreLifecycle() = 0;
  virtual bool canLaunch(const QUrl& url) = 0;
  // Opens the address in the default browser.
  virtual QCoro::Task<void> launchExternal(QUrl url) = 0;
};

// Bound by the app root, which owns the lock state; a read before that fails and is logged by launchLegalPage.
extern const Provider<LegalPageLauncher> legalPageLauncherProvider;

// Opens the page in the default browser under a lifecycle exemption. Failures are only logged.
QCoro::Task<void> launchLegalPage(ProviderScope& reader, LegalPage page, QString languageCode);

}  // namespace kv
