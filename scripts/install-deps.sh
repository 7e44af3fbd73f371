#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Kestravin needs.
# Safe to run again: packages already present are skipped, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # Qt 6 and friends
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libxkbcommon-dev
  qcoro-qt6-dev qtkeychain-qt6-dev
  # libraries
  libssl-dev libsqlcipher-dev nlohmann-json3-dev libicu-dev librlottie-dev zlib1g-dev
  libxcb1-dev libx11-dev libx11-xcb-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  # headless display for `make run` without a screen and for tests of the program
  xvfb xauth
  # secret service for the key protector
  dbus dbus-x11 gnome-keyring
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
