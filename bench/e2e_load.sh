#!/bin/sh
# e2e_load.sh - the load program against our server (scripts/instance.py:
# the relational store on a PostgreSQL cluster of its own, durable
# commits), a slapd with back_mdb and, with --backsql, a slapd with
# back_sql on a PostgreSQL cluster of the same version and settings, all in
# one run, with the ratios.
#
#   bench/e2e_load.sh [--build DIR] [--backsql] [--no-mdb] [--cache-entries N]
#                     [--perf FILE] [--load PROGRAM] [ldap_load options ...]
#   e.g. bench/e2e_load.sh --backsql --cache-entries 100010 --entries 100000 \
#          --seconds 5 --connections 8 --search-connections 1,8,32
#
#   or, every phase against every server back to back (ldap_load --interleaved):
#        bench/e2e_load.sh --backsql --interleaved --entries 100000 --seconds 3 \
#          --rounds 3 --search-connections 1,8,32
#
# With --cache-entries, a second instance of our server ("ours-cached")
# whose configuration sizes the store's entry and DN caches to N entries
# (scripts/instance.py --cache-entries) is measured too, next to the one
# with the default sizes. With --perf, perf records the stacks of our first
# server during the run into FILE (perf report -i FILE shows where its time
# goes). --no-mdb leaves the slapd with back_mdb out (for profiling our
# server alone). --load names another load program of build/bench with the
# same options (sasl_binds: SASL binds per second). This script's options
# may come anywhere among the others.
# The interleaved table gives each peer's own rate beside each ratio and
# marks the run not comparable when back_mdb at 32 connections falls below
# its share of the idle rates in bench/mdb_idle_rates.txt.
# The servers are thrown away after the run (ldap_load --no-cleanup); the
# peak resident size of each of our servers is printed at the end.
# Runs as root in a private mount namespace: the instance's account and its
# entry in the instance repository land in private copies of /etc and /opt.
set -eu
cd "$(dirname "$0")/.."
build=build
backsql=""
perf=""
cache=""
mdb=--mdb
program=ldap_load
# This script's options may come anywhere; the others (words without
# blanks) go to ldap_load.
load=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --backsql) backsql=1; shift ;;
    --perf) perf=$(realpath -m "$2"); shift 2 ;;
    --cache-entries) cache=$2; shift 2 ;;
    --no-mdb) mdb=""; shift ;;
    --load) program=$2; shift 2 ;;
    *) load="$load $1"; shift ;;
  esac
done
# shellcheck disable=SC2086
set -- $load
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/e2e_load.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export E2E_TMP="$tmp" E2E_BUILD="$build" BENCH_TMP="$tmp" BENCH_BUILD="$build" E2E_BACKSQL="$backsql" E2E_PERF="$perf" E2E_CACHE="$cache" E2E_MDB="$mdb" E2E_LOAD="$program"
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  port=$(free_port)
  start_ours wevldap $port
  add_people $port
  inst=$pid
  servers="--server ours|ldap://127.0.0.1:$port|cn=admin|secret|ou=people,o=bench"
  ours=1
  cinst=""
  if [ -n "$E2E_CACHE" ]; then
    cport=$(free_port)
    start_ours wevcache $cport --cache-entries "$E2E_CACHE"
    add_people $cport
    cinst=$pid
    servers="$servers --server ours-cached|ldap://127.0.0.1:$cport|cn=admin|secret|ou=people,o=bench"
    ours=2
  fi
  if [ -n "$E2E_BACKSQL" ]; then
    /usr/bin/python3 bench/backsql_peer.py --dir "$E2E_TMP/backsql" > "$E2E_TMP/backsql.out" 2>&1 &
    sql=$!
    await "^ldap://" "$E2E_TMP/backsql.out" $sql
    servers="$servers --server back_sql|$(grep -m1 "^ldap://" "$E2E_TMP/backsql.out")|cn=admin,dc=example,dc=com|secret|ou=people,dc=example,dc=com"
  fi
  rc=0
  if [ -n "$E2E_PERF" ]; then
    perf record -q -F 499 -g -o "$E2E_PERF" -p "$(pgrep -P $inst -x orvslapd)" 2>"$E2E_TMP/perf.err" &
    rec=$!
    sleep 1
    kill -0 $rec 2>/dev/null || { echo "perf did not start: $(cat "$E2E_TMP/perf.err")" >&2; exit 1; }
  fi
  # back_mdb'"'"'s rates on an idle machine: a busy run is marked not comparable.
  idle=""
  [ "$E2E_LOAD" = ldap_load ] && idle="--idle-rates bench/mdb_idle_rates.txt"
  "$E2E_BUILD/bench/$E2E_LOAD" $servers --ours $ours $E2E_MDB --no-cleanup $idle "$@" || rc=$?
  [ -n "$E2E_PERF" ] && { kill -INT $rec; wait $rec || true; }
  # The peak resident size of each of our servers (the caches full).
  for i in "ours $inst" "ours-cached $cinst"; do
    set -- $i
    [ $# -eq 2 ] || continue
    s=$(pgrep -P $2 -x orvslapd) && echo "orvslapd ($1): peak resident $(sed -n "s/^VmHWM:[[:space:]]*//p" /proc/$s/status)"
  done
  [ -n "$E2E_BACKSQL" ] && { kill $sql; wait $sql || true; }
  kill $inst $cinst
  wait $inst $cinst || true
  exit $rc
' sh "$@"
