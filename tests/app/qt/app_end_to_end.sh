#!/usr/bin/env bash
# The application end to end: a private audio server with a test tone as the microphone, Xvfb
# with a tray host, a private D-Bus. The icon appears in the tray, a click opens the popover,
# Space locks, "Veilvox_Mic" then carries the reshaped tone, and SIGTERM ends the application
# cleanly with the default microphone given back.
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
xdotool key space
# Protection warms up (the stage's weights, the first blocks) before it plays.
sleep 4
# What an application records from "Veilvox_Mic": the tone, reshaped, not silence.
timeout 4 parec -d Veilvox_Mic --format=float32le --channels=1 --rate=48000 --raw >"$dir/mic.raw" || true
python3 - "$dir/mic.raw" <<'PY' || fail "Veilvox_Mic carries no protected voice"
import array, math, sys
x = array.array("f")
x.frombytes(open(sys.argv[1], "rb").read())
x = x[48000:]  # past the first second
rms = math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0
print(f"Veilvox_Mic rms {rms:.4f} over {len(x)} samples")
sys.exit(0 if rms > 0.01 else 1)
PY

# The signal goes to the application itself; its D-Bus session ends with it.
veilvox=$(pgrep -P "$app" -x veilvox) || fail "the application is not running"
kill -TERM "$veilvox"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the application did not end on SIGTERM"
wait "$app" || fail "the application ended with an error"
pactl get-default-source | grep -qx Test_tone || fail "the default microphone was not given back"
echo "PASS"
