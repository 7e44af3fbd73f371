#pragma once

// Three small channels: the clipboard for secrets, screen privacy and deep links.
//
// "com.kestravin.app/clipboard": "copySensitive" {text} places a secret on the clipboard, kept out of
// clipboard history; "clear" removes that copy only while the clipboard still holds it. Both answer what
// actually happened, so the application can fall back to its own copy or its own check.
// "com.kestravin/screen_privacy": the desktop offers no way to keep a window out of screen capture, so valid
// requests are answered UNSUPPORTED.
// "com.kestravin.app/deep_link": hands the start-up link out once and brings the window to the front.

#include <QObject>
#include <QString>
#include <cstdint>

#include "host/core/window_hooks.h"
#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

class SensitiveClipboard;

class ClipboardChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/clipboard";

  ClipboardChannel(BinaryMessenger& messenger, QObject* parent, SensitiveClipboard& clipboard);
  ~ClipboardChannel() override;

  // Number of the host's last sensitive copy; 0 = none.
  uint32_t sensitiveCopySequence() const { return _sensitiveCopySequence; }

  // Removes the host's last sensitive copy if the clipboard still holds it and forgets it in every case (on a
  // lock request, at the end of the session and when the window goes away). Answers whether it removed it.
  bool clearOwnCopy();
  // The keep-on-screen card's copies count as the host's last sensitive copy too; a cleared card copy is
  // forgotten here when it was the last one.
  void noteSensitiveCopy(uint32_t sequence) { _sensitiveCopySequence = sequence; }
  void forgetSensitiveCopy(uint32_t sequence) {
    if (_sensitiveCopySequence == sequence) _sensitiveCopySequence = 0;
  }

 private:
  void handle(const MethodCall& call, MethodResult result);

  SensitiveClipboard& _clipboard;
  uint32_t _sensitiveCopySequence = 0;
  MethodChannel _channel;
};

class ScreenPrivacyChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin/screen_privacy";

  ScreenPrivacyChannel(BinaryMessenger& messenger, QObject* parent);

 private:
  void handle(const MethodCall& call, MethodResult result);

  bool _logged = false;
  MethodChannel _channel;
};

class DeepLinkChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/deep_link";

  DeepLinkChannel(BinaryMessenger& messenger, QObject* parent, WindowHooks hooks, QString initialLink = {});

  // The link "getInitialLink" hands out next (a second start's link replaces the start-up one).
  void setPendingLink(const QString& link) { _pendingLink = link; }
  const QString& pendingLink() const { return _pendingLink; }

  // Tells the application about a link that a second start handed over.
  void sendDeepLink(const QString& link);

  // Restores or shows the window and asks for the foreground; when refused, the window asks for attention
  // until it is activated. Answers whether the window is now the active one.
  bool bringToFront();

 private:
  void handle(const MethodCall& call, MethodResult result);

  WindowHooks _hooks;
  QString _pendingLink;
  MethodChannel _channel;
};

// Create the channels on the host's messenger, owned by `owner` (the main window). Call on the UI thread.
ClipboardChannel* registerClipboardChannel(BinaryMessenger& messenger, QObject* owner,
                                           SensitiveClipboard& clipboard);
ScreenPrivacyChannel* registerScreenPrivacyChannel(BinaryMessenger& messenger, QObject* owner);
DeepLinkChannel* registerDeepLinkChannel(BinaryMessenger& messenger, QObject* owner, WindowHooks hooks,
                                         QString initialLink);

}  // namespace kv::host
