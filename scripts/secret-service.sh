#!/usr/bin/env bash
# Runs a command with a Secret Service at hand, for the key file's protector.
#
#   scripts/secret-service.sh COMMAND [ARGS...]
#
# On a desktop session that has a Secret Service (running or activatable), the command runs in that session
# and uses the user's own keyring. Otherwise a private session bus with gnome-keyring is started for the
# command and stopped after it. The private keyring is unlocked with a password asked for on the terminal
# (empty without one) and lives in its own folder (KESTRAVIN_DEV_KEYRING_DIR, default
# ~/.local/state/kestravin/dev-keyring), so the key survives between runs; it is meant for development
# machines without a desktop, not for real secrets.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

has_secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  command -v dbus-send >/dev/null || return 1
  local names
  names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null; dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames 2>/dev/null) \
    || return 1
  grep -q '"org.freedesktop.secrets"' <<<"$names"
}

if has_secret_service; then
  exec "$@"
fi

for tool in dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "secret-service: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

state_home="${XDG_STATE_HOME:-$HOME/.local/state}"
keyring_home="${KESTRAVIN_DEV_KEYRING_DIR:-$state_home/kestravin/dev-keyring}"
mkdir -p "$keyring_home"
chmod 700 "$keyring_home"
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kestravin-bus-XXXXXX")

cat >"$run_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$run_dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

bus_pid=""
keyring_pid=""
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

coproc_out="$run_dir/address"
dbus-daemon --nofork --print-address=1 --config-file="$run_dir/bus.conf" >"$coproc_out" &
bus_pid=$!
for _ in $(seq 1 100); do
  [ -s "$coproc_out" ] && break
  sleep 0.05
done
address=$(head -n1 "$coproc_out")
if [ -z "$address" ]; then
  echo "secret-service: the private session bus did not start" >&2
  exit 1
fi
export DBUS_SESSION_BUS_ADDRESS="$address"

# The keyring reads its unlock password from standard input; the first run sets it. Asked for on a terminal,
# so the key kept there is not protected by a password anyone can guess; without a terminal it is empty.
password=""
if [ -t 0 ] && [ -t 2 ]; then
  read -rs -p "secret-service: password of the development keyring in $keyring_home: " password </dev/tty
  echo >&2
else
  echo "secret-service: no terminal to ask for a password; the development keyring has none" >&2
fi
printf '%s\n' "$password" | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --foreground --unlock \
  --components=secrets >/dev/null 2>"$run_dir/keyring.log" &
password=""
keyring_pid=$!
for _ in $(seq 1 100); do
  has_secret_service && break
  sleep 0.05
done
if ! has_secret_service; then
  echo "secret-service: gnome-keyring did not start:" >&2
  cat "$run_dir/keyring.log" >&2 || true
  exit 1
fi

echo "secret-service: this session has no Secret Service; started a private one for this run" \
  "(keyring in $keyring_home)" >&2
"$@"
