#pragma once

#include "app/ui/theme/app_theme.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

// The overlay hosts drawn in a theme. Sheets take the theme's bottom-sheet colour; the modal sheets that
// screens open themselves pass `pageBackground` to use the palette's background (black in dark).
ui::SheetOptions themedSheetOptions(const KvThemeData& theme, bool pageBackground = false);
ui::DialogOptions themedDialogOptions(const KvThemeData& theme);
ui::SnackBarStyle themedSnackBarStyle(const KvThemeData& theme);

}  // namespace kv
