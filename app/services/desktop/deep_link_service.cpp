/*
 * Receives links from the host, both the start-up one it asks for and those sent later, and passes
 * them on as Qt signals. A one-time-password link that comes at start-up, or while nobody is
 * connected to its signal, is kept in a single slot that getPendingOtpAuthUrl empties. That method
 * and waitForScheme both run initialize first, which installs the handler and then asks the host.
 * The coroutines hold a shared pointer to the service across their waits, so a shared_ptr must own
 * it.
 */
#include "app/services/desktop/deep_link_service.h"

#include "platform/async/time_providers.h"
#include "platform/log/log.h"

#include <QMetaMethod>
#include <QUrl>

namespace kv {

DesktopDeepLinkService::DesktopDeepLinkService(BinaryMessenger* messenger, std::shared_ptr<TimerFactory> timers)
    : _channel(kChannelName, messenger), _timers(std::move(timers)) {}

bool DesktopDeepLinkService::isOtpAuthLink(const QString& text) {
  qsizetype start = 0;
  while (start < text.size() && text.at(start).isSpace()) ++start;
  const QString lower = text.mid(start).toLower();
  return lower.startsWith(QLatin1String("otpauth://")) || lower.startsWith(QLatin1String("apple-otpauth://"));
}

QString DesktopDeepLinkService::normalizeOtpAuthLink(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.toLower().startsWith(QLatin1String("apple-otpauth://"))) {
    return QStringLiteral("otpauth://") + trimmed.mid(16);
  }
  return trimmed;
}

void DesktopDeepLinkService::_emitLink(const QString& link) {
  emit linkReceived(link);
  if (!isOtpAuthLink(link)) return;
  // An open vault's screen takes the link now. While the vault is locked no screen listens: the newest link waits
  // for the screen that the unlock opens.
  if (isSignalConnected(QMetaMethod::fromSignal(&DesktopDeepLinkService::otpAuthLinkReceived))) {
    emit otpAuthLinkReceived(normalizeOtpAuthLink(link));
  } else {
    _pendingOtpAuth = normalizeOtpAuthLink(link);
  }
}

void DesktopDeepLinkService::listen() {
  if (_handlerInstalled) return;
  _handlerInstalled = true;
  // The channel belongs to this object and keeps the handler, so a strong pointer here would form
  // a cycle and the service would never be destroyed.
  std::weak_ptr<DesktopDeepLinkService> weak = weak_from_this();
  _channel.setHandler([weak](const MethodCall& call, MethodResult result) {
    std::shared_ptr<DesktopDeepLinkService> self = weak.lock();
    if (self && call.method == QLatin1String("onDeepLink")) {
      // An argument that is not text counts as an empty link: the host still gets its success
      // answer, but nothing is emitted.
      const QString link = call.arguments.isString() ? call.arguments.toString().trimmed() : QString();
      result.success();
      if (!link.isEmpty()) self->_emitLink(link);
      return;
    }
    result.notImplemented();
  });
}

QCoro::Task<> DesktopDeepLinkService::initialize() {
  std::shared_ptr<DesktopDeepLinkService> self = shared_from_this();
  // A later caller, even one arriving while the host is still being asked, waits for the first run
  // instead of asking again.
  if (_initialized) {
    std::shared_ptr<Completion> running = _initialized;
    co_await *running;
    co_return;
  }
  auto done = std::make_shared<Completion>();
  _initialized = done;
  // The handler goes in before the question, so a link sent while the answer is pending is not
  // missed.
  listen();
  try {
    auto asking = _channel.invoke("getInitialLink");
    const ChannelValue answer = co_await asking;
    const QString link = answer.isString() ? answer.toString().trimmed() : QString();
    if (!link.isEmpty()) {
      if (isOtpAuthLink(link)) {
        // A link handed over while the host was asked is the newer one.
        if (!_pendingOtpAuth) _pendingOtpAuth = normalizeOtpAuthLink(link);
      } else {
        emit linkReceived(link);
      }
    }
  } catch (...) {
    // The failure stops here so that complete() below is reached; otherwise callers waiting on
    // this run would hang.
    log::print(QStringLiteral("DesktopDeepLinkService: getInitialLink error (") + desktopErrorType() + u')');
  }
  done->complete();
}

QCoro::Task<std::optional<QString>> DesktopDeepLinkService::getPendingOtpAuthUrl() {
  std::shared_ptr<DesktopDeepLinkService> self = shared_from_this();
  auto initializing = initialize();
  co_await initializing;
  std::optional<QString> link = std::exchange(_pendingOtpAuth, std::nullopt);
  co_return link;
}

QCoro::Task<QString> DesktopDeepLinkService::waitForScheme(std::function<bool(const QString&)> accept) {
  std::shared_ptr<DesktopDeepLinkService> self = shared_from_this();
  auto initializing = initialize();
  co_await initializing;
  struct Wait {
    Completion done;
    std::optional<QString> link;
  };
  auto wait = std::make_shared<Wait>();
  const QString scheme = QString::fromLatin1(kScheme).trimmed().toLower();
  // Connected only after initialisation, so the start-up link, emitted before that, cannot end
  // this wait.
  QMetaObject::Connection connection =
      connect(this, &DesktopDeepLinkService::linkReceived, this, [wait, scheme, accept](const QString& link) {
        if (wait->done.isCompleted()) return;
        const QUrl url(link, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().toLower() != scheme) return;
        if (accept && !accept(link)) return;
        wait->link = link;
        wait->done.complete();
      });
  std::unique_ptr<Timer> limit = _timers->startSingleShot(kWaitForSchemeMs, [wait] { wait->done.complete(); });
  co_await wait->done;
  disconnect(connection);
  limit.reset();
  // Both the timer and an accepted link complete the wait; a missing link means the time ran out.
  if (!wait->link) throw DeepLinkTimeoutException();
  co_return *wait->link;
}

QCoro::Task<bool> DesktopDeepLinkService::bringToFront() {
  std::shared_ptr<DesktopDeepLinkService> self = shared_from_this();
  try {
    auto invoking = _channel.invoke("bringToFront");
    const ChannelValue answer = co_await invoking;
    co_return answer == ChannelValue(true);
  } catch (...) {
  }
  co_return false;
}

DesktopAppWindowService& DesktopAppWindowService::instance() {
  // Never deleted, so no destructor runs at process exit and references stay valid.
  static DesktopAppWindowService* service = new DesktopAppWindowService;
  return *service;
}

const Provider<DesktopDeepLinkService> deepLinkServiceProvider("deepLinkService", [](ProviderScope& scope) {
  return std::make_shared<DesktopDeepLinkService>(scope.read(desktopHostLinkProvider).messenger,
                                                  scope.readShared(timerFactoryProvider));
});

const Provider<DesktopWindowStateService> windowStateServiceProvider("windowStateService", [](ProviderScope& scope) {
  return std::make_shared<DesktopWindowStateService>(scope.read(desktopHostLinkProvider).messenger);
});

}  // namespace kv
