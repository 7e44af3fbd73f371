#pragma once

// The keep-on-screen card and its channel "com.kestravin.app/keep_on_screen".
//
// The card shows one item's secret, user name and one-time code in a small frameless window that stays on
// top, never takes the focus, can be dragged, and closes by itself after 90 seconds. Each value copies with
// one click as a secret; a copy from the card is removed again after the clear delay (60 seconds until the
// application sends another), on a lock and when the window goes, but only while the clipboard still holds
// it. The card computes its codes itself, so it keeps counting while the application is busy or locked.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "host/core/clipboard_channels.h"
#include "host/core/window_hooks.h"
#include "host/platform/hud_totp.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

class SensitiveClipboard;

// A secret text argument as a copy of its own; the decoded original, which the call's arguments and every copy
// of them share, is overwritten with zeros in place (a plain wipe would detach and clear only a fresh copy).
QString takeSecretArgument(const ChannelMap& map, const char* key);

// How many of `count` characters fit into `space` logical pixels, and how wide each cell is.
struct SecretCells {
  int cellWidth = 0;
  int drawn = 0;
};
SecretCells layoutSecretCells(int count, int space);

// The copy caption by a two-letter locale; "Copy" for anything else.
QString defaultCopyLabel(const QString& locale);

// The secret split into characters; a surrogate pair is one character.
QStringList splitCharacters(const QString& text);

class KeepOnScreenCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 412;
  static constexpr int kHeader = 44;
  static constexpr int kSecretHeight = 90;
  static constexpr int kCodeHeight = 58;
  static constexpr int kUserRow = 26;
  static constexpr int kLifetimeSeconds = 90;
  static constexpr int kEdgeGap = 24;

  enum class Target { None, Close, CopySecret, CopyCode, CopyUsername, Drag };

  struct Content {
    QString header;
    QString secret;
    QString username;
    QString codeLabel;
    QString copyLabel;
    QString defaultCopyLabel;
    bool isDark = true;
  };

  KeepOnScreenCard(Content content, HudCodeState code, const Clock& clock, TimerFactory& timers);
  ~KeepOnScreenCard() override;

  // Wipes the values and schedules the window's deletion.
  void wipe();

  Target hitTest(const QPoint& point) const;
  // What a press at `target` does; a copy's text goes to `copy`.
  void activate(Target target);

  int secondsLeft() const { return _secondsLeft; }
  const HudCodeState& code() const { return _code; }
  bool copied(Target target) const;
  int secretTop() const { return _secretTop; }
  int codeTop() const { return _codeTop; }
  int usernameTop() const { return _usernameTop; }
  const Content& content() const { return _content; }

  // Set by the channel: places a copy, answers whether it was placed.
  std::function<void(const QString& text)> copy;
  // The card asks to be closed (close mark or lifetime).
  std::function<void()> closeRequested;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect closeRect() const;
  QRect secretButton() const;
  QRect codeButton() const;
  QRect usernamePill() const;
  QString caption(bool copiedFlag) const;
  void tick();
  void refreshCode();

  Content _content;
  HudCodeState _code;
  const Clock& _clock;
  int _secondsLeft = kLifetimeSeconds;
  bool _secretCopied = false;
  bool _codeCopied = false;
  bool _usernameCopied = false;
  int _secretTop = -1;
  int _codeTop = -1;
  int _usernameTop = -1;
  std::unique_ptr<Timer> _lifetime;
  std::unique_ptr<Timer> _codeTimer;
  std::unique_ptr<Timer> _copiedTimer;
};

class KeepOnScreenChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/keep_on_screen";
  static constexpr qint64 kDefaultClearDelayMs = 60000;
  static constexpr qint64 kCopiedMs = 1100;

  KeepOnScreenChannel(BinaryMessenger& messenger, QObject* parent, WindowHooks hooks,
                      SensitiveClipboard& clipboard, const Clock& clock, TimerFactory& timers);
  ~KeepOnScreenChannel() override;

  // Closes the card, wiping its values.
  void closeCard();
  // Removes the card's last copy if the clipboard still holds it; forgets it in every case.
  bool clearCardCopy();
  // A lock request, a restart or the end of the window: the card closes and its copy goes.
  void onLockRequested();

  KeepOnScreenCard* card() const { return _card.data(); }
  qint64 clearDelayMs() const { return _clearDelayMs; }
  uint32_t cardCopySequence() const { return _cardCopySequence; }
  // The clipboard channel that keeps the host's last sensitive copy; may stay unset.
  void setClipboardChannel(ClipboardChannel* channel) { _clipboardChannel = channel; }

 private:
  void handle(const MethodCall& call, MethodResult result);
  void copyFromCard(const QString& text);

  WindowHooks _hooks;
  SensitiveClipboard& _clipboard;
  const Clock& _clock;
  TimerFactory& _timers;
  QPointer<KeepOnScreenCard> _card;
  QPointer<ClipboardChannel> _clipboardChannel;
  qint64 _clearDelayMs = kDefaultClearDelayMs;
  uint32_t _cardCopySequence = 0;
  std::unique_ptr<Timer> _clearTimer;
  MethodChannel _channel;
};

}  // namespace kv::host
