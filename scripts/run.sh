#!/usr/bin/env bash
# Sets everything up, builds, and starts Veilvox: the application with its tray icon when a
# display is there (arguments are its launch switches, such as --open or --protect); without a
# display, the headless live protection of the default microphone into the virtual microphone
# (arguments go to vvx_live_protect: --mic NAME, --level X, --echo), until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release

# No audio server running: start a private one; the virtual devices and their configuration
# then live in its private folder, not in the user's own.
if ! pactl info >/dev/null 2>&1; then
  dir="$(mktemp -d /tmp/veilvox-audio.XXXXXX)"
  sed "s|@DIR@|$dir|g" scripts/veilvox-audio.pa > "$dir/server.pa"
  HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" \
    pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 \
      --disable-shm=yes --realtime=no --high-priority=no -F "$dir/server.pa" \
      >"$dir/server.log" 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
  export PULSE_SERVER="unix:$dir/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { cat "$dir/server.log"; exit 1; }
  # A machine without any microphone gets a plainly named test tone to protect. The tone plays
  # into a sink of its own and is recorded from its monitor: unlike a sine source, which hands
  # out seconds at a time, a monitor delivers blocks at the latency the recorder asks for.
  if ! pactl list short sources | grep -v -e '\.monitor' -e Veilvox_Mic | grep -q .; then
    pactl load-module module-null-sink sink_name=Test_tone_player \
      sink_properties=device.description=Test_tone_player >/dev/null
    pactl load-module module-sine sink=Test_tone_player frequency=440 >/dev/null
    pactl load-module module-remap-source source_name=Test_tone master=Test_tone_player.monitor \
      source_properties=device.description=Test_tone_no_microphone_found >/dev/null
  fi
  pactl set-default-source "$(pactl list short sources | grep -v -e '\.monitor' -e Veilvox_Mic | head -n1 | cut -f2)"
  export HOME="$dir" XDG_CONFIG_HOME="$dir"
  echo "run: started a private audio server at $PULSE_SERVER"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The application's set-up adds the virtual microphone (and updates an older one). Its page
  # runs in a web engine whose sandbox can't start for root; the page is our own, read from the
  # application's resources, so an administrator's run goes without it rather than without set-up.
  if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  build/release/app/shell/views/veilvox "$@"
else
  # The virtual microphone, installed for this user on the server that runs.
  if [ "$(build/release/tools/vvx_virtual_mic status)" != installed ]; then
    build/release/tools/vvx_virtual_mic install
  fi
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); running the headless live protection"
  build/release/tools/vvx_live_protect "$@"
fi
