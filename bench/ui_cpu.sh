#!/usr/bin/env bash
# What the application costs on a desktop, as the share of one core its process used: user plus
# system time read from /proc, divided by the time measured, so a loaded machine slows nothing
# it counts (the load average is printed beside each figure all the same). One run under Xvfb
# with a tray host and the test audio server, whose microphone speaks a sentence over and over
# while the speakers (the default output, a silent sink of their own) play nothing. States in
# turn:
#   idle                Voice Check on, nothing playing, popover closed
#   popover open        the popover open over the speaking microphone, protection off
#   settings open       the settings window open (the reference: a plain window of the toolkit)
#   idle again          as the first
#   protecting          protection on (the microphone reshaped into the virtual one), closed
#   protecting+popover  the same with the popover open: its waveform, chip and ripples running
# and last what the open popover adds to protection: the difference of the last two.
# Usage: bench/ui_cpu.sh BUILD_DIR [SECONDS_PER_STATE]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-10}
cd "$(dirname "$0")/.."
here=$(pwd)/tests/app/shell/views
source "$here/desktop_session.sh"
# The microphone's sentence goes to its own sink; the desktop's output is silent.
pactl load-module module-null-sink sink_name=Speakers rate=48000 channels=2 >/dev/null
pactl set-default-sink Speakers
start_tray
dbus-run-session -- "$build/app/shell/views/veilvox" >"$dir/app.log" 2>&1 &
pids+=($!)
# Ours, the session's child: other runs on the machine may have theirs up.
for _ in $(seq 100); do
  app=$(pgrep -x veilvox -P "$!" || true)
  [ -n "$app" ] && break
  sleep 0.1
done
[ -n "$app" ] || fail "the application did not start"
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
declare -A share
measure() {
  local before after start end
  before=$(cpu)
  start=$(date +%s.%N)
  sleep "$seconds"
  after=$(cpu)
  end=$(date +%s.%N)
  share[$1]=$(awk -v c=$((after - before)) -v t="$ticks" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.2f", 100 * c / t / (e - s) }')
  printf "%-20s %6.2f %% of a core   (load average %s)\n" "$1" "${share[$1]}" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}
popover() { xdotool search --onlyvisible --name '^Veilvox$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 449x' && echo "$w"; done | head -n1 || true; }
openPopover() {
  for _ in $(seq 12); do
    xdotool mousemove --sync 1011 12 click 1
    sleep 1
    [ -n "$(popover)" ] && break
  done
  [ -n "$(popover)" ] || fail "no popover after clicking the tray icon"
  # The pointer rests away from the popover: no hover, no tooltip.
  xdotool mousemove 100 600
  sleep 1
}

sleep 20 # start-up done, Voice Check listening
measure "idle"
openPopover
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
# Space in the popover turns protection on.
openPopover
xdotool key space
for _ in $(seq 100); do
  grep -q "protection started" "$dir/app.log" && break
  sleep 0.1
done
grep -q "protection started" "$dir/app.log" || fail "protection did not start"
xdotool key Escape
sleep 2
measure "protecting"
openPopover
measure "protecting+popover"
awk -v a="${share[protecting+popover]}" -v b="${share[protecting]}" \
  'BEGIN { printf "%-20s %6.2f %% of a core\n", "the popover adds", a - b }'
