#!/usr/bin/env bash
# Sets everything up, checks the layout of our sources, builds, and runs every test: the release
# build runs all tests (unit and integration), an ASan+UBSan build runs the unit tests and the
# desktop end to end (label "desktop"), a TSan build the tests labelled tsan (those that cross
# threads); every fuzz target is built with Clang and run a few seconds from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

bash scripts/setup.sh
# Every C and C++ file of ours is laid out as .clang-format says; clang-format names any that
# is not.
git ls-files -z --cached --others --exclude-standard '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

bash scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j "$jobs"

bash scripts/build.sh asan
# The unit tests, and the desktop end-to-end run of the whole application.
ctest --test-dir build/asan --output-on-failure -j "$jobs" -L 'unit|desktop'

bash scripts/build.sh tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan

# Only the fuzz targets are built in that preset; a target that stops building or crashes on its
# seeds fails here.
bash scripts/fuzz.sh 3
