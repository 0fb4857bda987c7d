#!/usr/bin/env bash
# The application where no tray shows its icon, three runs side by side on one X display and one
# audio server, each with its own session bus and folders: with no tray host at all; with a
# StatusNotifier host that takes the icon at launch and then leaves; with one that stays. Where
# no host shows the icon, it counts as hidden: the hidden-icon notice comes up in its "no tray"
# form, though Voice Check's gauge keeps a task-bar entry (a desktop may have no task bar), and
# the task bar takes over with one entry named Veilvox. Where the host stays, no notice comes.
# Usage: no_tray_end_to_end.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../../.."
source "$here/desktop_session.sh"

# One run inside its own bus: the stand-in host first when there is one, then the application.
# When the host is to leave, it goes once it has the application's icon.
# Arguments: host (none, leaves or stays), the application, the run's folder, the host script.
one_run='
  host=$1 out=$3
  # The bus itself, for the clean-up of a run cut short (its dbus-run-session would leave it).
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus |
    awk "/uint32/ {print \$2}" >"$out/bus.pid"
  if [ "$host" != none ]; then
    /usr/bin/python3 "$4" >"$out/host.log" 2>&1 &
    watcher=$!
    for _ in $(seq 100); do grep -q ready "$out/host.log" && break; sleep 0.05; done
  fi
  "$2" >"$out/app.log" 2>&1 &
  app=$!
  echo "$app" >"$out/app.pid"
  trap "kill $app ${watcher:-} 2>/dev/null; wait" EXIT
  if [ "$host" != none ]; then
    for _ in $(seq 100); do grep -q "^item" "$out/host.log" && break; sleep 0.1; done
    grep -q "^item" "$out/host.log" || { echo "never handed its icon to the host" >"$out/failed"; exit 1; }
  fi
  if [ "$host" = leaves ]; then
    kill "$watcher"
    wait "$watcher" || true
    touch "$out/host-left"
  fi
  while [ ! -e "$out/stop" ]; do sleep 0.2; done
'
start_run() {
  local out=$dir/$1
  mkdir -p -m 700 "$out/run"
  mkdir -p "$out/config/veilvox"
  # Voice Check on where no host shows the icon: its gauge keeps a task-bar entry, which is no
  # reason to keep the notice back. Off where the host stays, where no entry is to be seen then.
  local voiceCheck=true
  [ "$1" = stays ] && voiceCheck=false
  printf '{"setupDone": true, "termsAcceptedVersion": 1, "stats.enabled": false, "voiceCheck": %s}\n' \
    "$voiceCheck" >"$out/config/veilvox/settings.json"
  XDG_RUNTIME_DIR=$out/run XDG_CONFIG_HOME=$out/config \
    dbus-run-session -- bash -c "$one_run" run "$1" "$build/app/shell/views/veilvox" "$out" \
    "$here/status_notifier_watcher.py" 2>"$out/bus.log" &
  runs+=($!)
  pids+=($!)
}
runs=()
# Each run ends its application and its bus itself; whatever is still up after 10 s is killed.
stop_runs() {
  for run in none leaves stays; do touch "$dir/$run/stop" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for pid in "${runs[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.2
  done
  for run in none leaves stays; do
    [ -s "$dir/$run/bus.pid" ] && kill "$(cat "$dir/$run/bus.pid")" 2>/dev/null || true
  done
}
trap 'stop_runs; cleanup' EXIT
# A failure shows each run's log.
fails() {
  for run in none leaves stays; do
    { echo "--- $run"; cat "$dir/$run/app.log" "$dir/$run/host.log" 2>/dev/null; } >>"$dir/app.log"
  done
  fail "$@"
}

# The notice: a window of the run's application, titled Veilvox’s Icon, 520 wide.
notice() {
  local pid
  pid=$(cat "$dir/$1/app.pid" 2>/dev/null) || return 1
  xdotool search --all --onlyvisible --pid "$pid" --name '^Veilvox.* Icon$' 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 520x' && echo "$w"; done | head -n1
}
# The task-bar entry: the run's 1×1 window that stands for the application in the task bar.
taskbar_entry() {
  local pid
  pid=$(cat "$dir/$1/app.pid" 2>/dev/null) || return 1
  xdotool search --all --onlyvisible --pid "$pid" --name '^Veilvox$' 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 1x1$' && echo "$w"; done | head -n1
}
# How many of the run's shown windows are titled just Veilvox, as a task bar would list them.
named_veilvox() {
  local pid
  pid=$(cat "$dir/$1/app.pid" 2>/dev/null) || return 1
  xdotool search --all --onlyvisible --pid "$pid" --name '^Veilvox$' 2>/dev/null | wc -l
}
app_log() { cat "$dir/$1/app.log"; }

step "three runs start: no tray host, a host that leaves, a host that stays"
started=$(date +%s)
for run in none leaves stays; do start_run "$run"; done

step "the notice comes where no host shows the icon"
for run in none leaves; do
  for _ in $(seq 150); do [ -n "$(notice "$run")" ] && break; [ -e "$dir/$run/failed" ] && break; sleep 0.2; done
  [ -e "$dir/$run/failed" ] && fails "$run: $(cat "$dir/$run/failed")"
  [ -n "$(notice "$run")" ] || fails "$run: no hidden-icon notice"
  app_log "$run" | grep -q "the menu bar icon is hidden" || fails "$run: the icon was not judged hidden"
  app_log "$run" | grep -q "no tray shows the icon; the task bar has Veilvox instead" ||
    fails "$run: the task bar did not take over"
  [ -n "$(taskbar_entry "$run")" ] || fails "$run: no task-bar entry"
  [ "$(named_veilvox "$run")" = 1 ] || fails "$run: $(named_veilvox "$run") windows named Veilvox"
done
[ -e "$dir/leaves/host-left" ] || fails "leaves: the host never left"
app_log none | grep -q "no system tray is running" || fails "none: the missing tray was not noticed at start"
app_log leaves | grep -q "no system tray is running" && fails "leaves: the host at start was not seen"

step "where the host stays, no notice, past the time the others took"
[ -e "$dir/stays/failed" ] && fails "stays: $(cat "$dir/stays/failed")"
# The earliest a notice can come is 15 s after start; give the run 3 s more than that.
while [ $(($(date +%s) - started)) -lt 18 ]; do sleep 0.2; done
[ -z "$(notice stays)" ] || fails "stays: a notice though the host shows the icon"
app_log stays | grep -q "the menu bar icon is hidden" && fails "stays: the icon was judged hidden"
[ -z "$(taskbar_entry stays)" ] || fails "stays: a task-bar entry though the icon shows"
step "done"
