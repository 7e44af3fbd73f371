#pragma once

#include <QString>
#include <QtGlobal>

class QLabel;
class QWidget;

namespace kv::ui {

enum class AnnouncePoliteness { polite, assertive };

// Says `message` through the screen reader. Qt has no announcement event that reaches the desktop's reader, so
// the text goes into a live-region label of context's window (made on first use, invisible to sight), a
// notification to assistive technology, which is shown anew with each text: what a reader speaks.
void announce(QWidget* context, const QString& message,
              AnnouncePoliteness politeness = AnnouncePoliteness::polite);

// Takes a said text out of the live region when what showed it goes (a snack bar, a toast), if nothing newer was
// said since. A text also leaves on its own `kAnnouncementKeptMs` after it was said.
void withdrawAnnouncement(QWidget* context, const QString& message);
inline constexpr qint64 kAnnouncementKeptMs = 10000;

// The live-region label of context's window, or null before the first announcement there.
QLabel* liveRegionOf(const QWidget* context);

inline constexpr const char* kLiveRegionName = "kvLiveRegion";

// A line on screen whose text the reader speaks when it appears or changes (an error line, a field's issue):
// a notification to assistive technology, named by its text. Call before the line is first shown, as the role is
// read once.
void makeAnnouncedLine(QWidget* line);
// Tells the reader that the announced line shows its (new) text; nothing while it is hidden or has no text.
void sayLineShown(QWidget* line);

}  // namespace kv::ui
