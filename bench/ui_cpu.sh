#!/usr/bin/env bash
# What the application costs on a desktop, as the share of one core its process used: user plus
# system time read from /proc, divided by the time measured, so a loaded machine slows nothing
# it counts. One run under Xvfb with a tray host and the test audio server, four states in turn:
# idle with Voice Check on and nothing playing, the popover open, the settings window open (the
# reference: a plain window of the same toolkit), and idle again.
# Usage: bench/ui_cpu.sh BUILD_DIR [SECONDS_PER_STATE]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-10}
cd "$(dirname "$0")/.."
here=$(pwd)/tests/app/shell/views
source "$here/desktop_session.sh"
start_tray
dbus-run-session -- "$build/app/shell/views/veilvox" >"$dir/app.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  app=$(pgrep -n -x veilvox || true)
  [ -n "$app" ] && break
  sleep 0.1
done
[ -n "$app" ] || fail "the application did not start"
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
measure() {
  local before after start end
  before=$(cpu)
  start=$(date +%s.%N)
  sleep "$seconds"
  after=$(cpu)
  end=$(date +%s.%N)
  awk -v c=$((after - before)) -v t="$ticks" -v s="$start" -v e="$end" -v what="$1" \
    'BEGIN { printf "%-16s %6.2f %% of a core\n", what, 100 * c / t / (e - s) }'
}
popover() { xdotool search --onlyvisible --name '^Veilvox$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 449x' && echo "$w"; done | head -n1 || true; }

sleep 20 # start-up done, Voice Check listening
measure "idle"
for _ in $(seq 12); do
  xdotool mousemove --sync 1011 12 click 1
  sleep 1
  [ -n "$(popover)" ] && break
done
[ -n "$(popover)" ] || fail "no popover after clicking the tray icon"
sleep 1
measure "popover open"
xdotool key Escape
sleep 1
# The status menu's first entry, "Settings…".
xdotool mousemove --sync 1011 12 click 3
sleep 1
xdotool key Down Return
sleep 3
# The settings window is titled by its pane.
xdotool search --onlyvisible --name '^General$' >/dev/null 2>&1 || fail "no settings window"
measure "settings open"
xdotool search --onlyvisible --name '^General$' 2>/dev/null | head -n1 | xargs -r xdotool windowclose 2>/dev/null || true
sleep 2
measure "idle again"
