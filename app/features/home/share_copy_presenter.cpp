/*
 * Turns a share request into the share text dialog, picking the window when the request comes, not
 * when the presenter is made.
 */
#include "app/features/home/share_copy_presenter.h"

#include <QApplication>

#include "app/l10n/app_localizations.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/features/home/share_text_dialog.h"

namespace kv {

namespace {

// Parameters are taken by value so that the coroutine frame owns them while the dialog is open.
// With neither a context nor an active window it throws, which reaches whoever awaits the task.
QCoro::Task<void> presentShareText(QPointer<QWidget> context, QString text) {
    QWidget* anchor = context ? context.data() : QApplication::activeWindow();
    if (anchor == nullptr) throw std::runtime_error("no window to show the share text in");
    const AppLocalizations* found = AppLocalizations::of(anchor);
    const AppLocalizations& l10n = found ? *found : englishAppLocalizations();
    std::shared_ptr<ClipboardService> clipboard = rootScope().readShared(clipboardServiceProvider);
    ShareTextDialogTexts texts{l10n.share(), l10n.copy(), l10n.cancel()};
    // The captured shared pointer keeps the clipboard service alive as long as the dialog can
    // copy.
    ShareTextDialog::CopyFunction copy = [clipboard](QString copied) {
      return clipboard->copy(std::move(copied));
    };
    // Named first: a temporary with a class-type member inside co_await is destroyed twice by GCC 12.
    QCoro::Task<> showing = showShareTextDialog(anchor, std::move(text), std::move(texts), std::move(copy));
    co_await std::move(showing);
}

}  // namespace

ShareService::SharePresenter shareCopyDialogPresenter(QPointer<QWidget> context) {
  // The rectangle is ignored.
  return [context](QString text, QRect) { return presentShareText(context, std::move(text)); };
}

}  // namespace kv
