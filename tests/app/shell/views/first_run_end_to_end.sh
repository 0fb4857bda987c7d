#!/usr/bin/env bash
# A new user's first run on a desktop: Xvfb with a window manager (openbox) that gives windows
# focus, a tray host, a session bus with the accessibility bus switched on, a private audio server
# whose microphone speaks, a fresh home. The set-up window is worked with real clicks (xdotool)
# on its buttons, found on the screen through the accessibility bus, from its welcome to
# "Finish"; the set-up window runs in a program of its own (veilvox-setup), whose process ends
# once it closes and takes every process of the web engine with it (the application never loads
# the engine). Then a click on the popover's lock protects the voice, and a recording of
# "Veilvox_Mic" carries sound. Settings › Audio › "Run Setup Again…" opens set-up again, and the
# window manager closes it. The application is alive at the end and has written no sanitizer
# report. Last, set-up's processes end with an application killed while set-up is open. A
# picture of the screen at each step is kept in first_run/ beside this test's build folder, for
# review (nothing compares them).
# Usage: first_run_end_to_end.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../../.."
new_user=1
source "$here/desktop_session.sh"

pictures=$build/tests/app/shell/views/first_run
rm -rf "$pictures"
mkdir -p "$pictures"
shot=0
picture() {
  shot=$((shot + 1))
  import -window root "$pictures/$(printf %02d "$shot")-$1.png" 2>/dev/null || true
}

# Waits up to a deadline fit for a loaded two-core machine for a command to succeed; says what
# it waited for when it gives up.
await() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "waited ${seconds} s for $what"
    sleep 0.2
  done
}

step "a window manager, a session bus with the accessibility bus on, a tray host"
start_window_manager
dbus-daemon --session --nofork --print-address=3 3>"$dir/bus" >"$dir/bus.log" 2>&1 &
pids+=($!)
await 30 "the session bus" test -s "$dir/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus")
# As a screen reader does; the application then builds its accessible tree, the web page's too.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
  variant:boolean:true >/dev/null
start_tray

step "the application starts for a new user"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
# Set-up's page reaches the accessibility bus by itself: nothing here asks the web engine for it.
unset QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY
# The address-sanitizer build checks memory errors here, not leaks: at exit the web engine
# leaves objects of its own, some allocated by modules it has already unloaded, which no
# suppression can name. Our own code's leaks are checked by the unit tests.
export LSAN_OPTIONS=detect_leaks=0
# The web engine frees one of its own objects through a base of another size when a page goes
# (inside libQt6WebEngineCore, none of our code on the stack): that check only, off.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}new_delete_type_mismatch=0
"$build/app/shell/views/veilvox" >"$dir/app.log" 2>&1 &
app=$!
pids+=($app)

alive() { kill -0 "$app" 2>/dev/null || fail "the application ended"; }
setup_window() { xdotool search --onlyvisible --name '^Veilvox Setup$' 2>/dev/null | head -n1 || true; }
# The centre of a showing element, from the accessibility bus.
where() { /usr/bin/python3 "$here/find_on_screen.py" "$@"; }
shows() { alive && where "$@" >/dev/null; }
left() { alive && where "$1" "$2" --gone; }
# The screen point of a point (x, y) of the window with that title (the words after the size)
# and client size.
on_screen() {
  local x=$1 y=$2 width=$3 height=$4 w info
  shift 4
  local title="$*"
  for w in $(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null); do
    info=$(xwininfo -id "$w")
    if grep -q "Width: $width\$" <<<"$info" && grep -q "Height: $height\$" <<<"$info"; then
      echo $(($(awk '/Absolute upper-left X/ {print $4}' <<<"$info") + x)) \
        $(($(awk '/Absolute upper-left Y/ {print $4}' <<<"$info") + y))
      return 0
    fi
  done
  return 1
}
# Clicks the element (role, name) once it shows and sits still.
click() {
  await 90 "the \"$2\" $1 to show" shows "$1" "$2"
  local found at
  found=$(where "$1" "$2") || found=$(where "$1" "$2") || fail "the \"$2\" $1 moved away"
  # shellcheck disable=SC2086
  at=$(on_screen $found) || fail "no window on the screen for \"$2\" ($found)"
  step "clicking \"$2\" at $at"
  # shellcheck disable=SC2086
  xdotool mousemove --sync $at click 1
}
# Clicks a button that moves set-up to its next step, and waits for the next step's heading.
heading() { where --heading || true; }
moved_on() { alive && [ "$(heading)" != "$1" ]; }
has_heading() { alive && [ -n "$(heading)" ]; }
# A click that came before the page listened is clicked again, as a user would, only while the
# step is still the same.
press() {
  local before tries
  await 60 "a step's heading before \"$1\"" has_heading
  before=$(heading)
  for tries in 1 2 3 4; do
    click "push button" "$1"
    local until=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$until" ]; do moved_on "$before" && return 0; sleep 0.2; done
  done
  picture stuck
  fail "waited for set-up to move on from \"$before\" after $tries clicks on \"$1\""
}

await 120 "the set-up window's first page" shows "push button" "Get Started"
picture welcome
# A window of a fixed size: the window manager offers no resizing and no maximising.
actions=$(xprop -id "$(setup_window)" _NET_WM_ALLOWED_ACTIONS)
grep -qE "MAXIMIZE|ACTION_RESIZE" <<<"$actions" && fail "the set-up window may be resized: $actions"
press "Get Started"
picture terms
press "Agree"
picture install
click "push button" "Add Microphone"
await 60 "the virtual microphone to be added" shows "push button" "Continue"
picture microphone-added
press "Continue"
# Until a recording has run, the microphone is asked for first.
mic_step() { shows "push button" "Allow Microphone" || shows "push button" "Continue"; }
await 60 "the microphone step's buttons" mic_step
if shows "push button" "Allow Microphone"; then
  click "push button" "Allow Microphone"
  await 60 "microphone access after \"Allow Microphone\"" shows "push button" "Continue"
fi
picture microphone
press "Continue"
picture echo-cancellation
press "Not Now"
picture login
press "Continue"
picture stats
press "Don’t Share"
picture done

# The set-up window's process, a child of the application, and every process under it: the web
# engine's zygotes and renderers. They are remembered while the window is open: a process left
# behind once its parent ended no longer hangs under the application.
setup_process() { pgrep -P "$app" -x veilvox-setup || true; }
under() { local p; for p in $(pgrep -P "$1" || true); do echo "$p"; under "$p"; done; }
engine_of_ours=
note_setup_processes() {
  local child
  child=$(setup_process)
  [ -n "$child" ] || fail "no set-up process under the application while set-up is open"
  engine_of_ours="$child $(under "$child" | tr '\n' ' ')"
  grep -q . <<<"$(under "$child")" || fail "the set-up process started no web engine processes"
  local p
  for p in $(pgrep -P "$app" || true); do
    grep -q QtWebEngineProcess "/proc/$p/cmdline" 2>/dev/null &&
      fail "the application itself started the web engine (process $p)"
  done
  if grep -q libQt6WebEngineCore "/proc/$app/maps"; then
    fail "the application has the web engine's library loaded"
  fi
  # The engine's browser side runs threads of its own ("Chrome_IOThread" and the like) in the
  # process that started it: the set-up process has them, the application never.
  grep -q '^Chrome_' "/proc/$child"/task/*/comm 2>/dev/null ||
    fail "no thread of the web engine in the set-up process: $(cat "/proc/$child"/task/*/comm | sort -u | tr '\n' ' ')"
  if grep -q '^Chrome_' "/proc/$app"/task/*/comm 2>/dev/null; then
    fail "the application runs threads of the web engine: $(grep -h '^Chrome_' "/proc/$app"/task/*/comm | tr '\n' ' ')"
  fi
}
engine_ended() {
  alive
  local p
  for p in $engine_of_ours; do kill -0 "$p" 2>/dev/null && return 1; done
  [ -z "$(setup_process)" ]
}
note_setup_processes
click "push button" "Finish"

step "set-up closes, and its process with the web engine's with it"
setup_gone() { alive && [ -z "$(setup_window)" ]; }
await 60 "the set-up window to close after Finish" setup_gone
picture finished
await 60 "the set-up process and the web engine's processes ($engine_of_ours) to end" engine_ended
pactl get-default-source | grep -qx Veilvox_Mic || fail "the virtual microphone is not the default after set-up"

step "the popover's lock"
# The popover's window: 377 wide plus 36 on each side for its shadow.
popover() { xdotool search --onlyvisible --name '^Veilvox$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 449x' && echo "$w"; done | head -n1 || true; }
opened() { alive && [ -n "$(popover)" ]; }
# The icon sits at the right end of the tray. A busy machine may show the popover late, when a
# click meant to open it again closes it instead: clicked until the popover stays up.
tray_icon() {
  eval "$(xdotool search --onlyvisible --name '^panel$' getwindowgeometry --shell %1)"
  echo $((X + WIDTH - 13)) $((Y + HEIGHT / 2))
}
deadline=$((SECONDS + 90))
until opened && sleep 1 && opened; do
  [ "$SECONDS" -lt "$deadline" ] || fail "waited 90 s for the popover after clicks on the tray icon"
  # shellcheck disable=SC2046
  xdotool mousemove --sync $(tray_icon) click 1
  for _ in $(seq 25); do opened && break; sleep 0.2; done
done
picture popover
# The lock chip sits in the middle of the stream row (the popover's box starts 36 px into the
# window; the panel's layout is fixed, not set by fonts).
eval "$(xdotool getwindowgeometry --shell "$(popover)")"
xdotool mousemove --sync $((X + 36 + 188)) $((Y + 92)) click 1
protecting() { alive && grep -q "protection started" "$dir/app.log"; }
await 120 "protection to start after the click on the lock" protecting
picture locked

step "recording Veilvox_Mic"
timeout 6 parec -d Veilvox_Mic --format=float32le --channels=1 --rate=48000 --raw \
  >"$dir/mic.raw" || true
/usr/bin/python3 - "$dir/mic.raw" <<'EOF' || fail "Veilvox_Mic carries no sound while protected"
import sys
import numpy as np
samples = np.fromfile(sys.argv[1], dtype=np.float32)
pieces = samples[: len(samples) // 4800 * 4800].reshape(-1, 4800)
loudest = float(np.sqrt((pieces**2).mean(axis=1)).max()) if len(pieces) else 0.0
print(f"{len(samples) / 48000:.1f} s recorded, loudest 100 ms at RMS {loudest:.4f}")
sys.exit(0 if loudest > 0.01 else 1)
EOF
xdotool key Escape
popover_closed() { [ -z "$(popover)" ]; }
await 30 "Escape to close the popover" popover_closed

step "Settings › Audio › Run Setup Again…"
# The status menu's first item is Settings…; the window is titled after its pane.
settings_window() {
  alive && xdotool search --onlyvisible --name '^(General|Audio|Stick|Updates|Feedback|Uninstall)$' 2>/dev/null | head -n1
}
deadline=$((SECONDS + 90))
until [ -n "$(settings_window)" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "waited 90 s for Settings from the status menu"
  # shellcheck disable=SC2046
  xdotool mousemove --sync $(tray_icon) click 3
  sleep 1
  xdotool key Down Return
  for _ in $(seq 25); do [ -n "$(settings_window)" ] && break; sleep 0.2; done
done
picture settings
# The sidebar's rows have fixed places: the application's row, then General, then Audio.
eval "$(xdotool getwindowgeometry --shell "$(settings_window)")"
xdotool mousemove --sync $((X + 107)) $((Y + 121)) click 1
audio_pane() { alive && xdotool search --onlyvisible --name '^Audio$' >/dev/null 2>&1; }
await 30 "the Audio pane after a click on its row" audio_pane
picture settings-audio
click "push button" "Run Setup Again…"
# Set up already, it opens at the step that needs the user, not at the welcome.
setup_shown() { alive && [ -n "$(setup_window)" ] && [ -n "$(heading)" ]; }
await 120 "set-up to open again with a step" setup_shown
picture setup-again
note_setup_processes
xdotool windowactivate --sync "$(setup_window)" key --clearmodifiers alt+F4
await 60 "the window manager to close set-up" setup_gone
picture setup-closed
await 60 "the set-up process and the web engine's processes ($engine_of_ours) to end again" \
  engine_ended
if grep -q "set-up window: closed unexpectedly" "$dir/app.log"; then fail "set-up was said to end unexpectedly"; fi

step "the application is alive and clean"
sleep 2
alive
if grep -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$dir/app.log"; then
  fail "a sanitizer report"
fi
kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the application did not end on SIGTERM"
wait "$app" || fail "the application ended with an error"
if grep -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$dir/app.log"; then
  fail "a sanitizer report at the end"
fi
pactl get-default-source | grep -qx Test_voice || fail "the default microphone was not given back"

step "an application killed while set-up is open takes set-up's processes with it"
"$build/app/shell/views/veilvox" --setup >>"$dir/app.log" 2>&1 &
app=$!
pids+=("$app")
await 120 "set-up to open at the start with --setup" setup_shown
note_setup_processes
kill -KILL "$app"
wait "$app" 2>/dev/null || true
engine_ended_without_app() {
  local p
  for p in $engine_of_ours; do kill -0 "$p" 2>/dev/null && return 1; done
  true
}
await 60 "the set-up process and the web engine's processes ($engine_of_ours) to end after the application was killed" \
  engine_ended_without_app
echo "PASS"
