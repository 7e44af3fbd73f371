/*
 * Copies colours, corner radii and fonts from the application theme into the option structs of the
 * sheets, dialogs and snack bars, leaving other fields at their defaults.
 */
#include "app/ui/theme/ui_host_styles.h"

namespace kv {

ui::SheetOptions themedSheetOptions(const KvThemeData& theme, bool pageBackground) {
  const KvSemanticColors kv(theme.dark);
  ui::SheetOptions options;
  // The page colour suits a sheet that looks like a full page: black in dark, 0xFFF2F2F7 in light.
  options.style.background = pageBackground ? kv.background() : theme.bottomSheet.modalBackground;
  options.style.topRadius = theme.bottomSheet.topRadius;
  options.style.bottomRadius = theme.bottomSheet.bottomRadius;
  options.style.handleColor = kv.separatorOpaque();
  return options;
}

ui::DialogOptions themedDialogOptions(const KvThemeData& theme) {
  ui::DialogOptions options;
  options.style.background = theme.dialog.background;
  options.style.topRadius = options.style.bottomRadius = theme.dialog.radius;
  return options;
}

ui::SnackBarStyle themedSnackBarStyle(const KvThemeData& theme) {
  ui::SnackBarStyle style;
  style.background = theme.snackBar.background;
  style.foreground = theme.snackBar.contentStyle.colorOr(Qt::white);
  // Takes the dark set's value, 0xFF409CFF, whichever theme is in effect.
  style.actionColor = KvSemanticColors(true).accentText();
  style.radius = theme.snackBar.radius;
  style.font = theme.snackBar.contentStyle.toFont();
  style.actionFont = KvTypography::label(std::nullopt, 15).toFont();
  return style;
}

}  // namespace kv
