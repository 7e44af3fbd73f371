#pragma once

namespace kv {

// Starts the first-use work of the shell's first build on the interface thread, one small step per turn of the
// event loop: the font faces its first frame draws with, their glyphs, and the language's plural rules. Meant for
// the wait while the master key is derived on its worker; later calls do nothing.
void warmDesktopShell();

}  // namespace kv
