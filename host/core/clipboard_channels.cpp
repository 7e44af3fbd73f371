/*
 * Answers the application's calls on three channels: secret copies on the clipboard, screen
 * capture and deep links. Each constructor installs a handler that forwards to the object's own
 * handle(), which picks the work by method name and answers unknown names as not implemented. The
 * clipboard side remembers the number of one copy, set when a secret is placed and used up when it
 * is cleared. The deep-link side keeps one pending link until it is asked for, and pushes later
 * links to the application itself.
 */
#include "host/core/clipboard_channels.h"

#include <QApplication>
#include <QWidget>

#include "host/core/host_log.h"
#include "host/platform/sensitive_clipboard.h"

namespace kv::host {

// The clipboard is held by reference and must outlive the channel. The handler captures this, so
// it is installed only once the members are built.
ClipboardChannel::ClipboardChannel(BinaryMessenger& messenger, QObject* parent, SensitiveClipboard& clipboard)
    : QObject(parent), _clipboard(clipboard), _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

ClipboardChannel::~ClipboardChannel() = default;

// The number is zeroed before the clipboard is asked, so it is spent whatever the answer: after a
// copy numbered 7, the first call passes 7 and the next passes 0.
bool ClipboardChannel::clearOwnCopy() {
  const uint32_t sequence = _sensitiveCopySequence;
  _sensitiveCopySequence = 0;
  return _clipboard.clearIfHolds(sequence);
}

void ClipboardChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method == QLatin1String("copySensitive")) {
    const ChannelValue* text = call.arguments.isMap() ? call.arguments.toMap().find("text") : nullptr;
    // A missing or non-text argument gets the same false as a failed placement, not an error.
    if (!text || !text->isString()) {
      result.success(false);
      return;
    }
    const uint32_t sequence = _clipboard.placeSecret(text->toString());
    // On failure the number of an earlier copy stays, so a later "clear" can still remove that
    // one.
    if (sequence == 0) {
      HostLog("clipboard: sensitive copy not placed");
      result.success(false);
      return;
    }
    _sensitiveCopySequence = sequence;
    result.success(true);
    return;
  }
  if (call.method == QLatin1String("clear")) {
    // Only the host's own copy is removed; whatever else the clipboard holds stays.
    result.success(clearOwnCopy());
    return;
  }
  result.notImplemented();
}

ScreenPrivacyChannel::ScreenPrivacyChannel(BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

void ScreenPrivacyChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method != QLatin1String("setCaptureAllowed")) {
    result.notImplemented();
    return;
  }
  // The arguments are checked before the refusal, so a malformed call gets INVALID_ARGS and a
  // well-formed one UNSUPPORTED, whether it asks for true or false.
  const ChannelValue* allowed = call.arguments.isMap() ? call.arguments.toMap().find("allowed") : nullptr;
  if (!allowed || !allowed->isBool()) {
    result.error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Expected {allowed: bool}"));
    return;
  }
  // One log line per channel object, however often the application asks.
  if (!_logged) {
    _logged = true;
    HostLog("screen capture: exclusion not supported on this desktop");
  }
  result.error(QStringLiteral("UNSUPPORTED"), QStringLiteral("Screen capture exclusion is not supported"));
}

DeepLinkChannel::DeepLinkChannel(BinaryMessenger& messenger, QObject* parent, WindowHooks hooks,
                                 QString initialLink)
    : QObject(parent),
      _hooks(std::move(hooks)),
      _pendingLink(std::move(initialLink)),
      _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

void DeepLinkChannel::sendDeepLink(const QString& link) {
  // The reply is dropped, and the link is not kept as pending if nobody takes it.
  _channel.invokeMethod(QStringLiteral("onDeepLink"), ChannelValue(link), [](const MethodResponse&) {});
}

bool DeepLinkChannel::bringToFront() {
  QWidget* window = _hooks.window.data();
  if (!window) return false;
  // Tested first because Qt counts a minimised window as visible; the hooks below are for a hidden
  // window only.
  if (window->isMinimized()) {
    window->showNormal();
  } else if (!window->isVisible()) {
    // The start-up wait ends before the window appears, and the notice goes out once it is shown.
    _hooks.runEndStartupWait();
    window->show();
    _hooks.runNotifyShownFromTray();
  }
  window->raise();
  window->activateWindow();
  // Read straight after the request, so where the window system activates windows later this can
  // still be false.
  if (window->isActiveWindow()) return true;
  // Refused (focus stealing prevention): ask for attention until the user comes to the window.
  QApplication::alert(window, 0);
  return false;
}

void DeepLinkChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method == QLatin1String("getInitialLink")) {
    if (_pendingLink.isEmpty()) {
      result.success(ChannelValue());
      return;
    }
    QString link;
    // The swap empties the pending link, so a second request gets a null value unless a new link
    // was set in between.
    link.swap(_pendingLink);
    result.success(link);
    return;
  }
  if (call.method == QLatin1String("bringToFront")) {
    result.success(bringToFront());
    return;
  }
  result.notImplemented();
}

ClipboardChannel* registerClipboardChannel(BinaryMessenger& messenger, QObject* owner,
                                           SensitiveClipboard& clipboard) {
  return new ClipboardChannel(messenger, owner, clipboard);
}

ScreenPrivacyChannel* registerScreenPrivacyChannel(BinaryMessenger& messenger, QObject* owner) {
  return new ScreenPrivacyChannel(messenger, owner);
}

DeepLinkChannel* registerDeepLinkChannel(BinaryMessenger& messenger, QObject* owner, WindowHooks hooks,
                                         QString initialLink) {
  return new DeepLinkChannel(messenger, owner, std::move(hooks), std::move(initialLink));
}

}  // namespace kv::host
