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
cd "$(dirname "$0")/../../.."
dir=$(mktemp -d /tmp/vvx-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- app log"; cat "$dir/app.log" 2>/dev/null || true; exit 1; }

export HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
mkdir -p "$XDG_CONFIG_HOME/veilvox"
sed "s|@DIR@|$dir|g" scripts/veilvox-audio.pa | grep -v udev > "$dir/server.pa"
pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 --disable-shm=yes \
  --realtime=no --high-priority=no -F "$dir/server.pa" >"$dir/pa.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$dir/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# The microphone: a sink that a player speaks into, seen as a source.
espeak-ng -v en-us -s 150 -w "$dir/speech.wav" \
  "The quick brown fox jumps over the lazy dog. Please call Stella and ask her to bring these things from the store."
pactl load-module module-null-sink sink_name=Voice_in rate=48000 channels=1 >/dev/null
pactl load-module module-remap-source source_name=Test_voice master=Voice_in.monitor >/dev/null
pactl set-default-source Test_voice
( while paplay -d Voice_in "$dir/speech.wav"; do :; done ) &
pids+=($!)
"$build/tools/vvx_virtual_mic" install >/dev/null
# Set-up is done and the terms accepted: a click opens the popover, not onboarding.
printf '{"setupDone": true, "termsAcceptedVersion": 1}\n' > "$XDG_CONFIG_HOME/veilvox/settings.json"

# Xvfb picks a free display itself: other test runs may have theirs up at the same time.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/x.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$dir/display")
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
