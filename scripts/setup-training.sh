#!/usr/bin/env bash
# Installs what training the reshaping stage's parameters needs (tools/stage_training/) on top
# of scripts/setup.sh: torch, the other TTS voices of the corpus, and the Opus tools of the
# evaluation's meeting path. Idempotent and non-interactive; Debian packages only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

packages=(python3-torch festival festvox-kallpc16k festvox-kdlpc16k opus-tools)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup-training: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
