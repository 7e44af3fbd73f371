#pragma once

// The one way the application puts a secret or a one-time code on the clipboard: through the host, which
// keeps the copy out of clipboard history, and cleared again 60 seconds later (or at once on a lock), but
// only while the clipboard still holds what was copied.

#include "app/services/desktop/host_channel.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kv {

// The plain system clipboard, used when the host cannot take the copy or the clear.
class PlainClipboard {
 public:
  virtual ~PlainClipboard() = default;
  virtual void setText(const QString& text) = 0;
  // The clipboard's text; none when it holds no text (nothing, an image) or cannot be read.
  virtual std::optional<QString> text() const = 0;
  virtual void clear() = 0;
};

// The toolkit's clipboard.
class SystemPlainClipboard final : public PlainClipboard {
 public:
  void setText(const QString& text) override;
  std::optional<QString> text() const override;
  void clear() override;
};

class ClipboardService : public std::enable_shared_from_this<ClipboardService> {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/clipboard";
  static constexpr qint64 kClearAfterMs = 60'000;

  ClipboardService(BinaryMessenger* messenger, std::shared_ptr<TimerFactory> timers,
                   std::shared_ptr<PlainClipboard> clipboard = std::make_shared<SystemPlainClipboard>());

  // Never fails. Each copy restarts the 60 seconds.
  QCoro::Task<> copy(QString text);
  // Never fails; nothing is sent when nothing was copied since the last clear.
  QCoro::Task<> clear();

  bool clearPending() const { return _timer && _timer->isActive(); }

 private:
  void _schedule();

  HostChannel _channel;
  std::shared_ptr<TimerFactory> _timers;
  std::shared_ptr<PlainClipboard> _clipboard;
  std::optional<QString> _lastCopied;
  // Moves on with every copy and clear: a step that waited for the host goes on only while it is unchanged,
  // so a clear that ran meanwhile (a lock) always wins over an older copy.
  quint64 _generation = 0;
  std::unique_ptr<Timer> _timer;
};

extern const Provider<ClipboardService> clipboardServiceProvider;

}  // namespace kv
