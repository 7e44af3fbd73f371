#pragma once

// The share presenter of this desktop: the share text dialog, whose copy goes through ClipboardService (kept
// out of clipboard history and cleared after 60 seconds).

#include <QPointer>
#include <QWidget>

#include "app/services/share_text.h"

namespace kv {

// Shows the dialog over the window of context, or over the active window when context is none or gone.
ShareService::SharePresenter shareCopyDialogPresenter(QPointer<QWidget> context = nullptr);

}  // namespace kv
