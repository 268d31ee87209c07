#!/bin/sh
# changelog_adds.sh - what the change log costs an add: our server made by
# scripts/instance.py with --changelog and without it, and a slapd with
# back_mdb without and with accesslog (started by the program), in one
# interleaved run.
#
#   bench/changelog_adds.sh [--build DIR] [changelog_adds options ...]
#   e.g. bench/changelog_adds.sh --rounds 5 --adds 400 --connections 4
#
# Runs as root in a private mount namespace: the instances' accounts and
# their entries in the instance repository land in private copies of /etc
# and /opt; everything is thrown away afterwards.
set -eu
cd "$(dirname "$0")/.."
build=build
args=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    *) args="$args $1"; shift ;;
  esac
done
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/changelog_adds.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export CL_TMP="$tmp" CL_BUILD="$build" BENCH_TMP="$tmp" BENCH_BUILD="$build"
# shellcheck disable=SC2086
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  on=$(free_port)
  start_ours clon $on --changelog
  pon=$pid
  off=$(free_port)
  start_ours cloff $off
  poff=$pid
  rc=0
  "$CL_BUILD/bench/changelog_adds" --server "ours, change log on|ldap://127.0.0.1:$on|cn=admin|secret|o=bench" \
    --server "ours, change log off|ldap://127.0.0.1:$off|cn=admin|secret|o=bench" "$@" || rc=$?
  kill $pon $poff
  wait $pon $poff || true
  exit $rc
' sh $args
