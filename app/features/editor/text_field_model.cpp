/*
 * Holds one field's text and wipes the old characters before they are replaced, disposed of or
 * destroyed; after dispose, setText and setSelection do nothing.
 */
#include "app/features/editor/text_field_model.h"
#include "platform/crypto/secure_bytes.h"

#include <utility>

namespace kv {

namespace {

}  // namespace

TextFieldModel::TextFieldModel(QString text, QObject* parent) : QObject(parent), _text(std::move(text)) {}

TextFieldModel::~TextFieldModel() { wipe(_text); }

void TextFieldModel::setText(const QString& text) {
  // The equality test also covers a caller that passes text() back, whose argument the wipe would
  // clear.
  if (_disposed || text == _text) return;
  wipe(_text);
  _text = text;
  _selectionStart = -1;
  _selectionEnd = -1;
  emit textChanged(_text);
}

void TextFieldModel::setSelection(int start, int end) {
  if (_disposed) return;
  _selectionStart = start;
  _selectionEnd = end;
}

void TextFieldModel::dispose() {
  if (_disposed) return;
  _disposed = true;
  wipe(_text);
  blockSignals(true);
}

}  // namespace kv
