/*
 * Opens the import screen as a page on the navigator found from a widget, with an optional source
 * or a file already read. Both entry points build the screen and hand it to pushWizard, whose task
 * stays pending until the page gives its result; the screen's finished signal pops the page.
 */
#include "app/features/import/import_wizard_launcher.h"

#include <QPointer>

#include "app/features/import/import_screen.h"
#include "platform/ui/navigator.h"

namespace kv {

namespace {

// A name that matches no known source gives nullopt, the same as no name.
std::optional<ImportSourceId> sourceOf(const std::optional<QString>& name) {
  if (!name) return std::nullopt;
  for (const ImportSource* source : ImportSources::all()) {
    if (valueName(source->id()) == *name) return source->id();
  }
  return std::nullopt;
}

QCoro::Task<> pushWizard(QWidget* context, ImportScreen* screen) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  // Without a navigator nothing takes over the screen, so it is deleted here.
  if (navigator == nullptr) {
    delete screen;
    co_return;
  }
  QObject::connect(screen, &ImportScreen::finished, navigator,
                   [navigator = QPointer<ui::Navigator>(navigator), screen = QPointer<ImportScreen>(screen)](
                       bool imported) {
                     if (navigator && screen) navigator->popPage(screen, imported);
                   });
  auto showing = navigator->pushForResult(screen);
  co_await std::move(showing);
}

}  // namespace

QCoro::Task<> ImportWizard::open(QWidget* context, std::optional<QString> sourceId) {
  auto opening = pushWizard(context, new ImportScreen(std::nullopt, sourceOf(sourceId), false));
  co_await std::move(opening);
}

QCoro::Task<> ImportWizard::openWithFile(QWidget* context, PickedImportFile file) {
  auto opening = pushWizard(context, new ImportScreen(std::move(file), std::nullopt, false));
  co_await std::move(opening);
}

}  // namespace kv
