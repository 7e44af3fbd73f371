#pragma once

// Keeps a secret input's text out of the X11/Wayland primary selection. Qt's text inputs put every mouse or
// keyboard selection there, where any other program reads it with a middle click: past the clipboard's clear
// and past the lock. The guard takes the selection back the moment the input hands it over.

class QWidget;

namespace kv {

// For the input's whole life; a second call on the same input adds nothing.
void keepOutOfPrimarySelection(QWidget* input);

}  // namespace kv
