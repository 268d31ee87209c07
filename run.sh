#!/bin/sh
# run.sh - install dependencies, build, and run the suite's main job: today a
# demonstration of what is built so far (scripts/demo.sh).
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec ./scripts/demo.sh build
