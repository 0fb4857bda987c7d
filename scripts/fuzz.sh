#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) and runs them side by side for a
# bounded time each, growing the corpora under build/fuzz/run/corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default: 60 seconds, every target
#
# Logs go to build/fuzz/run/<target>.log, crashing inputs to build/fuzz/run/artifacts/<target>/.
# Exits non-zero when a target found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then mapfile -t targets < <(cut -d' ' -f1 fuzz/targets.txt); fi

# Only the targets: the rest of the tree need not build with Clang.
bash scripts/build.sh fuzz --target "${targets[@]}"
run=build/fuzz/run
/usr/bin/python3 fuzz/make_seeds.py "$run/seeds"

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$run/corpus/$target" "$run/artifacts/$target" "$run/seeds/$target"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run/artifacts/$target/" "$run/corpus/$target" "$run/seeds/$target" \
    >"$run/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then result="no crash"; else result="CRASH (see $run/$target.log)"; status=1; fi
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$run/$target.log" | grep -o '[0-9]*$' || true)"
  echo "$target: $result, ${runs:-?} executions in ${seconds} s"
done
exit "$status"
