#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kv::ui {

enum class AnnouncePoliteness { polite, assertive };

// Says `message` through the screen reader. Qt has no announcement event, so the text goes into a live-region
// label of context's window (made on first use, invisible to sight) and an accessibility alert is raised on it.
void announce(QWidget* context, const QString& message,
              AnnouncePoliteness politeness = AnnouncePoliteness::polite);

// The live-region label of context's window, or null before the first announcement there.
QLabel* liveRegionOf(const QWidget* context);

inline constexpr const char* kLiveRegionName = "kvLiveRegion";

}  // namespace kv::ui
