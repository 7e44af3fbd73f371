// Renders every registered screen part in the light and the dark theme into PNG files:
//   kv_ui_gallery [output folder] [part name filter]
// The output folder defaults to "ui_gallery" in the current folder. Runs on the offscreen platform.
#include "app/ui/theme/app_fonts.h"
#include "app/ui/theme/app_theme.h"
#include "platform/ui/reduce_motion.h"
#include "tools/ui_gallery/gallery_registry.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace kv::gallery {

// The registrations are static objects spread over several source files, whose order of
// construction is not fixed. A local static is constructed on the first call, so whichever
// registration runs first finds a ready list.
std::vector<GalleryPart>& parts() {
  static std::vector<GalleryPart> list;
  return list;
}

}  // namespace kv::gallery

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform while it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Read after QApplication has taken its own options out of argc and argv, so the positions count
  // only what is left.
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui_gallery");
  const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  QDir().mkpath(out);
  kv::loadAppFonts();
  kv::ui::setReduceMotionOverride(true);

  auto& parts = kv::gallery::parts();
  // Registration order depends on how the program was linked; sorting makes the run order fixed.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  int written = 0;
  for (const kv::gallery::GalleryPart& part : parts) {
    // A case-sensitive substring test: "sheet" selects both `sheet` and `help_sheet`.
    if (!filter.isEmpty() && !part.name.contains(filter)) continue;
    for (const bool dark : {false, true}) {
      const kv::KvThemeData& theme = dark ? kv::AppTheme::darkTheme() : kv::AppTheme::lightTheme();
      kv::AppTheme::installOnApplication(theme);
      QWidget page;
      page.setObjectName(QStringLiteral("galleryPage"));
      page.setAutoFillBackground(true);
      kv::AppTheme::install(&page, theme);
      // Appended so that rules already on the page survive. The id selector keeps the background
      // off child widgets.
      page.setStyleSheet(page.styleSheet() + QStringLiteral("\nQWidget#galleryPage { background: %1; }")
                                                 .arg(theme.scaffoldBackground.name(QColor::HexArgb)));
      auto* layout = new QVBoxLayout(&page);
      layout->setContentsMargins(16, 16, 16, 16);
      layout->setSpacing(12);
      page.resize(part.size);
      page.show();
      part.build(&page, dark);
      layout->addStretch(1);
      // Handling one round of events can post further layout requests, hence several rounds before
      // the picture.
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      // Undoes a size change made during building, as far as the layout's minimum size allows.
      page.resize(part.size);
      QApplication::processEvents();
      const QImage image = page.grab().toImage();
      const QString file =
          QDir(out).filePath(part.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
      if (!image.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d pictures in %s\n", written, qPrintable(QDir(out).absolutePath()));
  return 0;
}
