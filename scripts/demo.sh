#!/bin/sh
# demo.sh <build dir> - show what the built libraries do.
set -eu
B=${1:-build}
echo "Nothing to demonstrate yet in $B."
