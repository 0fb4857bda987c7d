#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Veilvox needs.
# Idempotent and non-interactive; works on a minimal Debian 12 with nothing but apt.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build pkg-config clang-format git
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # resamplers the benchmarks compare the engine's with
  libspeexdsp-dev
  # engine and platform libraries
  libpulse-dev libcurl4-openssl-dev libsoxr-dev libssl-dev libwebrtc-audio-processing-dev libopenblas-dev libeigen3-dev nlohmann-json3-dev
  # the application's toolkit, and the web engine that draws the set-up window's page
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  # the popover's pinned typeface, for pictures that come out the same everywhere
  fonts-inter
  # platform services and the lock sound
  libsdbus-c++-dev libsystemd-dev libsndfile1-dev libsecret-1-dev
  # the stick link: serial discovery and firmware images
  libudev-dev zlib1g-dev umockdev libumockdev-dev libopus-dev
  # services and outside tools the tests start or compare against
  pulseaudio pulseaudio-utils pipewire pipewire-pulse pipewire-bin dbus python3-dbusmock python3-dbus python3-gi gnome-keyring python3-cryptography sox espeak-ng alsa-utils pngcheck python3 python3-numpy procps
  # the reshaping stage's efficacy test: a held-out voice, the recogniser and STOI
  flite pocketsphinx pocketsphinx-en-us python3-scipy
  # loads the machine for the integration tests' robustness check
  stress-ng
  # the application under a virtual display with a tray host; a window manager that gives
  # windows focus, the X tools that read its state and pictures of the screen at each step
  xvfb trayer xdotool openbox x11-utils imagemagick
  # a screen reader's view of the popover: the accessibility bus and its Python client
  at-spi2-core python3-pyatspi
)

source "$(dirname "$0")/lib/install-packages.sh"
install_packages setup "${packages[@]}"
