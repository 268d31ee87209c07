#!/bin/sh
# e2e_load.sh - the load program against our server (scripts/instance.py:
# the relational store on a PostgreSQL cluster of its own, durable
# commits), a slapd with back_mdb and, with --backsql, a slapd with
# back_sql on a PostgreSQL cluster of the same version and settings, all in
# one run, with the ratios.
#
#   bench/e2e_load.sh [--build DIR] [--backsql] [--perf FILE] [ldap_load options ...]
#   e.g. bench/e2e_load.sh --backsql --entries 100000 --seconds 5 \
#          --connections 8 --search-connections 1,8,32
#
# With --perf, perf records our server's stacks during the run into FILE
# (perf report -i FILE shows where its time goes).
# Runs as root in a private mount namespace: the instance's account and its
# entry in the instance repository land in private copies of /etc and /opt.
set -eu
cd "$(dirname "$0")/.."
build=build
backsql=""
perf=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --backsql) backsql=1; shift ;;
    --perf) perf=$(realpath -m "$2"); shift 2 ;;
    *) break ;;
  esac
done
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/e2e_load.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export E2E_TMP="$tmp" E2E_BUILD="$build" E2E_BACKSQL="$backsql" E2E_PERF="$perf"
exec unshare --mount --propagation private sh -eu -c '
  cp -a /etc "$E2E_TMP/etc"
  mount --bind "$E2E_TMP/etc" /etc
  mount -t tmpfs none /opt
  port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
  printf "secret\n" > "$E2E_TMP/pw"
  LD_LIBRARY_PATH="$E2E_BUILD/lib/slapdtest:$E2E_BUILD/lib/rdbm:$E2E_BUILD/lib" /usr/bin/python3 scripts/instance.py \
    --dir "$E2E_TMP/inst" --build "$E2E_BUILD" --no-sample --suffix o=bench --admin-dn cn=admin \
    --password-file "$E2E_TMP/pw" --port "$port" > "$E2E_TMP/inst.log" 2>&1 &
  inst=$!
  # await PATTERN FILE PID: until a line of FILE matches, while PID runs.
  await() {
    i=0
    until grep -q "$1" "$2"; do
      i=$((i + 1))
      if [ $i -gt 600 ] || ! kill -0 "$3" 2>/dev/null; then cat "$2" >&2; exit 1; fi
      sleep 0.2
    done
  }
  await "^ldap://127.0.0.1:$port\$" "$E2E_TMP/inst.log" $inst
  printf "dn: o=bench\nobjectclass: organization\no: bench\n\ndn: ou=people,o=bench\nobjectclass: organizationalUnit\nou: people\n" |
    ldapadd -x -H "ldap://127.0.0.1:$port" -D cn=admin -w secret > /dev/null
  servers="--server ours|ldap://127.0.0.1:$port|cn=admin|secret|ou=people,o=bench"
  if [ -n "$E2E_BACKSQL" ]; then
    /usr/bin/python3 bench/backsql_peer.py --dir "$E2E_TMP/backsql" > "$E2E_TMP/backsql.out" 2>&1 &
    sql=$!
    await "^ldap://" "$E2E_TMP/backsql.out" $sql
    servers="$servers --server back_sql|$(grep -m1 "^ldap://" "$E2E_TMP/backsql.out")|cn=admin,dc=example,dc=com|secret|ou=people,dc=example,dc=com"
  fi
  rc=0
  if [ -n "$E2E_PERF" ]; then
    perf record -q -F 499 -g -o "$E2E_PERF" -p "$(pgrep -P $inst -x orvslapd)" 2>/dev/null &
    rec=$!
  fi
  "$E2E_BUILD/bench/ldap_load" $servers --mdb "$@" || rc=$?
  [ -n "$E2E_PERF" ] && { kill -INT $rec; wait $rec || true; }
  [ -n "$E2E_BACKSQL" ] && { kill $sql; wait $sql || true; }
  kill $inst
  wait $inst || true
  exit $rc
' sh "$@"
