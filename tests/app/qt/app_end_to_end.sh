#!/usr/bin/env bash
# The application end to end: a private audio server whose microphone speaks a sentence over and
# over, Xvfb with a tray host, a private D-Bus. The icon appears in the tray, a click opens the
# popover; before the lock "Veilvox_Mic" passes the voice through unchanged, after Space it
# carries the voice reshaped (as loud, its waveform changed); SIGTERM ends the
# application cleanly with the default microphone given back, and so does the status menu's
# Quit in a second run.
# Usage: app_end_to_end.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../.."
source "$here/desktop_session.sh"
trayer --edge top --align right --widthtype pixel --width 200 --height 24 >"$dir/trayer.log" 2>&1 &
pids+=($!)
sleep 1

dbus-run-session -- "$build/app/qt/veilvox" >"$dir/app.log" 2>&1 &
app=$!
pids+=($app)

popover() { xdotool search --onlyvisible --name '^Veilvox$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 300x' && echo "$w"; done | head -n1; }

# The icon sits at the right end of the tray; clicking it opens the popover under it.
for _ in $(seq 50); do
  xdotool mousemove --sync 1011 12 click 1
  sleep 0.5
  [ -n "$(popover)" ] && break
done
[ -n "$(popover)" ] || fail "no popover after clicking the tray icon"

pactl get-default-source | grep -qx Veilvox_Mic || fail "the virtual microphone is not the default"

# The microphone and what an application records from "Veilvox_Mic", side by side.
record_both() {
  timeout 8 parec -d Test_voice --format=float32le --channels=1 --rate=48000 --raw >"$dir/$1-in.raw" &
  local voice=$!
  timeout 8 parec -d Veilvox_Mic --format=float32le --channels=1 --rate=48000 --raw >"$dir/$1-mic.raw" || true
  wait "$voice" || true
}
compare() {
  /usr/bin/python3 tests/app/qt/voice_compare.py "$1" "$dir/$2-in.raw" "$dir/$2-mic.raw"
}
# Unlocked, a recording of the virtual microphone hears the microphone as it is.
record_both pass
compare pass-through pass ||
  fail "Veilvox_Mic does not pass the voice through while unlocked"

xdotool key space
# Protection warms up (the stage's weights, the first blocks) before it plays.
sleep 4
record_both protected
compare protected protected ||
  fail "Veilvox_Mic does not carry the reshaped voice"

# The signal goes to the application itself; its D-Bus session ends with it.
veilvox=$(pgrep -P "$app" -x veilvox) || fail "the application is not running"
kill -TERM "$veilvox"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the application did not end on SIGTERM"
wait "$app" || fail "the application ended with an error"
pactl get-default-source | grep -qx Test_voice || fail "the default microphone was not given back"

# A second run ends through the status menu: a right click on the icon, then "Quit Veilvox",
# its last item.
dbus-run-session -- "$build/app/qt/veilvox" >>"$dir/app.log" 2>&1 &
app=$!
pids+=($app)
for _ in $(seq 30); do
  xdotool mousemove --sync 1011 12 click 3
  sleep 0.5
  xdotool key Up Return
  for _ in $(seq 10); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null || break
done
kill -0 "$app" 2>/dev/null && fail "the status menu's Quit did not end the application"
wait "$app" || fail "the application ended with an error after Quit"
echo "PASS"
