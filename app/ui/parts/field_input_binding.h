#pragma once

#include "app/models/field_format/field_input_formatter.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;

namespace kv {

// Runs a FieldInputFormatter on every user edit of a line edit and keeps the caret behind the same digit or
// letter. Programmatic setText() calls are not reformatted. An input method's pre-edit text is not part of the
// line edit's text until it is committed, so a composition is never disturbed.
class FieldInputBinding final : public QObject {
  Q_OBJECT

 public:
  // Owned by `edit`.
  FieldInputBinding(QLineEdit* edit, FieldInputFormatter formatter);

  // A binding for every kind that is reformatted; none (nullptr) for pass-through kinds.
  static FieldInputBinding* attach(QLineEdit* edit, FieldFormat kind, const QString& languageCode);

  const FieldInputFormatter& formatter() const { return formatter_; }

 private:
  void onTextEdited(const QString& text);
  void onTextChanged(const QString& text);

  QPointer<QLineEdit> edit_;
  FieldInputFormatter formatter_;
  QString lastText_;
  bool applying_ = false;
};

}  // namespace kv
