#!/bin/sh
# bench.sh - build and run every benchmark of build/bench (optimised build).
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
for b in build/bench/*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" "$@"
done
