#pragma once

// A user's text (a title, a user name) on screen. Direction controls inside it would reorder what follows them
// ("\u202Egnp.exe" reads "exe.png"), and an unclosed one spills into the text after it; a Latin title in a
// right-to-left screen would take the screen's direction at its ends (".Shop, Inc"). Every screen shows such a text
// through `userTextForDisplay`, which mends both; only a text that is a paragraph of its own takes the marks alone.
// For display only: the stored text keeps its characters.

#include <QString>
#include <QStringView>

namespace kv {

// The mark that stands for a direction control on screen.
inline constexpr char16_t kDirectionControlMark = u'\uFFFD';

// Whether `c` is an embedding, override or isolate control (U+202A-U+202E, U+2066-U+2069).
bool isDirectionControl(char16_t c);

// What a field or label shows of a user's text that stands as a paragraph of its own, laid out in the text's own
// direction: an editable field, a selectable line, a pane's title over several lines. Each direction control as the
// visible mark (the marks LRM, RLM and ALM stay), and no isolate: it would become part of a text the user edits or
// copies, and would hold only the first line of a wrapped title. A text without a control is handed back shared,
// with no copy of its characters.
QString userTextForOwnParagraph(const QString& text);

// `shown` (a text with visible marks, perhaps edited) with each mark given back the character it stood for in
// `original`, in order: a control where `original` had one, a mark where it had a mark. Marks beyond those of
// `original` stay marks.
QString withDirectionControlsRestored(const QString& shown, const QString& original);

// The text set apart from its neighbours: a first-strong isolate around it.
QString isolated(QStringView text);

// A text of no letters that reads left to right in any paragraph: a left-to-right isolate around it. A masked card
// number ("•••• 1111") would otherwise end in its bullets in a right-to-left line.
QString leftToRightRun(QStringView text);

// A text of right-to-left letters with each Latin run in it set apart in a left-to-right isolate, so that it reads
// in its own order. A run starts at a Latin letter or at digits joined to one ("2FA"), holds the marks between its
// letters and a link's "://" after them ("otpauth://", "Ctrl+K"), and takes the Latin words and numbers that follow
// it across blanks ("Google Drive", "Face ID", "TPM 2.0"). Apart, "2FA" would read "FA2", "Google Drive" "Drive
// Google" and "otpauth://" "//:otpauth". A text without right-to-left letters is handed back as it is.
QString withLatinRunsIsolated(const QString& text);

// What a label, a row, a menu entry or an accessible name shows of a user's text: its direction controls as marks,
// the whole set apart in a first-strong isolate, so that it reads in its own order on any screen and beside any
// other text.
QString userTextForDisplay(const QString& text);

// Whether the first strong letter of `text` is a right-to-left one, looking inside isolates too (Qt's own check
// passes over an isolated text and calls every shown user text left to right).
bool firstStrongIsRightToLeft(QStringView text);

}  // namespace kv
