#pragma once

// The clipboard for secrets. Copies carry the MIME entry "x-kde-passwordManagerHint" = "secret", which
// clipboard managers and history tools honour by not recording the copy. Desktop clipboards have no change
// counter, so this keeps its own: it moves on every change of the clipboard that is not the copy we placed,
// and the number read right after a copy identifies that copy.

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <cstdint>

class QMimeData;

namespace kv::host {

class SensitiveClipboard : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kHintFormat = "x-kde-passwordManagerHint";
  static constexpr const char* kHintSecret = "secret";

  explicit SensitiveClipboard(QObject* parent = nullptr);
  ~SensitiveClipboard() override;

  // Places text marked as a secret. Answers the sequence number of the copy, or 0 when the clipboard does
  // not hold it afterwards (nothing was placed).
  uint32_t placeSecret(const QString& text);

  // The clipboard's current sequence number; never 0.
  uint32_t sequenceNumber() const { return _sequence; }

  // Whether the clipboard still holds the copy with that number (0 never matches).
  bool holds(uint32_t sequence) const;

  // Empties the clipboard if it still holds that copy; answers whether it did.
  bool clearIfHolds(uint32_t sequence);

 private:
  void onChanged(QClipboard::Mode mode);
  void advance();

  QPointer<QMimeData> _own;
  uint32_t _sequence = 1;
  bool _placing = false;
};

}  // namespace kv::host
