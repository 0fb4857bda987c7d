#!/usr/bin/env bash
# Runs a test program on an X display of its own (Xvfb on a free display number, of the size
# given) with a window manager (openbox) that frames its windows, a private D-Bus session and
# runtime folder.
# Usage: on_a_desktop.sh WIDTHxHEIGHT PROGRAM [ARGUMENTS...]
set -euo pipefail
size=$1
shift
dir=$(mktemp -d /tmp/vvx-desktop.XXXXXX)
chmod 700 "$dir"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/x.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "Xvfb did not start"; cat "$dir/x.log"; exit 1; }
DISPLAY=:$(head -n1 "$dir/display")
export DISPLAY XDG_RUNTIME_DIR=$dir QT_QPA_PLATFORM=xcb
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 60))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "waited 60 s for openbox"; cat "$dir/openbox.log"; exit 1; }
  sleep 0.1
done
dbus-run-session -- "$@"
