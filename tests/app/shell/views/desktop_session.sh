# What the application's end-to-end tests start around it, sourced by them after they set
# `build`: a private folder as the user's home, a private audio server whose default
# microphone ("Test_voice") speaks a sentence, with the virtual microphone installed for the
# user, set-up done with the terms accepted (unless `new_user` is set), and Xvfb; a window
# manager and a tray host for the tests that call for them. Everything started is ended, and the
# folder removed, on exit.
dir=$(mktemp -d /tmp/vvx-e2e.XXXXXX)
pids=()
# A failed run leaves its folder (logs, recordings) in the build's Testing/Temporary/.
kept=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$kept" ]; then
    rm -rf "$kept"
    mkdir -p "$(dirname "$kept")"
    mv "$dir" "$kept" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  trap - ERR
  echo "FAIL: $*"
  echo "--- windows shown"
  xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do
    echo "$(xdotool getwindowname "$w" 2>/dev/null) $(xdotool getwindowgeometry "$w" 2>/dev/null | tr '\n' ' ')"
  done
  echo "--- app log"
  cat "$dir/app.log" 2>/dev/null || true
  kept=$build/Testing/Temporary/$(basename "$0" .sh)
  echo "--- the run's folder is kept in $kept"
  exit 1
}
# What the test is doing, with the time: a run cut short by ctest's time-out shows where it was.
step() { echo "$(date +%T) $*"; }
# A step that fails on its own (set -e) is reported as a failure too, with the folder kept.
set -E
trap 'fail "line $LINENO of $(basename "$0") failed: $BASH_COMMAND"' ERR

export HOME=$dir XDG_RUNTIME_DIR=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
mkdir -p "$XDG_CONFIG_HOME/veilvox"
sed "s|@DIR@|$dir|g" scripts/veilvox-audio.pa | grep -v udev > "$dir/server.pa"
pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 --disable-shm=yes \
  --realtime=yes --high-priority=yes --no-cpu-limit -F "$dir/server.pa" >"$dir/pa.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$dir/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# The microphone: a sink that a player speaks a sentence into over and over, seen as a source.
espeak-ng -v en-us -s 150 -w "$dir/speech.wav" \
  "The quick brown fox jumps over the lazy dog. Please call Stella and ask her to bring these things from the store."
pactl load-module module-null-sink sink_name=Voice_in rate=48000 channels=1 >/dev/null
pactl load-module module-remap-source source_name=Test_voice master=Voice_in.monitor >/dev/null
pactl set-default-source Test_voice
( while paplay -d Voice_in "$dir/speech.wav"; do :; done ) &
pids+=($!)
# A test that sets `new_user` before sourcing this meets the application as a new user: no
# virtual microphone, no settings.
if [ -z "${new_user:-}" ]; then
  "$build/tools/vvx_virtual_mic" install >/dev/null
  # Set-up is done and the terms accepted: a click opens the popover, not onboarding. The usage
  # stats question is answered too: asked a minute after start, it would close the popover of a
  # test that a busy machine has kept that long.
  printf '{"setupDone": true, "termsAcceptedVersion": 1, "stats.enabled": false}\n' \
    > "$XDG_CONFIG_HOME/veilvox/settings.json"
fi

# Xvfb picks a free display itself: other test runs may have theirs up at the same time.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/x.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$dir/display")
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
# A window manager (openbox) that frames windows and gives them focus; it is up once it names
# itself on the root window.
start_window_manager() {
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  pids+=($!)
  local deadline=$((SECONDS + 60))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    [ "$SECONDS" -lt "$deadline" ] || fail "waited 60 s for openbox to manage the screen"
    sleep 0.2
  done
}
# A tray host for the tests that click the icon; it is up once its panel is mapped.
start_tray() {
  trayer --edge top --align right --widthtype pixel --width 200 --height 24 >"$dir/trayer.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1 && break
    sleep 0.1
  done
}
