#!/usr/bin/env bash
# Uninstalling from the settings window, end to end: a private audio server with the virtual
# microphone installed for the user, Xvfb, an autostart entry. "--settings=uninstall" opens the
# window on its pane; its button and the confirmation remove the virtual microphone, the login
# item and the launcher entry Veilvox wrote at start, "Keep App" (Escape) quits, the settings
# file is gone once the application has ended, and the program stays where it is.
# Usage: uninstall_end_to_end.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../../.."
source "$here/desktop_session.sh"
# The autostart entry as Veilvox writes it (a user's own edited entry would only be turned off).
mkdir -p "$XDG_CONFIG_HOME/autostart"
printf '[Desktop Entry]\nType=Application\nName=Veilvox\nComment=Keeps speech recognition out of your microphone\nExec="%s"\nIcon=veilvox\nTerminal=false\nX-GNOME-Autostart-enabled=true\n' \
  "$build/app/shell/views/veilvox" > "$XDG_CONFIG_HOME/autostart/veilvox.desktop"
launcher=$XDG_DATA_HOME/applications/veilvox.desktop
pactl list short sources | grep -q Veilvox_Mic || fail "the virtual microphone was not installed"

dbus-run-session -- "$build/app/shell/views/veilvox" --settings=uninstall >"$dir/app.log" 2>&1 &
app=$!
pids+=($app)
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name 'Uninstall' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "the settings window did not open on Uninstall"
[ -f "$launcher" ] || fail "no launcher entry was written at start"
eval "$(xdotool getwindowgeometry --shell "$window")"

# The application's alerts are windows titled "Veilvox Alert"; a key goes to the one given the
# focus.
alert() { xdotool search --onlyvisible --name '^Veilvox Alert$' 2>/dev/null | head -n1 || true; }
wait_for_alert() {
  for _ in $(seq "$1"); do [ -n "$(alert)" ] && return 0; sleep 0.2; done
  return 1
}
answer_alert() {
  wait_for_alert 150 || fail "no alert to answer with $1"
  # shellcheck disable=SC2086 # several keys, one word each
  xdotool windowfocus --sync "$(alert)" key $1
}

# The pane's button sits at the trailing edge under the four lines, below the window's 22 px
# menu bar. A busy machine may show the window before its pane takes clicks: clicked again
# until the question comes.
for _ in $(seq 10); do
  xdotool mousemove --sync $((X + 650)) $((Y + 22 + 300)) click 1
  wait_for_alert 20 && break
done
# Return takes the safe "Cancel" of a destructive alert: the one other button is a Tab away.
answer_alert "Tab space" # "Uninstall"
for _ in $(seq 150); do
  pactl list short sources | grep -q Veilvox_Mic || break
  sleep 0.2
done
pactl list short sources | grep -q Veilvox_Mic && fail "the virtual microphone is still there"
# The login item goes on the main loop once the removal has reported back.
for _ in $(seq 200); do
  [ -e "$XDG_CONFIG_HOME/autostart/veilvox.desktop" ] || break
  sleep 0.1
done
[ -e "$XDG_CONFIG_HOME/autostart/veilvox.desktop" ] && fail "the login item is still there"
[ -e "$launcher" ] && fail "the launcher entry Veilvox wrote is still there"
# The settings window closes, then the application asks whether to delete itself too.
for _ in $(seq 150); do
  [ -z "$(xdotool search --onlyvisible --name 'Uninstall' 2>/dev/null || true)" ] && break
  sleep 0.2
done
answer_alert Escape # "Keep App"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the application did not quit after Keep App"
wait "$app" || fail "the application ended with an error"
[ -e "$XDG_CONFIG_HOME/veilvox/settings.json" ] && fail "the settings are still there"
[ -x "$build/app/shell/views/veilvox" ] || fail "Keep App lost the program"
echo "PASS"
