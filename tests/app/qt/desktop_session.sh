# What the application's end-to-end tests start around it, sourced by them after they set
# `build`: a private folder as the user's home, a private audio server whose default
# microphone is a test tone with the virtual microphone installed for the user, set-up done
# with the terms accepted, and Xvfb. Everything started is ended, and the folder removed, on exit.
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
pactl load-module module-sine-source source_name=Test_tone frequency=440 >/dev/null
pactl set-default-source Test_tone
"$build/tools/vvx_virtual_mic" install >/dev/null
# Set-up is done and the terms accepted: a click opens the popover, not onboarding.
printf '{"setupDone": true, "termsAcceptedVersion": 1}\n' > "$XDG_CONFIG_HOME/veilvox/settings.json"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$dir/x.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
