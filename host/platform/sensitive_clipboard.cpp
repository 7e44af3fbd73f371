#include "host/platform/sensitive_clipboard.h"

#include <QGuiApplication>
#include <QMimeData>

#include "platform/crypto/secure_bytes.h"

namespace kv::host {

namespace {

QClipboard* clipboard() { return QGuiApplication::clipboard(); }

}  // namespace

SensitiveClipboard::SensitiveClipboard(QObject* parent) : QObject(parent) {
  if (QClipboard* board = clipboard()) {
    connect(board, &QClipboard::changed, this, &SensitiveClipboard::onChanged);
  }
}

SensitiveClipboard::~SensitiveClipboard() = default;

void SensitiveClipboard::advance() {
  ++_sequence;
  if (_sequence == 0) _sequence = 1;
}

void SensitiveClipboard::onChanged(QClipboard::Mode mode) {
  if (mode != QClipboard::Clipboard || _placing) return;
  // Some platforms report our own copy late; that is no change of content.
  if (_own && clipboard()->mimeData(QClipboard::Clipboard) == _own.data()) return;
  advance();
}

uint32_t SensitiveClipboard::placeSecret(const QString& text) {
  QClipboard* board = clipboard();
  if (!board) return 0;
  auto* data = new QMimeData;
  data->setText(text);
  data->setData(QString::fromLatin1(kHintFormat), QByteArray(kHintSecret));
  _placing = true;
  _own = data;
  // The clipboard takes ownership of data.
  board->setMimeData(data, QClipboard::Clipboard);
  _placing = false;
  advance();
  if (!_own || board->mimeData(QClipboard::Clipboard) != _own.data()) {
    _own = nullptr;
    return 0;
  }
  return _sequence;
}

bool SensitiveClipboard::holds(uint32_t sequence) const {
  if (sequence == 0 || sequence != _sequence || !_own) return false;
  QClipboard* board = clipboard();
  return board && board->mimeData(QClipboard::Clipboard) == _own.data();
}

bool SensitiveClipboard::clearIfHolds(uint32_t sequence) {
  if (!holds(sequence)) return false;
  // The copy's text shares the buffer the clipboard held: overwritten once the clipboard let go of it.
  QString held = _own->text();
  clipboard()->clear(QClipboard::Clipboard);
  _own = nullptr;
  wipeEveryCopy(held);
  return true;
}

}  // namespace kv::host
