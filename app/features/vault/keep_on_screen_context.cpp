/*
 * Packs what the keep on screen service needs from a widget into callbacks that may outlive it.
 * The widget is held by a QPointer and the auth notifier by a weak pointer, so the context keeps
 * neither alive, and each callback checks its target when called. Theme and language are snapshots
 * taken now.
 */
#include "app/features/vault/keep_on_screen_context.h"

#include "app/features/auth/auth_notifier.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/toast.h"
#include "app/ui/theme/semantic_colors.h"

#include <QLocale>
#include <QPointer>

namespace kv {

KeepOnScreenContext keepOnScreenContextOf(QWidget* widget) {
  KeepOnScreenContext context;
  QPointer<QWidget> guard(widget);
  context.isDark = KvThemeBuildContext::isDarkMode(widget);
  // "de_AT" gives "de"; without a widget the language is English.
  context.languageCode = widget ? widget->locale().name().section(u'_', 0, 0).toLower() : QStringLiteral("en");
  context.l10n = [guard]() -> const AppLocalizations* { return guard ? AppLocalizations::of(guard) : nullptr; };
  context.mounted = [guard] { return !guard.isNull(); };
  try {
    std::shared_ptr<AuthNotifier> auth = rootScope().readShared(authProvider);
    std::weak_ptr<AuthNotifier> weak = auth;
    context.ignoreLifecycle = [weak](qint64 ms) {
      if (std::shared_ptr<AuthNotifier> notifier = weak.lock()) notifier->temporarilyIgnoreLifecycle(ms);
    };
  } catch (...) {
  }
  context.showToast = [guard](const QString& text, bool warning, qint64 durationMs) {
    if (!guard) return;
    TovikToastOptions options;
    options.durationMs = durationMs;
    options.icon = warning ? KvGlyph::warningTriangle : KvGlyph::check;
    TovikToast::show(guard, text, options);
  };
  return context;
}

}  // namespace kv
