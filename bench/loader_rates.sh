#!/bin/sh
# loader_rates.sh - the two loaders against slapd on the same LDIF, in one
# run, interleaved: each round loads the file with, one right after the
# other,
#   1. slapadd -q into a new back_mdb database, then sync (schema checked,
#      as slapadd checks it by default);
#   2. massimport -S yes (schema checked) into a new instance made by
#      scripts/instance.py (its own PostgreSQL cluster), before the
#      server's first start;
#   3. ldapadd -c over one connection into a slapd on a new back_mdb
#      database (every add committed durably, as slapd does by default);
#   4. ldifimport into a new instance, before the server's first start;
# so that the load of the shared machine, which moves from minute to
# minute, falls on all four alike. The LDIF is bench/loader_ldif.py's:
# --entries entries, of them --groups groupOfNames of --members people
# each (fewer when there are fewer people), nested one in the next.
# After each load the entries served under o=bench are counted (our
# instances and the slapd of 3 over LDAP, the database of 1 by slapcat):
# a load that did not bring them all fails the run.
#
# It prints each load's time and entries a second, round by round, then
# the medians of the rounds and the ratios of the rates: massimport to
# slapadd -q, ldifimport to ldapadd over one connection.
#
#   bench/loader_rates.sh [--build DIR] [--entries N] [--groups K] [--members M] [--rounds R]
#                         [--only mass|ldif] [--perf DIR] [--ldif FILE]
#
# --only mass: steps 1 and 2 only; --only ldif: 3 and 4. Defaults:
# 100,000 entries, 10 groups of 10,000, one round. --perf DIR: our loaders
# under perf record (call graphs), the data in DIR (NAME.data per instance).
# --ldif FILE: that LDIF (entries under o=bench) in place of the generated one.
# Run as root (private mount namespace: /etc copied, /opt empty); the
# build needs orvslapd, massimport, ldifimport, qx7, the instance tools and
# wev_install_layout.
set -eu
cd "$(dirname "$0")/.."
build=build
entries=100000
groups=10
members=10000
rounds=1
only=
perf=
ldif=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --groups) groups=$2; shift 2 ;;
    --members) members=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --ldif) ldif=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --perf) perf=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    *) echo "loader_rates: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ! -x /usr/sbin/slapadd ] || [ ! -e /usr/lib/ldap/back_mdb.so ]; then
  echo "loader_rates: slapd with back_mdb is needed" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/loader_rates.XXXXXX)
chmod 711 "$tmp"
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
export BENCH_TMP="$tmp" BENCH_BUILD="$build" LR_ENTRIES="$entries" LR_GROUPS="$groups" LR_MEMBERS="$members" \
  LR_ROUNDS="$rounds" LR_ONLY="$only" LR_PERF="$perf" LR_LDIF="$ldif"
# shellcheck disable=SC2016
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  # An instance or slapd still up when the script ends is stopped.
  pid=
  stop_left() {
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" || true; fi
    stop_all
  }
  trap stop_left EXIT
  in=$BENCH_TMP/in.ldif
  if [ -n "$LR_LDIF" ]; then
    cp "$LR_LDIF" "$in"
    n=$(grep -c "^dn:" "$in")
    what="$LR_LDIF"
  else
    python3 bench/loader_ldif.py --entries "$LR_ENTRIES" --groups "$LR_GROUPS" --members "$LR_MEMBERS" -o "$in"
    n=$LR_ENTRIES
    what="$LR_GROUPS groups of up to $LR_MEMBERS members"
  fi
  chmod 644 "$in"
  echo "loader_rates: $n entries, $what, $LR_ROUNDS round(s); load average $(cut -d" " -f1 /proc/loadavg) at the start"
  # slapd: the standard schema, one back_mdb database (made anew per load).
  conf() {
    printf "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n%s\n%s\n%s\n%s\n" \
      "include /etc/ldap/schema/inetorgperson.schema" "pidfile $BENCH_TMP/$1.pid" "modulepath /usr/lib/ldap" \
      "moduleload back_mdb" > "$BENCH_TMP/$1.conf"
    printf "database mdb\nsuffix o=bench\nrootdn cn=admin,o=bench\nrootpw secret\ndirectory %s\nmaxsize 8589934592\n" \
      "$BENCH_TMP/$1.db" >> "$BENCH_TMP/$1.conf"
    rm -rf "$BENCH_TMP/$1.db"
    mkdir "$BENCH_TMP/$1.db"
  }
  # counted URL BINDDN: the entries served under o=bench.
  counted() {
    ldapsearch -x -LLL -o ldif-wrap=no -E pr=1000/noprompt -l 0 -H "$1" -D "$2" -w secret -b o=bench dn |
      grep -c "^dn:" || true
  }
  # check WHAT COUNT: the load brought every entry.
  check() {
    if [ "$2" -ne "$n" ]; then
      echo "loader_rates: $1 gave $2 entries of $n" >&2
      exit 1
    fi
  }
  # ours NAME LOADER [OPTION...]: a new instance in $BENCH_TMP/NAME whose
  # first start LOADER (with the OPTIONs) loads the LDIF into; its time in secs.
  ours() {
    name=$1 loader=$2
    shift 2
    port=$(free_port)
    instance_bg "$name" "$port" --sample-loader "$loader" \
      --loader-wrap "sh $PWD/bench/loader_run.sh $in $BENCH_TMP/$name.times ${LR_PERF:+--perf $LR_PERF/$name.data} $* --"
    await "^ldap://127.0.0.1:$port\$" "$BENCH_TMP/$name.log" $pid 7200
    if ! grep -q "the sample directory is added under .* (by " "$BENCH_TMP/$name.log"; then
      cat "$BENCH_TMP/$name.log" >&2
      exit 1
    fi
    secs=$(tail -1 "$BENCH_TMP/$name.times" | cut -d" " -f1)
    check "$loader" "$(counted "ldap://127.0.0.1:$port" cn=admin)"
    kill $pid
    wait $pid || true
    pid=
  }
  rate() { python3 -c "print(\"%.0f\" % ($n / max($1, 0.001)))"; }
  results=$BENCH_TMP/results
  : > "$results"
  r=0
  while [ $r -lt "$LR_ROUNDS" ]; do
    r=$((r + 1))
    if [ "$LR_ONLY" != ldif ]; then
      conf slapadd
      /usr/bin/time -f "%e" -o "$BENCH_TMP/slapadd.time" sh -c \
        "/usr/sbin/slapadd -q -f $BENCH_TMP/slapadd.conf -l $in && sync"
      secs=$(cat "$BENCH_TMP/slapadd.time")
      check "slapadd -q" "$(/usr/sbin/slapcat -f "$BENCH_TMP/slapadd.conf" -a "(objectclass=*)" | grep -c "^dn:")"
      echo "round $r: slapadd -q into back_mdb: $secs s, $(rate "$secs") entries a second"
      echo "slapadd $secs" >> "$results"
      ours "wevm$r" massimport -S yes
      echo "round $r: massimport -S yes: $secs s, $(rate "$secs") entries a second"
      echo "massimport $secs" >> "$results"
    fi
    if [ "$LR_ONLY" != mass ]; then
      conf ldapadd
      port=$(free_port)
      start_slapd ldapadd "$port"
      url="ldap://127.0.0.1:$port"
      i=0
      until ldapsearch -x -H "$url" -b "" -s base > /dev/null 2>&1; do
        i=$((i + 1))
        if [ $i -gt 600 ]; then cat "$BENCH_TMP/ldapadd.log" >&2; exit 1; fi
        sleep 0.1
      done
      /usr/bin/time -f "%e" -o "$BENCH_TMP/ldapadd.time" \
        ldapadd -x -c -H "$url" -D cn=admin,o=bench -w secret -f "$in" > /dev/null
      secs=$(cat "$BENCH_TMP/ldapadd.time")
      check "ldapadd into slapd" "$(counted "$url" cn=admin,o=bench)"
      kill "$pid"
      wait "$pid" || true
      pids= pid=
      echo "round $r: ldapadd -c over one connection into slapd (back_mdb): $secs s, $(rate "$secs") entries a second"
      echo "ldapadd $secs" >> "$results"
      ours "wevi$r" ldifimport
      echo "round $r: ldifimport: $secs s, $(rate "$secs") entries a second"
      echo "ldifimport $secs" >> "$results"
    fi
  done
  echo "load average $(cut -d" " -f1 /proc/loadavg) at the end"
  python3 - "$results" "$n" <<PY
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    k, v = line.split()
    times.setdefault(k, []).append(float(v))
n = int(sys.argv[2])
rate = {k: n / statistics.median(v) for k, v in times.items()}
for k in ("slapadd", "massimport", "ldapadd", "ldifimport"):
    if k in rate:
        print("%-10s median %.1f s, %.0f entries a second" % (k, statistics.median(times[k]), rate[k]))
if "slapadd" in rate and "massimport" in rate:
    print("massimport / slapadd -q (entries a second, schema checked in both): %.2f" % (rate["massimport"] / rate["slapadd"]))
if "ldapadd" in rate and "ldifimport" in rate:
    print("ldifimport / ldapadd over one connection into slapd: %.2f" % (rate["ldifimport"] / rate["ldapadd"]))
PY
'
