#pragma once

#include <QString>
#include <QtGlobal>

class QLabel;
class QWidget;

namespace kv::ui {

enum class AnnouncePoliteness { polite, assertive };

// Says `message` through the screen reader. Qt has no announcement event, so the text goes into a live-region
// label of context's window (made on first use, invisible to sight) and an accessibility alert is raised on it.
void announce(QWidget* context, const QString& message,
              AnnouncePoliteness politeness = AnnouncePoliteness::polite);

// Takes a said text out of the live region when what showed it goes (a snack bar, a toast), if nothing newer was
// said since. A text also leaves on its own `kAnnouncementKeptMs` after it was said.
void withdrawAnnouncement(QWidget* context, const QString& message);
inline constexpr qint64 kAnnouncementKeptMs = 10000;

// The live-region label of context's window, or null before the first announcement there.
QLabel* liveRegionOf(const QWidget* context);

inline constexpr const char* kLiveRegionName = "kvLiveRegion";

}  // namespace kv::ui
