#pragma once

class QCoreApplication;

namespace kv::ui {

// From now on every label of the application that was left to guess its text format shows its text as plain
// text: names, file headers and other values that users or files supply never render as markup. A label that
// asks for rich text by name keeps it. A plain-text label takes its paragraph direction, and so the side it is
// aligned to, from its layout direction (the language's), not from its first letters. Installing twice changes
// nothing.
void showLabelsAsPlainText(QCoreApplication* app);

}  // namespace kv::ui
