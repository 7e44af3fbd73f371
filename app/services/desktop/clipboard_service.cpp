/*
 * Places text on the clipboard through the host, falls back to Qt's clipboard when the host does
 * not confirm, and removes it again after a delay. A copy records its text and a new generation,
 * waits for the host, then starts the timer that calls clear. Both operations compare their
 * generation after the wait, so whichever began last decides what happens to the clipboard.
 */
#include "app/services/desktop/clipboard_service.h"
#include "platform/crypto/secure_bytes.h"

#include "platform/async/time_providers.h"
#include "platform/log/log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kv {

namespace {

// Qt's clipboard needs a QGuiApplication. Under a plain QCoreApplication, or none, this gives null
// and the callers do nothing.
QClipboard* systemClipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

}  // namespace

void SystemPlainClipboard::setText(const QString& text) {
  if (QClipboard* board = systemClipboard()) board->setText(text, QClipboard::Clipboard);
}

std::optional<QString> SystemPlainClipboard::text() const {
  QClipboard* board = systemClipboard();
  if (!board) return std::nullopt;
  const QMimeData* data = board->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text();
}

void SystemPlainClipboard::clear() {
  if (QClipboard* board = systemClipboard()) board->clear(QClipboard::Clipboard);
}

ClipboardService::ClipboardService(BinaryMessenger* messenger, std::shared_ptr<TimerFactory> timers,
                                   std::shared_ptr<PlainClipboard> clipboard)
    : _channel(kChannelName, messenger), _timers(std::move(timers)), _clipboard(std::move(clipboard)) {}

QCoro::Task<> ClipboardService::copy(QString text) {
  std::shared_ptr<ClipboardService> self = shared_from_this();
  // Recorded before the first wait, so a clear that runs meanwhile clears this copy.
  const quint64 generation = ++_generation;
  _lastCopied = text;
  bool placed = false;
  try {
    ChannelMap args{{"text", text}};
    auto invoking = _channel.invoke("copySensitive", ChannelValue(std::move(args)));
    const ChannelValue answer = co_await invoking;
    // An answer that is not a boolean counts as not placed, which leads to the plain clipboard
    // below.
    placed = answer.isBool() && answer.toBool();
  } catch (...) {
    log::print(QStringLiteral("ClipboardService: native copy unavailable (") + desktopErrorType() + u')');
  }
  // A clear or a newer copy ran while the host answered: this copy must not reach the clipboard again.
  if (generation != _generation) {
    wipe(text);
    co_return;
  }
  if (!placed) {
    try {
      _clipboard->setText(text);
    } catch (...) {
      log::print(QStringLiteral("ClipboardService: plain copy failed (") + desktopErrorType() + u')');
    }
  }
  wipe(text);
  // Started only after the copy attempt, so the time the host took is not deducted from the 60
  // seconds.
  _schedule();
}

// The timer holds a weak pointer, so a pending clear does not keep the service alive.
void ClipboardService::_schedule() {
  if (_timer) _timer->stop();
  std::weak_ptr<ClipboardService> weak = weak_from_this();
  _timer = _timers->startSingleShot(kClearAfterMs, [weak] {
    if (std::shared_ptr<ClipboardService> self = weak.lock()) self->clear();
  });
}

QCoro::Task<> ClipboardService::clear() {
  std::shared_ptr<ClipboardService> self = shared_from_this();
  if (_timer) _timer->stop();
  if (!_lastCopied) co_return;
  // Taken before the wait, so a second clear meanwhile finds nothing to do and a new copy can
  // record its own text.
  QString taken = std::move(*_lastCopied);
  _lastCopied.reset();
  // If a copy made this 1, the clear makes it 2. A copy during the wait below makes it 3, and this
  // clear then leaves the newer text alone.
  const quint64 generation = ++_generation;
  bool hostCleared = false;
  try {
    auto invoking = _channel.invoke("clear");
    const ChannelValue answer = co_await invoking;
    hostCleared = answer.isBool() && answer.toBool();
  } catch (...) {
    log::print(QStringLiteral("ClipboardService: native clear unavailable (") + desktopErrorType() + u')');
  }
  // Cleared by the host, or a newer copy owns the clipboard now.
  if (hostCleared || generation != _generation) {
    wipe(taken);
    co_return;
  }
  // Only someone else's text stays. A clipboard we cannot read, or one without text, may still hold our copy.
  std::optional<QString> current;
  try {
    current = _clipboard->text();
  } catch (...) {
    current.reset();
  }
  try {
    if (!current || *current == taken) _clipboard->clear();
  } catch (...) {
    log::print(QStringLiteral("ClipboardService: clipboard not cleared (") + desktopErrorType() + u')');
  }
  // The text read for the comparison may be the secret itself, so it is wiped too.
  if (current) wipe(*current);
  wipe(taken);
}

const Provider<ClipboardService> clipboardServiceProvider("clipboardService", [](ProviderScope& scope) {
  return std::make_shared<ClipboardService>(scope.read(desktopHostLinkProvider).messenger,
                                            scope.readShared(timerFactoryProvider));
});

}  // namespace kv
