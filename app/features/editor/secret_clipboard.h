#pragma once

// Copy and cut out of a field that holds a secret: the selected text goes through the clipboard service, which
// keeps the copy out of clipboard history and clears it 60 seconds later or at a lock. The field's copy and cut
// keys and its context menu's Copy and Cut entries all take this way; nothing reaches the clipboard plainly.

#include <functional>

class QLineEdit;
class QWidget;

namespace kv {

class TextFieldModel;

// For an item's secret field bound to `model` (the cut edits the model). `copied` runs once a copy is placed.
// A hidden value copies too: the field's bullets stand for the stored secret.
void installSecretClipboard(QWidget* input, TextFieldModel* model, std::function<void()> copied);

// For a field where a password or a recovery key is typed. While its text is hidden the keys and the menu keep
// the toolkit's password mode, which copies nothing.
void installSecretClipboard(QLineEdit* input);

}  // namespace kv
