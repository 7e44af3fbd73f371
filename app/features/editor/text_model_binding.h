#pragma once

// Keeps an input widget and a TextFieldModel showing the same text, both ways: what the user types goes into
// the model, and a model changed in code (a fill, a generated password, a normalised seed) shows in the widget.

class QLineEdit;
class QPlainTextEdit;

namespace kv {

class TextFieldModel;

// Both end with whichever goes first; the widget starts with the model's text.
void bindTextModel(QLineEdit* edit, TextFieldModel* model);
void bindTextModel(QPlainTextEdit* edit, TextFieldModel* model);
// The same for a user's text such as a title or a user name: the field shows each direction control as a visible
// mark, so none reorders what the user reads, and the model keeps the controls where they were.
void bindUserTextModel(QLineEdit* edit, TextFieldModel* model);

}  // namespace kv
