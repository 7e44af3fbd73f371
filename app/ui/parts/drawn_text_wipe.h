#pragma once

// A line edit draws a copy of its text of its own, made anew whenever its style, font, direction, echo mode or
// text changes (a focus change restyles it). The copy it replaces is freed as it is: the guard keeps it until
// the line has let go of it, then overwrites it.

class QLineEdit;

namespace kv {

// For the line's whole life; a second call on the same line adds nothing.
void wipeReplacedDrawnText(QLineEdit* line);

}  // namespace kv
