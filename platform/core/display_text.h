#pragma once

// A user's text (a title, a user name) on screen. Direction controls inside it would reorder what follows them
// ("\u202Egnp.exe" reads "exe.png"), and an unclosed one spills into the text after it. A text that is a label
// or a row of its own is its own paragraph and needs only the marks; one set beside other text is isolated as
// well. For display only: the stored text keeps its characters.

#include <QString>
#include <QStringView>

namespace kv {

// The mark that stands for a direction control on screen.
inline constexpr char16_t kDirectionControlMark = u'\uFFFD';

// Whether `c` is an embedding, override or isolate control (U+202A-U+202E, U+2066-U+2069).
bool isDirectionControl(char16_t c);

// The text with each direction control replaced by the visible mark; the marks LRM, RLM and ALM stay. A text
// without one is handed back shared, with no copy of its characters.
QString withVisibleDirectionControls(const QString& text);

// `shown` (a text with visible marks, perhaps edited) with each mark given back the character it stood for in
// `original`, in order: a control where `original` had one, a mark where it had a mark. Marks beyond those of
// `original` stay marks.
QString withDirectionControlsRestored(const QString& shown, const QString& original);

// The text set apart from its neighbours: a first-strong isolate around it.
QString isolated(QStringView text);

// A text of right-to-left letters with each Latin run in it ("otpauth://", "Ctrl+K", "Base32": a run of Latin
// letters and digits with the marks that stand between and after them, up to a blank) set apart in a left-to-right
// isolate: the marks at a run's end would otherwise take the paragraph's direction and stand before it ("//:otpauth").
// A text without right-to-left letters is handed back as it is.
QString withLatinRunsIsolated(const QString& text);

// Both: what a label, a row or a menu entry shows of a user's text.
QString userTextForDisplay(const QString& text);

}  // namespace kv
