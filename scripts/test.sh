#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the release build runs all tests (unit and
# integration), an ASan+UBSan build runs the unit tests, a TSan build the concurrency tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

bash scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j "$jobs"

bash scripts/build.sh asan
ctest --test-dir build/asan --output-on-failure -j "$jobs" -L unit

bash scripts/build.sh tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L unit -R 'Stress|Concurren|Thread|Queue|LiveProtection|PassThrough|EchoDump'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan
