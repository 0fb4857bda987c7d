#!/usr/bin/env bash
# Sets everything up, builds, and runs Veilvox's newest runnable main path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
exec build/release/bench/vvx_bench "$@"
