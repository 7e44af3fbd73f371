/*
 * Ties an input widget to a model with two connections, one for each direction. Both compare
 * before they write, so a change crosses once and its echo stops there. Each connection has the
 * receiving object as its context and is dropped when either side is destroyed. The widget is
 * filled before it is connected, so the first fill sends nothing back.
 */
#include "app/features/editor/text_model_binding.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "app/features/editor/text_field_model.h"
#include "app/ui/parts/drawn_text_wipe.h"
#include "platform/core/display_text.h"

namespace kv {

void bindTextModel(QLineEdit* edit, TextFieldModel* model) {
  wipeReplacedDrawnText(edit);
  edit->setText(model->text());
  QPointer<TextFieldModel> target(model);
  // The edit's current text, not the signal's: a formatter that rewrites the text inside textEdited leaves the
  // outer textChanged carrying the text from before the rewrite.
  QObject::connect(edit, &QLineEdit::textChanged, model, [edit, target] {
    const QString text = edit->text();
    if (target && !target->isDisposed() && target->text() != text) target->setText(text);
  });
  QObject::connect(model, &TextFieldModel::textChanged, edit, [edit](const QString& text) {
    if (edit->text() == text) return;
    const int cursor = edit->cursorPosition();
    edit->setText(text);
    // setText puts the caret at the end. A focused edit gets its old place back, cut to the new
    // length: caret 9 in a text of 5 characters lands at 5.
    if (edit->hasFocus()) edit->setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
  });
}

void bindUserTextModel(QLineEdit* edit, TextFieldModel* model) {
  wipeReplacedDrawnText(edit);
  edit->setText(userTextForOwnParagraph(model->text()));
  QPointer<TextFieldModel> target(model);
  QObject::connect(edit, &QLineEdit::textChanged, model, [edit, target] {
    if (!target || target->isDisposed()) return;
    // The edit holds visible marks, so the model's present text goes along to show where the
    // controls belong.
    const QString text = withDirectionControlsRestored(edit->text(), target->text());
    if (target->text() != text) target->setText(text);
  });
  QObject::connect(model, &TextFieldModel::textChanged, edit, [edit](const QString& text) {
    // Compared in the shown form: the model's own text can differ from the edit's while both stand
    // for the same.
    const QString shown = userTextForOwnParagraph(text);
    if (edit->text() == shown) return;
    const int cursor = edit->cursorPosition();
    edit->setText(shown);
    if (edit->hasFocus()) edit->setCursorPosition(std::min(cursor, static_cast<int>(shown.size())));
  });
}

void bindTextModel(QPlainTextEdit* edit, TextFieldModel* model) {
  edit->setPlainText(model->text());
  QPointer<TextFieldModel> target(model);
  QObject::connect(edit, &QPlainTextEdit::textChanged, model, [edit, target] {
    const QString text = edit->toPlainText();
    if (target && !target->isDisposed() && target->text() != text) target->setText(text);
  });
  QObject::connect(model, &TextFieldModel::textChanged, edit, [edit](const QString& text) {
    if (edit->toPlainText() == text) return;
    const int cursor = edit->textCursor().position();
    edit->setPlainText(text);
    // As on a line edit: the caret stays where it was, at most at the end.
    if (edit->hasFocus()) {
      QTextCursor at = edit->textCursor();
      // characterCount includes the closing paragraph separator: 5 characters count as 6, so the
      // last caret position is 5.
      at.setPosition(std::min(cursor, static_cast<int>(edit->document()->characterCount() - 1)));
      edit->setTextCursor(at);
    }
  });
}

}  // namespace kv
