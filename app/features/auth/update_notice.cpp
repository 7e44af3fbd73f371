/*
 * Looks for a newer app version on timers and offers its download page in a snack bar. attach()
 * arms a delayed first check and a repeating one when it first hears of an unlocked state, and
 * both timers run maybeShow(). That coroutine lets one check run at a time; a failure is only
 * logged, and the next tick tries again.
 */
#include "app/features/auth/update_notice.h"

#include "app/features/auth/app_root_services.h"
#include "app/features/auth/auth_notifier.h"
#include "app/l10n/app_localizations.h"
#include "app/state/error_type_name.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"

#include <QPointer>

namespace kv {

UpdateNotice::UpdateNotice(AppRootServices& services, TimerFactory& timers, std::function<QString()> languageCode,
                           QObject* parent)
    : QObject(parent), _services(services), _timers(timers), _languageCode(std::move(languageCode)) {}

UpdateNotice::~UpdateNotice() = default;

void UpdateNotice::attach(AuthNotifier& auth, std::function<bool()> isMounted) {
  if (!_services.updateCheckSupported()) return;
  _isMounted = std::move(isMounted);
  auth.listen(this, [this](AuthState state) {
    // The repeating timer doubles as the mark that both are armed, so a later unlock starts no
    // second pair.
    if (state != AuthState::unlocked || _periodic) return;
    _periodic = _timers.startRepeating(kPeriodMs, [this] { maybeShow(); });
    _first = _timers.startSingleShot(kFirstCheckDelayMs, [this] { maybeShow(); });
  });
}

QCoro::Task<> UpdateNotice::maybeShow() {
  if (_inProgress || !_isMounted || !_isMounted()) co_return;
  _inProgress = true;
  // This object can be destroyed while the check is awaited, so members are used afterwards only
  // if this pointer is still set.
  const QPointer<UpdateNotice> alive(this);
  try {
    const std::optional<AvailableUpdate> update = co_await _services.checkForUpdate();
    if (alive && update && _isMounted()) {
      const QString language = _languageCode ? _languageCode() : QStringLiteral("en");
      const AppLocalizations l10n = appLocalizationsForLanguage(language);
      const QString page = _services.updateDownloadPage(language);
      // The action can run after this notice is gone, so it captures the services pointer and a
      // copy of the page, not this.
      AppRootServices* services = &_services;
      const bool shown = _services.showUpdateSnackBar(
          l10n.updateAvailableMessage(update->version), l10n.updateDownloadAction(), [services, page] {
            try {
              services->openExternal(page);
            } catch (...) {
              log::print(QStringLiteral("UpdateNotice: download page not opened (%1)").arg(currentErrorTypeName()));
            }
          });
      if (shown) co_await _services.markUpdateNotified(update->build);
    }
  } catch (...) {
    log::print(QStringLiteral("UpdateNotice: skipped (%1)").arg(currentErrorTypeName()));
  }
  if (alive) _inProgress = false;
}

}  // namespace kv
