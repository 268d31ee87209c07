#!/bin/sh
# proxy_failover.sh - the time from a SIGSTOP of one server of a pair to
# the first answer a reading client gets from its partner, through our
# proxy and through slapd's back_meta over the same two servers, rounds
# interleaved (bench/proxy_failover.py):
#   proxy      orvslapd as a proxy (scripts/instance.py --proxy-target) over
#              our servers A and B, one partition of ou=people,o=bench held
#              by both (a server group of two);
#   back_meta  a slapd with back_meta whose one target lists A, then B.
# A is the server frozen. The searches' ratios at 1, 8 and 32 connections
# over the same kind of set-up are bench/proxy_load.sh's (run it with
# --search-connections 1,8,32).
#
#   bench/proxy_failover.sh [--build DIR] [--rounds N] [--response-time S] [--settle S] [--limit S]
#
# --response-time: the proxy's PROXY_RESPONSE_TIME (default 2); back_meta
# gets the same as its network and operation time-outs. --settle: seconds
# between rounds (the thawed server taken up again; default 8). --limit:
# how long a round waits for an answer (default 30).
#
# Runs as root in a private mount namespace (as bench/e2e_load.sh).
set -eu
cd "$(dirname "$0")/.."
build=build
rounds=5
response=2
settle=8
limit=30
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --response-time) response=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) echo "proxy_failover.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/proxy_failover.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export BENCH_TMP="$tmp" BENCH_BUILD="$build" BENCH_ROUNDS="$rounds" BENCH_RESPONSE="$response"
export BENCH_SETTLE="$settle" BENCH_LIMIT="$limit"
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  frozen=""
  # A frozen server is thawed before it is stopped.
  trap "[ -n \"\$frozen\" ] && kill -CONT \$frozen 2>/dev/null; stop_all" EXIT
  entry="dn: cn=reader,ou=people,o=bench\nobjectclass: person\ncn: reader\nsn: reader\n"
  for n in a b; do
    p=$(free_port)
    start_ours "wevf$n" "$p"
    pids="$pids $pid"
    eval "port_$n=$p"
    eval "inst_$n=$pid"
    add_people "$p"
    printf "%b" "$entry" | ldapadd -x -H "ldap://127.0.0.1:$p" -D cn=admin -w secret > /dev/null
  done
  # The server listening on the port of A (instance.py starts it as the
  # owner of the instance).
  frozen=$(ss -Hltnp "sport = :$port_a" | sed -n "s/.*pid=\([0-9]*\).*/\1/p" | head -1)
  [ -n "$frozen" ] || { echo "proxy_failover: no server on port $port_a" >&2; exit 1; }
  sed -i "/^wevfx:/d" /etc/passwd /etc/shadow /etc/group /etc/gshadow
  pp=$(free_port)
  PROXY_RESPONSE_TIME=$BENCH_RESPONSE LD_LIBRARY_PATH="$BENCH_BUILD/lib/rdbm:$BENCH_BUILD/lib" \
    /usr/bin/python3 scripts/instance.py --dir "$BENCH_TMP/wevfx" --name wevfx --build "$BENCH_BUILD" \
    --suffix ou=people,o=bench --admin-dn cn=admin --password-file "$BENCH_TMP/pw" --port "$pp" \
    --proxy-partitions "ou=people,o=bench=1" \
    --proxy-target "ldap://127.0.0.1:$port_a;ou=people,o=bench=1" \
    --proxy-target "ldap://127.0.0.1:$port_b;ou=people,o=bench=1" > "$BENCH_TMP/wevfx.log" 2>&1 &
  pid=$!
  pids="$pids $pid"
  await "^ldap://127.0.0.1:$pp\$" "$BENCH_TMP/wevfx.log" $pid
  { printf "include /etc/ldap/schema/core.schema\nmodulepath /usr/lib/ldap\nmoduleload back_ldap\nmoduleload back_meta\n"
    printf "pidfile %s/meta.run/pid\nargsfile %s/meta.run/args\n" "$BENCH_TMP" "$BENCH_TMP"
    printf "database meta\nsuffix \"o=bench\"\nrootdn \"cn=admin,o=bench\"\nrootpw secret\n"
    printf "network-timeout %s\ntimeout %s\n" "$BENCH_RESPONSE" "$BENCH_RESPONSE"
    printf "uri \"ldap://127.0.0.1:%s/o=bench\" \"ldap://127.0.0.1:%s/\"\n" "$port_a" "$port_b"
    printf "idassert-bind bindmethod=simple binddn=\"cn=admin\" credentials=\"secret\" mode=none\n"
    printf "idassert-authzFrom \"*\"\n"
  } > "$BENCH_TMP/meta.conf"
  pm=$(free_port)
  start_slapd meta "$pm"
  echo "proxy_failover: $(date -u +%FT%TZ), $(nproc) cores, response time-out $BENCH_RESPONSE s, $BENCH_ROUNDS rounds"
  /usr/bin/python3 bench/proxy_failover.py "$frozen" "$BENCH_ROUNDS" "$BENCH_SETTLE" "$BENCH_LIMIT" \
    "proxy|ldap://127.0.0.1:$pp|cn=admin|secret|cn=reader,ou=people,o=bench" \
    "back_meta|ldap://127.0.0.1:$pm|cn=admin,o=bench|secret|cn=reader,ou=people,o=bench"
' sh
