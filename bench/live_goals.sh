#!/usr/bin/env bash
# The live path's figures against their goals in one run and one table: the click delays of
# protection and pass-through on the machine as it is and beside stress-ng on every core
# (BM_LiveLatency), the protector's CPU time per second of audio at each level (the goal is read
# at Balanced; the stronger levels run the same work with deeper changes and are listed beside
# it) and the wake-ups of the session's threads (BM_ProtectorCpu), and the shipped stage's cold
# hop against WebRTC's noise suppressor (caches flushed before each hop); alongside, what the
# protector's figure is made of: one pass of its work without the server, hot and cold, and its
# wake-ups alone (BM_ProtectorPass, BM_ProtectorCpuWakeFloor); and what turning the lock costs a
# recorder of "Veilvox_Mic": the silence at each kind of switch beside the session's warm-up
# (BM_LockSwitch). About three minutes on 8 cores.
# Usage: bench/live_goals.sh BUILD_DIR [JSON_OUT]
set -euo pipefail
build=$(cd "$1" && pwd)
json=${2:-$(mktemp --suffix=.json)}
filter='BM_LiveLatency|BM_ProtectorCpu|BM_ProtectorPass|BM_FrameStageHopShippedCold|'\
'BM_WebRtcNoiseSuppressorHopCold|BM_LockSwitch'
start=$(date +%s)
"$build/bench/vvx_bench" --benchmark_filter="$filter" --benchmark_format=json >"$json"
/usr/bin/python3 - "$json" "$(($(date +%s) - start))" <<'EOF'
import json, sys

rows = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}

def get(name, key):
    return rows.get(name, {}).get(key)

def hop(name):
    row = rows.get(name)
    return row["real_time"] if row else None

quiet, loaded = "BM_LiveLatency/load:0", "BM_LiveLatency/load:1"
lock = "BM_LockSwitch"
levels = [f"BM_ProtectorCpu/level:{level}" for level in range(3)]
ratios = {}
for mib in (2, 64):
    stage = hop(f"BM_FrameStageHopShippedCold/{mib}")
    noise = hop(f"BM_WebRtcNoiseSuppressorHopCold/{mib}")
    ratios[mib] = stage / noise if stage and noise else None

goals = [  # figure, goal, measured, unit
    ("protection p50, quiet", 90, get(quiet, "protection_p50_ms"), "ms"),
    ("protection p95, quiet", 110, get(quiet, "protection_p95_ms"), "ms"),
    ("protection p95, stress-ng", 120, get(loaded, "protection_p95_ms"), "ms"),
    ("pass-through p95, quiet", 35, get(quiet, "passthrough_p95_ms"), "ms"),
    ("protector CPU per s of audio (Balanced)", 5, get(levels[0], "protector_cpu_ms_per_s"), "ms"),
    ("shipped stage cold / noise suppressor (64 MiB)", 1.5, ratios[64], "x"),
    # The switch's silence at the recorder: protection's warm-up and at most this beyond it.
    ("lock to protection: silence beyond the warm-up p95", 300, get(lock, "protect_beyond_p95_ms"),
     "ms"),
    ("lock to pass-through: silence p95", 300, get(lock, "passthrough_gap_p95_ms"), "ms"),
]
print(f"{'figure':50} {'goal':>9} {'measured':>10}  met")
for name, goal, value, unit in goals:
    shown = "missing" if value is None else f"{value:.2f} {unit}"
    met = "-" if value is None else ("yes" if value <= goal else "NO")
    print(f"{name:50} {'<= ' + str(goal) + ' ' + unit:>9} {shown:>10}  {met}")

print("\nalongside")
def line(name, value, unit=""):
    print(f"  {name:48} {'-' if value is None else f'{value:.2f}'} {unit}")
for label, row in (("quiet", quiet), ("stress-ng", loaded)):
    line(f"load average at start, {label}", get(row, "loadavg"))
    for path in ("protection", "passthrough", "server"):
        line(f"{path} p50 / p95, {label}", get(row, f"{path}_p50_ms"), "ms")
        line("", get(row, f"{path}_p95_ms"), "ms")
    line(f"protection underruns, {label}", get(row, "protection_underruns"))
    line(f"protection output guard at the end, {label}", get(row, "protection_guard_ms"), "ms")
    parts = [get(row, f"protection_{part}_p50_ms") for part in ("in", "stage", "ring", "out")]
    print(f"  {'protection in/stage/ring/out p50, ' + label:48} "
          + " / ".join("-" if p is None else f"{p:.1f}" for p in parts) + " ms")
for level in levels:
    print(f"  {level.split('/')[1]}: load average {get(level, 'loadavg') or -1:.2f}")
    for thread in ("protector", "pulse_in", "pulse_out", "server"):
        ms, wakes = get(level, f"{thread}_cpu_ms_per_s"), get(level, f"{thread}_wakeups_per_s")
        print(f"    {thread:12} {'-' if ms is None else f'{ms:7.2f}'} ms CPU per s of audio, "
              f"{'-' if wakes is None else f'{wakes:6.0f}'} wake-ups per s")
    line("  protector, median of one-second windows", get(level, "protector_cpu_ms_per_s_p50"), "ms")
for row, label in (("BM_ProtectorPass", "hot"), ("BM_ProtectorPassCold/2", "cold, 2 MiB flushed"),
                   ("BM_ProtectorPassCold/64", "cold, 64 MiB flushed")):
    line(f"protector's passes alone, {label}", get(row, "cpu_ms_per_audio_s"), "ms per s of audio")
line("protector's 50 wake-ups a second alone", get("BM_ProtectorCpuWakeFloor", "cpu_ms_per_audio_s"),
     "ms per s")
line("shipped stage cold / noise suppressor (2 MiB)", ratios[2], "x")
for label, key in (("lock to protection: silence", "protect_gap"),
                   ("lock to protection: warm-up", "protect_warmup"),
                   ("lock to pass-through: silence", "passthrough_gap"),
                   ("logged first audio against the recorder", "log_error")):
    line(f"{label} p50 / p95", get(lock, f"{key}_p50_ms"), "ms")
    line("", get(lock, f"{key}_p95_ms"), "ms")
line("switches the recorder did not show", get(lock, "missed"))
print(f"\nrun took {sys.argv[2]} s")
EOF
