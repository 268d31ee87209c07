#!/bin/sh
# test.sh - install dependencies, build, and run every test twice: once in
# the normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
JOBS=$(nproc)
ROOT=$(pwd)

build() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

build build
(cd build && ctest -j "$JOBS" --output-on-failure --timeout 600)

build build-asan -DWEV_SANITIZE=ON -DWEV_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
   LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j "$JOBS" --output-on-failure --timeout 900)
# Each fuzz target runs briefly against its decoder (clang, libFuzzer).
FUZZ_SECONDS=${FUZZ_SECONDS:-15} ./scripts/fuzz.sh
echo "test.sh: all tests passed"
