#!/usr/bin/env bash
# Installs what training the reshaping stage's parameters needs (tools/stage_training/) on top
# of scripts/setup.sh: torch, the other TTS voices of the corpus, and the Opus tools of the
# evaluation's meeting path. Idempotent and non-interactive; Debian packages only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

packages=(python3-torch festival festvox-kallpc16k festvox-kdlpc16k opus-tools)

source scripts/lib/install-packages.sh
install_packages setup-training "${packages[@]}"
