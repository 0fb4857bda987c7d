#!/usr/bin/env bash
# Fetches the training material for the Voice Check model: the synthesisers and
# vocoders are installed, the recorded voices, music and effects are downloaded
# as Debian packages and unpacked under DATA_DIR (never installed, never
# committed). Developer machines only; CI never runs this.
set -euo pipefail

data_dir=${1:?usage: fetch_data.sh DATA_DIR}
mkdir -p "$data_dir/debs" "$data_dir/pkgs"

tools=(
  espeak-ng flite festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts
  festvox-ca-ona-hts festvox-italp16k festvox-itapc16k festival-czech festvox-czech-dita
  festvox-czech-krb festvox-czech-machac freetts default-jre-headless
  sptk codec2 sox libsox-fmt-all ffmpeg python3-torch python3-numpy python3-soundfile
)
# Recorded human speech, and music and effects for the "other" class. heldout.json names the
# ones that training leaves to the evaluation.
data=(
  fillets-ng-data fillets-ng-data-cs fillets-ng-data-nl tuxpaint-stamps-default
  asterisk-core-sounds-en-g722 asterisk-core-sounds-es-g722 asterisk-core-sounds-fr-g722
  asterisk-core-sounds-ru-gsm asterisk-core-sounds-it-gsm asterisk-prompt-fr-armelle
  asterisk-prompt-es-co alsa-utils klettres-data ktuberling-data hedgewars-data gcin-voice
  asterisk-moh-opsound-g722 sonic-pi-samples frozen-bubble-data extremetuxracer-data
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

cd "$data_dir/debs"
for p in "${data[@]}"; do
  if [ ! -d "../pkgs/$p" ]; then
    ls "${p}"_*.deb >/dev/null 2>&1 || apt-get download "$p"
    dpkg-deb -x "$(ls "${p}"_*.deb | head -1)" "../pkgs/$p.tmp"
    mv "../pkgs/$p.tmp" "../pkgs/$p"
  fi
done
echo "fetch_data: packages unpacked under $data_dir/pkgs"
