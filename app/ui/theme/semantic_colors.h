#pragma once

#include <QColor>
#include <QRgb>

class QWidget;

namespace kv {

// The semantic colour set: each role has one value for light and one for dark. Nothing is stored per colour;
// every accessor picks by `dark`.
class KvSemanticColors {
 public:
  constexpr explicit KvSemanticColors(bool dark) : _dark(dark) {}

  constexpr bool dark() const { return _dark; }

  QColor textPrimary() const { return pick(0xFFFFFFFF, 0xFF111114); }
  QColor textSecondary() const { return pick(0x99EBEBF5, 0xFF636366); }
  QColor textTertiary() const { return pick(0x4DEBEBF5, 0x4D3C3C43); }
  QColor textSecondaryTranslucent() const { return pick(0x99EBEBF5, 0x993C3C43); }
  QColor separator() const { return pick(0x99545458, 0x4A3C3C43); }
  QColor separatorOpaque() const { return pick(0xFF38383A, 0xFFC6C6C8); }
  QColor accent() const { return pick(0xFF0A84FF, 0xFF007AFF); }
  QColor accentText() const { return pick(0xFF409CFF, 0xFF0062CC); }
  QColor actionText() const { return pick(0xFF0A84FF, 0xFF0062CC); }
  QColor accentTint() const { return pick(0x240A84FF, 0x1C007AFF); }
  QColor surface() const { return pick(0xFF1C1C1E, 0xFFFFFFFF); }
  QColor background() const { return pick(0xFF000000, 0xFFF2F2F7); }
  QColor fill() const { return pick(0xFF2C2C2E, 0xFFE5E5EA); }
  QColor danger() const { return pick(0xFFFF453A, 0xFFFF3B30); }
  QColor dangerText() const { return pick(0xFFFF6961, 0xFFD70015); }
  QColor warning() const { return pick(0xFFFF9F0A, 0xFFFF9500); }
  QColor warningText() const { return pick(0xFFFF9F0A, 0xFFC93400); }
  QColor success() const { return pick(0xFF30D158, 0xFF34C759); }
  QColor successText() const { return pick(0xFF30D158, 0xFF1A7431); }
  QColor cautionText() const { return pick(0xFFFFC233, 0xFF8A5A00); }
  QColor barBackground() const { return pick(0xCC1C1C1E, 0xCCF9F9F9); }

 private:
  QColor pick(QRgb darkValue, QRgb lightValue) const { return QColor::fromRgba(_dark ? darkValue : lightValue); }

  bool _dark;
};

// A colour at `percent` %: its red, green and blue with alpha round(percent / 100 × 255).
QColor withOpacityPercent(const QColor& color, double percent);

// The theme in effect at a widget: the nearest ancestor (or the widget itself) that had a theme installed
// with AppTheme::install, else the application's theme, else light. A subtree with its own theme gets its own
// answer; the operating system's setting is never read here.
class KvThemeBuildContext {
 public:
  static bool isDarkMode(const QWidget* context);
  static KvSemanticColors kv(const QWidget* context) { return KvSemanticColors(isDarkMode(context)); }
};

}  // namespace kv
