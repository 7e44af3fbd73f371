#include "app/features/desktop_shell/desk_warm_up.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "app/features/desktop_shell/desk_style.h"
#include "app/l10n/plural_rules.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/material_icons.h"

namespace kv {

namespace {

using Step = std::function<void()>;

// Loads the face and draws a line of text in it, so the first frame finds both the face and its glyphs ready.
void warmFace(const QFont& font, const QString& sample) {
  const QFontMetricsF metrics(font);
  QImage image(qMax(1, qCeil(metrics.horizontalAdvance(sample))), qMax(1, qCeil(metrics.height())),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setFont(font);
  painter.drawText(QPointF(0, metrics.ascent()), sample);
}

// Runs the steps one per turn of the event loop, so input and the derivation's answer are never held up for long.
void runSteps(std::shared_ptr<std::vector<Step>> steps, size_t next) {
  if (next >= steps->size()) return;
  QTimer::singleShot(0, QCoreApplication::instance(), [steps, next] {
    (*steps)[next]();
    runSteps(steps, next + 1);
  });
}

}  // namespace

void warmDesktopShell() {
  static bool started = false;
  if (started || !QCoreApplication::instance()) return;
  started = true;
  auto steps = std::make_shared<std::vector<Step>>();
  const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;-()/@");
  // The sizes and weights the toolbar, sidebar, list, pane and status bar first draw with.
  struct Face {
    int size;
    int weight;
  };
  static constexpr Face kBase[] = {{11, 600}, {11, 700}, {12, 400}, {12, 600}, {13, 400},
                                   {13, 500}, {13, 600}, {13, 700}, {14, 700}};
  // The glyph font first, at the sizes of the toolbar, sidebar and pane buttons: a glyph costs little, and every
  // one of them is on the first frame, while a long derivation may end before the text faces are all done. The
  // glyphs themselves are drawn per colour when first asked for.
  for (const int size : {12, 15, 16, 18, 20, 22}) {
    steps->push_back([size] { warmFace(MaterialIcons::font(size), MaterialIcons::text(char32_t(0xe897))); });
  }
  for (const Face& face : kBase) {
    steps->push_back([face, text] { warmFace(DeskText::base(face.size, face.weight), text); });
  }
  steps->push_back([text] { warmFace(DeskText::mono(11, 500), text); });
  steps->push_back([] { (void)l10n::pluralCategory(catalogueOrEnglish(nullptr).localeName, 1); });
  runSteps(std::move(steps), 0);
}

}  // namespace kv
