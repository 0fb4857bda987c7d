#!/usr/bin/env bash
# Runs a test program on a display of its own (Xvfb on a free display number, 1600 × 1000 unless
# --size says otherwise) with a private D-Bus session and runtime folder, as the web engine needs
# them; with --window-manager, openbox frames its windows as a desktop's window manager does. The
# engine's sandbox can't run as root, so it is off for the test only.
# Usage: on_a_display.sh [--size WIDTHxHEIGHT] [--window-manager] PROGRAM [ARGUMENTS...]
set -euo pipefail
size=1600x1000
window_manager=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --window-manager) window_manager=1; shift ;;
    *) break ;;
  esac
done
dir=$(mktemp -d /tmp/vvx-display.XXXXXX)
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
export DISPLAY=:$(head -n1 "$dir/display") XDG_RUNTIME_DIR=$dir QT_QPA_PLATFORM=xcb
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -n "$window_manager" ]; then
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  pids+=($!)
  deadline=$((SECONDS + 60))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "waited 60 s for openbox"; cat "$dir/openbox.log"; exit 1; }
    sleep 0.1
  done
fi
dbus-run-session -- "$@"
