#pragma once

// The text of one editable field, held apart from the widget that shows it, so the item form can be filled,
// read and tested without a window. A widget binds to it through textChanged and setText.

#include <QObject>
#include <QString>

namespace kv {

class TextFieldModel : public QObject {
  Q_OBJECT

 public:
  explicit TextFieldModel(QString text = {}, QObject* parent = nullptr);
  ~TextFieldModel() override;

  const QString& text() const { return _text; }
  // Emits textChanged only when the text differs; the selection is cleared.
  void setText(const QString& text);
  void clear() { setText(QString()); }

  // Selection as UTF-16 offsets; -1 for none. A programmatic setText leaves no selection and no composing range.
  int selectionStart() const { return _selectionStart; }
  int selectionEnd() const { return _selectionEnd; }
  void setSelection(int start, int end);

  // Wipes the text and stops all further notifications; the object stays valid for late readers.
  void dispose();
  bool isDisposed() const { return _disposed; }

 signals:
  void textChanged(const QString& text);

 private:
  QString _text;
  int _selectionStart = -1;
  int _selectionEnd = -1;
  bool _disposed = false;
};

}  // namespace kv
