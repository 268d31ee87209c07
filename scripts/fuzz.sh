#!/bin/sh
# fuzz.sh - build the libFuzzer targets with clang (build-fuzz/) and run them
# all, side by side, each for FUZZ_SECONDS seconds (default 15). A crash
# fails the run.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
SECONDS_EACH=${FUZZ_SECONDS:-15}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEV_FUZZ=ON -DWEV_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target wev_fuzz_all
[ -d build-fuzz/fuzz ] || { echo "fuzz.sh: no fuzz targets"; exit 0; }

run_one() {
  f=$1
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds=""
  [ -f "$f.seeds" ] && seeds=$(cat "$f.seeds")
  if "$f" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" $seeds > "build-fuzz/$name.log" 2>&1; then
    echo "fuzz.sh: $name: no crash in ${SECONDS_EACH}s"
    rm -rf "$corpus"
  else
    tail -50 "build-fuzz/$name.log"
    echo "fuzz.sh: $name failed (log: build-fuzz/$name.log)" >&2
    rm -rf "$corpus"
    return 1
  fi
}

pids=""
status=0
for f in build-fuzz/fuzz/*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  run_one "$f" &
  pids="$pids $!"
done
for p in $pids; do
  wait "$p" || status=1
done
[ $status -eq 0 ] && echo "fuzz.sh: no crashes"
exit $status
