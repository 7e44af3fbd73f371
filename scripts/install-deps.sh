#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Kestravin needs.
# Safe to run again: packages already present are skipped, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache lld pkg-config git python3
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # Qt 6 and friends
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libxkbcommon-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  # libraries
  libssl-dev libsqlcipher-dev nlohmann-json3-dev libicu-dev librlottie-dev zlib1g-dev
  libxcb1-dev libx11-dev libx11-xcb-dev
  # the Public Suffix List, compiled into the site-key tables
  publicsuffix
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  # headless display for `make run` without a screen and for tests of the program (typed input, traced start)
  xvfb xauth libxtst6 strace
  # walking the program in its window: pointer and keys (xdotool), window pictures (xwd); a window manager, also
  # for the tests of the program's window frame
  xdotool x11-apps openbox
  # secret service for the key protector
  dbus dbus-x11 gnome-keyring
  # the accessibility bus and a reader of it, for the test that reads the program as a screen reader does
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi
  # fonts: the monospaced family, the icon glyphs, and scripts the text family lacks (CJK, Indic, Arabic)
  fonts-jetbrains-mono fonts-material-design-icons-iconfont fonts-noto-core fonts-noto-cjk
)

# The text font and the brand logos come from npm, into a cache folder that the build copies its assets from
# (never a global install). Idempotent: skipped when both packages are present.
npm_prefix="${KESTRAVIN_NPM_PREFIX:-$HOME/.cache/kestravin/npm}"
install_npm_assets() {
  if [ -f "$npm_prefix/node_modules/@fontsource/onest/package.json" ] \
    && [ -f "$npm_prefix/node_modules/simple-icons/package.json" ]; then
    return 0
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "install-deps: npm not found; the build falls back to system fonts and its own logos"
    return 0
  fi
  mkdir -p "$npm_prefix"
  echo "install-deps: installing @fontsource/onest simple-icons into $npm_prefix"
  npm install --prefix "$npm_prefix" --no-audit --no-fund --no-save @fontsource/onest@5.3.1 simple-icons@16.37.0 \
    || echo "install-deps: npm install failed; the build falls back to system fonts and its own logos"
}

# Debian's npm only where the machine has none of its own.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  install_npm_assets
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
install_npm_assets
