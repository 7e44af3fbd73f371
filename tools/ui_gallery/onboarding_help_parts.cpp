// Onboarding (the whole screen and its scenes at chosen times) and the help parts.
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>

#include "app/state/appearance_settings.h"
#include "app/features/help/help_video_catalog.h"
#include "app/features/help/help_widgets.h"
#include "app/features/onboarding/onboarding_painters.h"
#include "app/features/onboarding/onboarding_screen.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/timer.h"
#include "platform/ui/reduce_motion.h"
#include "tools/ui_gallery/gallery_registry.h"

namespace {

using namespace kv;

// Holds still frames for as long as the part is on show, so the picture does not depend on when it is taken.
class StillFrames final : public QWidget {
 public:
  explicit StillFrames(QWidget* parent) : QWidget(parent) { setFixedSize(0, 0); }

 private:
  // The widget exists for this member. As a child of the page it is destroyed with it, which
  // main() lets happen after the picture is taken; a local variable in the part's body would end
  // too early.
  ui::ScopedReduceMotion _still{true};
};

class Starfield final : public QWidget {
 public:
  explicit Starfield(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    onboarding::paintStarfield(p, size());
  }
};

// Constructed on the first call, which comes from a part's body and so after QApplication exists,
// and then shared by the onboarding parts.
QtTimerFactory& galleryTimers() {
  static QtTimerFactory timers;
  return timers;
}

// The still-frames holder is created before the screen, so it is already in effect while the
// screen is constructed. It has no size and is not put in the layout, so it takes no room.
void addOnboardingScreen(QWidget* page, int pageIndex) {
  new StillFrames(page);
  page->layout()->setContentsMargins(0, 0, 0, 0);
  auto* screen = new OnboardingScreen(nullptr, galleryTimers(), page);
  {
    ui::ScopedReduceMotion still(true);
    screen->goToPage(pageIndex);
  }
  page->layout()->addWidget(screen);
}

}  // namespace

KV_GALLERY_PART(onboarding_first_page, 480, 760) { addOnboardingScreen(page, 0); }
// Pages count from zero, so 4 is the fifth. The number is fixed here and has to change if the last
// page moves.
KV_GALLERY_PART(onboarding_last_page, 480, 760) { addOnboardingScreen(page, 4); }
KV_GALLERY_PART(onboarding_wide, 1100, 720) { addOnboardingScreen(page, 1); }

KV_GALLERY_PART(onboarding_scenes, 1240, 300) {
  page->layout()->setContentsMargins(0, 0, 0, 0);
  auto* field = new Starfield(page);
  auto* row = new QHBoxLayout(field);
  row->setContentsMargins(10, 20, 10, 20);
  // times[i] belongs to scene i, so scene 1 is drawn at 1.62. The loop bound and the length of
  // this list must change together.
  const double times[] = {3.0, 1.62, 1.0, 2.3, 5.0};
  for (int i = 0; i < 5; ++i) {
    auto* scene = new onboarding::OnboardingSceneWidget(i, field);
    scene->setTime(times[i]);
    row->addWidget(scene);
  }
  page->layout()->addWidget(field);
}

KV_GALLERY_PART(onboarding_scenes_still, 1240, 300) {
  page->layout()->setContentsMargins(0, 0, 0, 0);
  auto* field = new Starfield(page);
  auto* row = new QHBoxLayout(field);
  row->setContentsMargins(10, 20, 10, 20);
  for (int i = 0; i < 5; ++i) {
    auto* scene = new onboarding::OnboardingSceneWidget(i, field);
    // The same row as in `onboarding_scenes`, but with no time given instead of a chosen one, so
    // the two pictures can be compared.
    scene->setTime(std::nullopt);
    row->addWidget(scene);
  }
  page->layout()->addWidget(field);
}

KV_GALLERY_PART(help_sheet, 520, 640) {
  // Replaces a catalog shared by the whole process, so the order matters: set it, build the sheet,
  // then reset it below. Without the reset, help parts built later, and the code they call, would
  // still see this one-video catalog.
  setHelpVideoCatalogForTesting(HelpVideoCatalog::parse(
      QByteArray(R"({"topics": {"vault": {"videos": {"en": {"16x9": "VVVVVVVVVVV"}}}}})")));
  auto* sheet = new HelpSheet(HelpTopic::vault, page, page);
  page->layout()->addWidget(sheet);
  setHelpVideoCatalogForTesting(std::nullopt);
}

KV_GALLERY_PART(help_screen, 700, 900) {
  page->layout()->setContentsMargins(0, 0, 0, 0);
  page->layout()->addWidget(new HelpVideosScreen(page));
}

KV_GALLERY_PART(help_topics_panel, 760, 900) {
  auto* scroll = new QScrollArea(page);
  // Lets the panel follow the width of the scroll area. What does not fit in the height is
  // scrolled out of view and missing from the picture.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(new HelpTopicsPanel(scroll));
  page->layout()->addWidget(scroll);
}

KV_GALLERY_PART(help_small_parts, 460, 200) {
  auto* row = new QWidget(page);
  auto* layout = new QHBoxLayout(row);
  layout->addWidget(new HelpButton(HelpTopic::recoveryKey, 22, row));
  layout->addWidget(new HelpTopicBadge(HelpTopic::cloudSync, row));
  layout->addWidget(new HelpWatchButton(QUrl(QStringLiteral("https://example.org/")), false, row));
  layout->addStretch(1);
  page->layout()->addWidget(row);
  // The title is looked up in the English texts, so it does not depend on the system language.
  // Title and topic are separate arguments and must name the same topic.
  page->layout()->addWidget(new HelpSectionHeader(
      help::title(HelpTopic::cloudSync, englishAppLocalizations()), HelpTopic::cloudSync, page));
  page->layout()->addWidget(new HelpSettingsSection(page));
}
