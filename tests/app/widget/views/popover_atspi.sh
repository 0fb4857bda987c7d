#!/usr/bin/env bash
# The popover on the desktop's accessibility bus (AT-SPI), as a screen reader sees it: the
# application runs on Xvfb with a private D-Bus whose accessibility is switched on the way a
# screen reader switches it on; popover_atspi.py finds the popover, reads its controls and works
# the lock and the level slider through their actions.
# Usage: popover_atspi.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../../.."
source tests/app/shell/views/desktop_session.sh

step "the application starts with accessibility on"
dbus-run-session -- bash -c '
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null
  "$1" >"$2/app.log" 2>&1 &
  app=$!
  trap "kill $app 2>/dev/null; wait $app 2>/dev/null" EXIT
  # The first instance is up once it listens for a second one, which the check starts.
  for _ in $(seq 600); do [ -S "$XDG_RUNTIME_DIR/veilvox.sock" ] && break; sleep 0.1; done
  [ -S "$XDG_RUNTIME_DIR/veilvox.sock" ] || { echo "waited 60 s for the application to listen for a second instance"; exit 1; }
  /usr/bin/python3 "$3/popover_atspi.py" "$1" "$XDG_CONFIG_HOME/veilvox/settings.json"
' check "$build/app/shell/views/veilvox" "$dir" "$here" 2>"$dir/bus.log" || fail "the popover's accessible controls"
step "done"
