#pragma once

#include <cstdint>

namespace kv {

// A colour as 32-bit ARGB, 0xAARRGGBB.
using Argb = std::uint32_t;

// The WCAG 2 relative luminance of the colour's red, green and blue; alpha plays no part.
double kvRelativeLuminance(Argb color);

// True when (L + 0.05)² > 0.15: dark text reads better on it than white.
bool kvIsLightColor(Argb color);

// The colour with its red, green and blue kept and alpha round(percent / 100 × 255).
Argb kvWithOpacity(Argb color, double percent);

// Source-over compositing of foreground on background.
Argb kvBlendOver(Argb foreground, Argb background);

// The foreground blended over the background made opaque.
Argb kvOpaqueOver(Argb foreground, Argb background);

// The WCAG 2 contrast ratio, 1 to 21, of the foreground as it shows over the opaque background.
double kvContrastRatio(Argb foreground, Argb background);

}  // namespace kv
