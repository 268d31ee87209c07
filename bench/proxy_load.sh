#!/bin/sh
# proxy_load.sh - the load program (ldap_load --interleaved) against our
# proxy and its peers, all in one run, every phase against every server
# back to back, with the ratios:
#   proxy-3    orvslapd as a proxy (scripts/instance.py --proxy-target) over
#              three of our servers A, B, C, ou=people,o=bench hashed over
#              them in three partitions;
#   proxy-1    the same over one server D alone;
#   direct     D itself;
#   back_ldap  a slapd with back_ldap in front of D;
#   back_meta  a slapd with back_meta over A, B and C (updates go to its
#              default target, A).
# Each target loads its own subtree (ou=people under the proxies,
# ou=direct, ou=ldap and ou=meta below o=bench), so that they share
# servers without sharing entries. The proxies and the direct server bind
# as cn=admin, the slapds as their local root cn=admin,o=bench, which they
# map to cn=admin on their servers (idassert).
#
#   bench/proxy_load.sh [--build DIR] [--pool N] [--perf FILE [--perf-of 1|3]] [ldap_load options ...]
#   e.g. bench/proxy_load.sh --entries 2000 --seconds 3 --rounds 3 --search-connections 1,8,32
#
# --pool N: the proxies' connections to each of their servers (default 8).
# Our server runs one connection's requests one after the other, so the
# pool bounds how many requests a server works on for the proxy at once.
# With --perf, perf records the stacks of the proxy over one (its orvslapd),
# or with --perf-of 3 of the proxy over three, during the run into FILE
# (perf report -i FILE shows where its time goes).
#
# Runs as root in a private mount namespace (as bench/e2e_load.sh).
set -eu
cd "$(dirname "$0")/.."
build=build
perf=""
perfof=1
pool=8
load=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --perf) perf=$(realpath -m "$2"); shift 2 ;;
    --perf-of) perfof=$2; shift 2 ;;
    --pool) pool=$2; shift 2 ;;
    *) load="$load $1"; shift ;;
  esac
done
case $perfof in 1 | 3) ;; *) echo "proxy_load.sh: --perf-of takes 1 or 3" >&2; exit 2 ;; esac
# shellcheck disable=SC2086
set -- $load
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/proxy_load.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export BENCH_TMP="$tmp" BENCH_BUILD="$build" BENCH_PERF="$perf" BENCH_PERF_OF="$perfof" BENCH_POOL="$pool"
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  trap stop_all EXIT
  entry() {  # entry PORT DN RDN-VALUE: an organizational unit
    printf "dn: %s\nobjectclass: organizationalUnit\nou: %s\n" "$2" "$3" |
      ldapadd -x -H "ldap://127.0.0.1:$1" -D cn=admin -w secret > /dev/null
  }
  for n in a b c d; do
    p=$(free_port)
    start_ours "wevp$n" "$p"
    pids="$pids $pid"
    eval "port_$n=$p"
    add_people "$p"
  done
  entry "$port_a" ou=meta,o=bench meta
  entry "$port_d" ou=direct,o=bench direct
  entry "$port_d" ou=ldap,o=bench ldap
  # start_proxy NAME PORT TARGET...: a proxy instance for ou=people,o=bench.
  start_proxy() {
    name=$1 p=$2
    shift 2
    sed -i "/^$name:/d" /etc/passwd /etc/shadow /etc/group /etc/gshadow
    args=""
    n=0
    for t in "$@"; do
      n=$((n + 1))
      args="$args --proxy-target ldap://127.0.0.1:$t;ou=people,o=bench=$n"
    done
    # shellcheck disable=SC2086
    LD_LIBRARY_PATH="$BENCH_BUILD/lib/rdbm:$BENCH_BUILD/lib" /usr/bin/python3 scripts/instance.py \
      --dir "$BENCH_TMP/$name" --name "$name" --build "$BENCH_BUILD" --suffix ou=people,o=bench \
      --admin-dn cn=admin --password-file "$BENCH_TMP/pw" --port "$p" \
      --proxy-partitions "ou=people,o=bench=$n" --proxy-pool-size "$BENCH_POOL" $args > "$BENCH_TMP/$name.log" 2>&1 &
    pid=$!
    pids="$pids $pid"
    await "^ldap://127.0.0.1:$p\$" "$BENCH_TMP/$name.log" $pid
  }
  p3=$(free_port)
  start_proxy wevx3 "$p3" "$port_a" "$port_b" "$port_c"
  proxy3=$pid
  p1=$(free_port)
  start_proxy wevx1 "$p1" "$port_d"
  proxy1=$pid
  conf_head() {  # conf_head NAME: the global part of a slapd configuration
    printf "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
    printf "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\nmoduleload back_ldap\n"
    printf "moduleload back_meta\npidfile %s/%s.run/pid\nargsfile %s/%s.run/args\n" "$BENCH_TMP" "$1" "$BENCH_TMP" "$1"
  }
  idassert="idassert-bind bindmethod=simple binddn=\"cn=admin\" credentials=\"secret\" mode=none\nidassert-authzFrom \"*\"\n"
  { conf_head ldap
    printf "database ldap\nsuffix \"o=bench\"\nrootdn \"cn=admin,o=bench\"\nrootpw secret\n"
    printf "uri \"ldap://127.0.0.1:%s/\"\n$idassert" "$port_d"
  } > "$BENCH_TMP/ldap.conf"
  pl=$(free_port)
  start_slapd ldap "$pl"
  { conf_head meta
    printf "database meta\nsuffix \"o=bench\"\nrootdn \"cn=admin,o=bench\"\nrootpw secret\n"
    printf "uri \"ldap://127.0.0.1:%s/o=bench\"\n$idassert" "$port_a"
    printf "default-target\n"
    for p in "$port_b" "$port_c"; do printf "uri \"ldap://127.0.0.1:%s/o=bench\"\n$idassert" "$p"; done
  } > "$BENCH_TMP/meta.conf"
  pm=$(free_port)
  start_slapd meta "$pm"
  echo "proxy_load: $(date -u +%FT%TZ), $(nproc) cores, pool $BENCH_POOL; command: bench/proxy_load.sh $*"
  if [ -n "$BENCH_PERF" ]; then
    traced=$proxy1
    [ "$BENCH_PERF_OF" = 3 ] && traced=$proxy3
    perf record -q -F 499 -g -o "$BENCH_PERF" -p "$(pgrep -P "$traced" -x orvslapd)" 2>"$BENCH_TMP/perf.err" &
    rec=$!
    pids="$pids $rec"
    sleep 1
    kill -0 $rec 2>/dev/null || { echo "perf did not start: $(cat "$BENCH_TMP/perf.err")" >&2; exit 1; }
  fi
  rc=0
  "$BENCH_BUILD/bench/ldap_load" --interleaved \
    --server "proxy-3|ldap://127.0.0.1:$p3|cn=admin|secret|ou=people,o=bench" \
    --server "proxy-1|ldap://127.0.0.1:$p1|cn=admin|secret|ou=people,o=bench" \
    --server "direct|ldap://127.0.0.1:$port_d|cn=admin|secret|ou=direct,o=bench" \
    --server "back_ldap|ldap://127.0.0.1:$pl|cn=admin,o=bench|secret|ou=ldap,o=bench" \
    --server "back_meta|ldap://127.0.0.1:$pm|cn=admin,o=bench|secret|ou=meta,o=bench" \
    --ours 2 --no-cleanup "$@" || rc=$?
  [ -n "$BENCH_PERF" ] && { kill -INT $rec; wait $rec || true; }
  exit $rc
' sh "$@"
