/*
 * Pins an item's secret or one-time-code seed on a host card, and counts the open screens that
 * show secrets while passing the capture permission to the host. A show request becomes an
 * argument map sent over the channel, and the host's answer decides between a confirmation toast,
 * a warning toast and silence. The privacy half keeps its count and notifier behind shared
 * pointers, so that a release handed to a screen can outlive the service. Failed host calls end
 * here as a log line, a toast or nothing and are not thrown on to the caller.
 */
#include "app/services/desktop/keep_on_screen_service.h"

#include "app/l10n/app_localizations.h"
#include "app/services/crypto_errors.h"
#include "platform/log/log.h"

namespace kv {

// Blankness is judged on trimmed text, but only the seed and the descriptive fields are sent
// trimmed. A secret " ab " goes out with its spaces, while a secret of spaces together with an
// empty seed gives no arguments at all.
std::optional<ChannelValue> KeepOnScreenService::startArguments(const KeepOnScreenRequest& request, bool isDark,
                                                                const QString& languageCode,
                                                                const QString& copyLabel) {
  // The card copies what it shows: the secret goes exactly as stored; a blank one is none.
  const QString secret = request.secret.trimmed().isEmpty() ? QString() : request.secret;
  const QString seed = request.totpSeed.trimmed();
  if (secret.isEmpty() && seed.isEmpty()) return std::nullopt;
  const QString title = request.title.trimmed();
  ChannelMap args{{"title", title.isEmpty() ? QStringLiteral("Kestravin") : title},
                  {"username", request.username.trimmed()},
                  {"secret", secret},
                  {"label", request.label.trimmed()},
                  {"isDark", isDark},
                  {"locale", languageCode.toLower()},
                  {"clipboardClearSeconds", kClipboardClearSeconds},
                  {"copyLabel", copyLabel}};
  // The code label travels only with a seed, since without one there is no code for it to name.
  if (!seed.isEmpty()) {
    args.insert("totpSeed", seed);
    const QString codeLabel = request.codeLabel.trimmed();
    if (!codeLabel.isEmpty()) args.insert("codeLabel", codeLabel);
  }
  return ChannelValue(std::move(args));
}

QString KeepOnScreenService::unavailableMessage(const AppLocalizations& l10n, const std::optional<QString>& code) {
  return code == QStringLiteral("SCREEN_CAPTURED") ? l10n.keepOnScreenScreenCaptured()
                                                   : l10n.keepOnScreenUnavailable();
}

// Both parameters are taken by value, so the coroutine frame owns them across the wait for the
// host; references could dangle by then.
QCoro::Task<bool> KeepOnScreenService::show(KeepOnScreenContext context, KeepOnScreenRequest request) {
  std::shared_ptr<KeepOnScreenService> self = shared_from_this();
  const AppLocalizations* screenL10n = context.l10n ? context.l10n() : nullptr;
  const QString copyLabel = (screenL10n ? *screenL10n : englishAppLocalizations()).keepOnScreenCopyButton();
  std::optional<ChannelValue> args = startArguments(request, context.isDark, context.languageCode, copyLabel);
  if (!args) co_return false;
  // A context without a mounted callback counts as mounted.
  auto mounted = [&context] { return !context.mounted || context.mounted(); };
  auto showUnavailable = [&](const std::optional<QString>& code) {
    // The catalogue is asked for again on each use instead of being kept across the wait, because
    // the screen may have gone in the meantime.
    const AppLocalizations* l10n = context.l10n ? context.l10n() : nullptr;
    if (mounted() && l10n && context.showToast) context.showToast(unavailableMessage(*l10n, code), true, 4000);
  };
  try {
    auto invoking = _channel.invoke("startKeepOnScreen", *args);
    const ChannelValue answer = co_await invoking;
    if (answer == ChannelValue(true)) {
      // This comes before the mounted check: the card is up even if the asking screen has closed,
      // so the lock exemption must still cover its 90 seconds.
      if (context.ignoreLifecycle) context.ignoreLifecycle(kCardMs);
      if (!mounted()) co_return false;
      const AppLocalizations* l10n = context.l10n ? context.l10n() : nullptr;
      if (context.showToast) {
        context.showToast((l10n ? *l10n : englishAppLocalizations()).keepOnScreenPinnedToast(), false, 3000);
      }
      co_return true;
    }
    // Only an explicit false is reported as unavailable. An answer that is neither true nor false
    // ends without a toast.
    if (answer == ChannelValue(false)) showUnavailable(std::nullopt);
    co_return false;
  } catch (const PlatformException& e) {
    // A cancelled request is no failure, so it is neither logged nor shown.
    if (e.code() == QLatin1String("CANCELLED")) co_return false;
    log::print(QStringLiteral("KeepOnScreenService: native card not shown (") + e.code() + u')');
    showUnavailable(e.code());
  } catch (...) {
    log::print(QStringLiteral("KeepOnScreenService: native card not shown (") + desktopErrorType() + u')');
    showUnavailable(std::nullopt);
  }
  co_return false;
}

// Nothing is reported back or logged, so a caller cannot tell whether a card was open.
QCoro::Task<> KeepOnScreenService::stop() {
  std::shared_ptr<KeepOnScreenService> self = shared_from_this();
  try {
    ChannelMap args{{"reason", "vaultLocked"}};
    auto invoking = _channel.invoke("stopKeepOnScreen", ChannelValue(std::move(args)));
    co_await invoking;
  } catch (...) {
  }
}

ScreenPrivacyService::ScreenPrivacyService(BinaryMessenger* messenger, QString platform, bool underTestHarness)
    : _channel(kChannelName, messenger), _platform(std::move(platform)), _underTestHarness(underTestHarness) {}

// Capture starts out forbidden on Windows and macOS and allowed on every other platform name,
// Android included, although Android can also be switched.
bool ScreenPrivacyService::defaultAllowedOn(const QString& platform) {
  return platform != QLatin1String("windows") && platform != QLatin1String("macos");
}

QString ScreenPrivacyService::currentPlatform() {
#if defined(Q_OS_WIN)
  return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_ANDROID)
  return QStringLiteral("android");
#else
  return QStringLiteral("linux");
#endif
}

// Gates each host call of this service: on Linux, or under the test harness, a permission change
// returns without touching the channel.
bool ScreenPrivacyService::enabled() const {
  const bool platformCan = _platform == QLatin1String("android") || _platform == QLatin1String("windows") ||
                           _platform == QLatin1String("macos");
  return platformCan && !_underTestHarness;
}

// The task is dropped on purpose of the plain interface: the coroutine catches its own host
// errors, so none is lost with it.
void ScreenPrivacyService::setCaptureAllowed(bool allowed) { setCaptureAllowedAsync(allowed); }

QCoro::Task<> ScreenPrivacyService::setCaptureAllowedAsync(bool allowed) {
  if (!enabled()) co_return;
  try {
    ChannelMap args{{"allowed", allowed}};
    auto invoking = _channel.invoke("setCaptureAllowed", ChannelValue(std::move(args)));
    co_await invoking;
  } catch (const MissingPluginException&) {
  } catch (const PlatformException& e) {
    log::print(QStringLiteral("ScreenPrivacyService: setCaptureAllowed failed (") + e.code() + u')');
  } catch (...) {
    log::print(QStringLiteral("ScreenPrivacyService: setCaptureAllowed failed (") + desktopErrorType() + u')');
  }
}

// Each call adds one hold and returns the function that ends it. Two holds make the count 2;
// calling the first release twice brings it to 1, not 0.
SensitiveScreens::Release ScreenPrivacyService::holdSensitiveScreen() {
  ++*_count;
  emit _changed->changed();
  // The flag is shared, so copies of the release function still end the hold only once between
  // them.
  auto released = std::make_shared<bool>(false);
  // Weak references let a release that runs after the service is gone do nothing, without keeping
  // the service's state alive.
  std::weak_ptr<int> count = _count;
  std::weak_ptr<NotifierBase> changed = _changed;
  return [released, count, changed] {
    if (*released) return;
    *released = true;
    // The count drops before the signal, so that listeners reading it in their handler see the new
    // value.
    if (std::shared_ptr<int> c = count.lock()) --*c;
    if (std::shared_ptr<NotifierBase> n = changed.lock()) emit n->changed();
  };
}

// The service must be owned by a shared pointer, because its coroutines call shared_from_this().
const Provider<KeepOnScreenService> keepOnScreenServiceProvider("keepOnScreenService", [](ProviderScope& scope) {
  return std::make_shared<KeepOnScreenService>(scope.read(desktopHostLinkProvider).messenger);
});

const Provider<ScreenPrivacyService> screenPrivacyServiceProvider("screenPrivacyService", [](ProviderScope& scope) {
  return std::make_shared<ScreenPrivacyService>(scope.read(desktopHostLinkProvider).messenger,
                                                ScreenPrivacyService::currentPlatform(),
                                                qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS"));
});

void bindScreenPrivacyService(ProviderScope& scope) {
  const auto service = [](ProviderScope& s) { return s.readShared(screenPrivacyServiceProvider); };
  scope.override<SensitiveScreens>(sensitiveScreensProvider, service);
  scope.override<ScreenPrivacyAccess>(screenPrivacyProvider, service);
}

}  // namespace kv
