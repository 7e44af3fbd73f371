/*
 * Reformats a line edit's text as the user types. Each textEdited hands the formatter the
 * remembered text and the new one with its caret, and the result is written back if it differs. A
 * setText() from the program emits textChanged but not textEdited, so it is remembered in
 * lastText_ without being reformatted.
 */
#include "app/ui/parts/field_input_binding.h"

#include <QLineEdit>

namespace kv {

FieldInputBinding::FieldInputBinding(QLineEdit* edit, FieldInputFormatter formatter)
    : QObject(edit), edit_(edit), formatter_(std::move(formatter)), lastText_(edit->text()) {
  connect(edit, &QLineEdit::textEdited, this, &FieldInputBinding::onTextEdited);
  connect(edit, &QLineEdit::textChanged, this, &FieldInputBinding::onTextChanged);
}

FieldInputBinding* FieldInputBinding::attach(QLineEdit* edit, FieldFormat kind, const QString& languageCode) {
  if (FieldInputFormatter::isPassThrough(kind)) return nullptr;
  return new FieldInputBinding(edit, FieldInputFormatter(kind, languageCode));
}

void FieldInputBinding::onTextChanged(const QString& text) {
  if (!applying_) lastText_ = text;
}

void FieldInputBinding::onTextEdited(const QString& text) {
  if (!edit_) return;
  const TextEditValue before = TextEditValue::collapsed(lastText_, static_cast<int>(lastText_.size()));
  const int caret = edit_->cursorPosition();
  const TextEditValue after{text, caret, caret, -1, -1};
  const TextEditValue shown = formatter_.formatEdit(before, after);
  lastText_ = shown.text;
  // Text that is already right is not set again, because setText() would clear the undo history.
  if (shown.text == text) {
    if (shown.selectionExtent != caret) edit_->setCursorPosition(shown.selectionExtent);
    return;
  }
  // setText() emits textChanged before it returns; the flag makes onTextChanged ignore this write.
  applying_ = true;
  edit_->setText(shown.text);
  edit_->setCursorPosition(shown.selectionExtent);
  applying_ = false;
}

}  // namespace kv
