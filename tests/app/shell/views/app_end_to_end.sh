#!/usr/bin/env bash
# The application end to end: a private audio server whose microphone speaks a sentence over and
# over, Xvfb with a tray host, a private D-Bus. The icon appears in the tray, a click opens the
# popover; before the lock "Veilvox_Mic" passes the voice through unchanged, after a click on the
# lock chip it carries the voice reshaped (as loud, its waveform changed); the level picker
# stores a level; SIGTERM ends the application cleanly with the default microphone given back,
# and so does the status menu's Quit in a second run.
# Usage: app_end_to_end.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../../.."
source "$here/desktop_session.sh"
start_tray

step "the application starts"
dbus-run-session -- "$build/app/shell/views/veilvox" >"$dir/app.log" 2>&1 &
app=$!
pids+=($app)

# The popover's window: 377 wide plus 36 on each side for its shadow.
popover() { xdotool search --onlyvisible --name '^Veilvox$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 449x' && echo "$w"; done | head -n1 || true; }
# Clicks a point of the popover's body (its box starts 36 px into the window).
click_body() {
  local shown
  shown=$(popover)
  [ -n "$shown" ] || fail "the popover closed by itself"
  eval "$(xdotool getwindowgeometry --shell "$shown")"
  xdotool mousemove --sync $((X + 36 + $1)) $((Y + $2)) click 1
}

# The icon sits at the right end of the tray; clicking it opens the popover under it. The icon
# may not be in the tray yet, and a busy machine may show the popover late, when a click meant to
# open it again closes it instead: clicked until the popover has been up for a second.
opened() {
  for _ in $(seq 50); do [ -n "$(popover)" ] && return 0; sleep 0.2; done
  return 1
}
for _ in $(seq 12); do
  xdotool mousemove --sync 1011 12 click 1
  opened && sleep 1 && [ -n "$(popover)" ] && break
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
  /usr/bin/python3 tests/app/shell/views/voice_compare.py "$1" "$dir/$2-in.raw" "$dir/$2-mic.raw"
}
# Unlocked, a recording of the virtual microphone hears the microphone as it is.
step "recording the unlocked microphone"
record_both pass
compare pass-through pass ||
  fail "Veilvox_Mic does not pass the voice through while unlocked"

# The lock chip sits in the middle of the stream row.
step "locking"
click_body 188 92
# Protection warms up (the stage's weights, the first blocks) before it plays; a busy machine
# takes longer.
for _ in $(seq 300); do grep -q "protection started" "$dir/app.log" && break; sleep 0.1; done
grep -q "protection started" "$dir/app.log" || fail "the click on the lock started no protection"
sleep 1
step "recording the protected microphone"
record_both protected
compare protected protected ||
  fail "Veilvox_Mic does not carry the reshaped voice"

step "picking a level"
# The gauge in the header opens the level picker; the right arrow picks Strong, which is stored.
click_body 352 32
sleep 0.5
xdotool key Right
sleep 0.5
grep -q '"protectionStrength": *1' "$XDG_CONFIG_HOME/veilvox/settings.json" ||
  fail "the level picker did not set Strong"
# Escape closes the picker, then the popover.
xdotool key Escape
sleep 0.3
[ -n "$(popover)" ] || fail "Escape in the picker closed the popover"
xdotool key Escape
sleep 1
[ -z "$(popover)" ] || fail "Escape did not close the popover"

step "ending the application"
# The signal goes to the application itself; its D-Bus session ends with it.
veilvox=$(pgrep -P "$app" -x veilvox) || fail "the application is not running"
kill -TERM "$veilvox"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the application did not end on SIGTERM"
wait "$app" || fail "the application ended with an error"
pactl get-default-source | grep -qx Test_voice || fail "the default microphone was not given back"

step "a second run quits from the status menu"
# A second run ends through the status menu: a right click on the icon, then "Quit Veilvox",
# its last item.
dbus-run-session -- "$build/app/shell/views/veilvox" >>"$dir/app.log" 2>&1 &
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

step "a killed run gives the default microphone back"
# Killed, the application can give nothing back itself: the watcher it leaves does, or every
# application recording the default microphone would record silence.
dbus-run-session -- "$build/app/shell/views/veilvox" >>"$dir/app.log" 2>&1 &
app=$!
pids+=($app)
for _ in $(seq 300); do pactl get-default-source | grep -qx Veilvox_Mic && break; sleep 0.1; done
pactl get-default-source | grep -qx Veilvox_Mic ||
  fail "a third run did not make the virtual microphone the default"
veilvox=$(pgrep -P "$app" -x veilvox) || fail "the third run is not running"
kill -KILL "$veilvox"
for _ in $(seq 300); do pactl get-default-source | grep -qx Test_voice && break; sleep 0.1; done
pactl get-default-source | grep -qx Test_voice ||
  fail "after a kill the default microphone stayed $(pactl get-default-source)"
grep -q "by a run that did not quit" "$dir/app.log" || fail "the give-back after the kill is not logged"
echo "PASS"
