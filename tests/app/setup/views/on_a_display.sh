#!/usr/bin/env bash
# Runs a test program on a display of its own (Xvfb on a free display number) with a private
# D-Bus session and runtime folder, as the web engine needs them. The engine's sandbox can't run
# as root, so it is off for the test only.
# Usage: on_a_display.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
dir=$(mktemp -d /tmp/vvx-display.XXXXXX)
chmod 700 "$dir"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/x.log" 2>&1 &
x=$!
trap 'kill "$x" 2>/dev/null || true; wait "$x" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "Xvfb did not start"; cat "$dir/x.log"; exit 1; }
export DISPLAY=:$(head -n1 "$dir/display") XDG_RUNTIME_DIR=$dir QT_QPA_PLATFORM=xcb
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
dbus-run-session -- "$@"
