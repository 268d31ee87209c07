#!/bin/sh
# repl_load.sh - replication throughput: changes made on a supplier, timed
# until its consumer holds them all, for
#   ours-1      our server A supplying our server B, one connection;
#   ours-32     the same on 32 connections (the multi-threaded agent);
#   ours-slapd  our server supplying a slapd with back_mdb;
#   ours-slapd-32  the same on 32 connections;
#   syncrepl    a slapd provider (back_mdb, syncprov over accesslog)
#               supplying a slapd consumer by delta-syncrepl,
# in one run, phase by phase: each round gives every pair its batches in
# turn, so the load of the shared machine falls on all alike. A batch is
# CHANGES changes from WRITERS ldapmodify clients at once, each writer
# adding its entries below ou=people,o=bench and then replacing the
# description of each. Every pair gets two batches a round:
#   stream   the consumer running: the clock runs from the first write
#            until the consumer shows every modify ("repl/s"), next to the
#            supplier's own rate ("write/s") and the lag after the last
#            write;
#   backlog  the consumer stopped as its operator stops it (SIGTERM: our
#            instance script stops the server and its cluster) while the
#            writers run, then started again: the clock runs from its
#            start until it shows every modify, the drain of a backlog of
#            CHANGES ("drain/s"), the supplier's wait before it reconnects
#            included;
#   latency  single adds at each fixed offered rate (RATES a second, each
#            for LATENCY-SECONDS, bench/repl_latency.py), each timed from
#            the supplier's answer until the consumer shows it: the median
#            and 99th percentile of the commit-to-visible latency, and the
#            rate the adds were made at (below the offered one when the
#            supplier fell behind).
# The phases run one after another, each over every pair in turn.
# Ratios are to syncrepl, of the medians of the rounds, each with
# syncrepl's own figure beside it; the rounds are listed one by one with
# the ratio to syncrepl's figure of the same round.
#
#   bench/repl_load.sh [--build DIR] [--changes N] [--writers W] [--rounds R]
#                      [--connections C] [--timeout SECONDS] [--rates R,R...]
#                      [--latency-seconds S]
#   e.g. bench/repl_load.sh --changes 2000 --writers 8 --rounds 3
#
# Replication runs over plain LDAP on loopback (ORVSLAPD_REPL_ALLOW_PLAINTEXT
# for ours, ldap:// for syncrepl alike). Runs as root in a private mount
# namespace (as bench/e2e_load.sh); the servers are thrown away afterwards.
# A pair whose consumer has not caught up SECONDS (default 120) after the
# last write is reported "stuck" and left out of the later rounds; a stuck
# supplier of ours is killed (SIGKILL), its agent holding its shutdown.
set -eu
cd "$(dirname "$0")/.."
build=build
changes=2000
writers=8
rounds=1
conns=32
timeout=120
rates=100,200
latsecs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --changes) changes=$2; shift 2 ;;
    --writers) writers=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --connections) conns=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --latency-seconds) latsecs=$2; shift 2 ;;
    *) echo "repl_load.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
per=$((changes / writers / 2))
[ "$per" -ge 1 ] || { echo "repl_load.sh: --changes must be at least twice --writers" >&2; exit 2; }
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/repl_load.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export BENCH_TMP="$tmp" BENCH_BUILD="$build" RL_PER="$per" RL_WRITERS="$writers" RL_ROUNDS="$rounds" RL_CONNS="$conns" RL_TIMEOUT="$timeout" RL_RATES="$rates" RL_LATSECS="$latsecs"
export ORVSLAPD_REPL_ALLOW_PLAINTEXT=1
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  trap stop_all EXIT
  printf "masterpw\n" > "$BENCH_TMP/master.pw"
  now() { date +%s.%N; }
  server_id() {
    ldapsearch -LLL -x -H "ldap://127.0.0.1:$1" -D cn=admin -w secret -s base -b "" orv-serverId |
      sed -n "s/^orv-serverId: //p"
  }
  # Our consumers: B for one connection, B32 for many; cn=master is the
  # master server suppliers bind as.
  for n in 1 m; do
    p=$(free_port)
    start_ours "wevrb$n" "$p" --master-dn cn=master --master-password-file "$BENCH_TMP/master.pw"
    pids="$pids $pid"
    eval "port_b$n=$p"
    eval "inst_b$n=$pid"
  done
  # The slapd our server supplies.
  conf_head() {  # conf_head NAME: the global part of a slapd configuration
    printf "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
    printf "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
    printf "moduleload syncprov\nmoduleload accesslog\n"
    printf "pidfile %s/%s.run/pid\nargsfile %s/%s.run/args\n" "$BENCH_TMP" "$1" "$BENCH_TMP" "$1"
  }
  conf_mdb() {  # conf_mdb NAME SUFFIX ROOTDN: a back_mdb database, every commit synced
    mkdir -p "$BENCH_TMP/$1.db"
    printf "database mdb\nsuffix \"%s\"\nrootdn \"%s\"\nrootpw secret\n" "$2" "$3"
    printf "directory %s/%s.db\nmaxsize 1073741824\n" "$BENCH_TMP" "$1"
    printf "limits dn.exact=\"cn=admin,o=bench\" size=unlimited time=unlimited\n"
  }
  bench_db() {  # bench_db NAME: o=bench
    conf_mdb "$1" o=bench cn=admin,o=bench
    printf "index objectClass,cn,entryCSN,entryUUID eq\n"
  }
  root="dn: o=bench\nobjectclass: organization\no: bench\n"
  # The slapds our servers supply: one for each agreement.
  for n in c cm; do
    { conf_head "slap$n"; bench_db "slap$n"; } > "$BENCH_TMP/slap$n.conf"
    p=$(free_port)
    start_slapd "slap$n" "$p"
    eval "port_$n=$p"
    eval "pid_$n=$pid"
    printf "%b" "$root" | ldapadd -x -H "ldap://127.0.0.1:$p" -D cn=admin,o=bench -w secret > /dev/null
  done
  # The delta-syncrepl pair: the provider logs its writes in cn=accesslog,
  # the consumer replays them.
  { conf_head slapp
    conf_mdb slapp.log cn=accesslog cn=accesslog
    printf "index default eq\nindex entryCSN,objectClass,reqEnd,reqResult,reqStart,reqDN\n"
    printf "overlay syncprov\nsyncprov-nopresent TRUE\nsyncprov-reloadhint TRUE\n"
    bench_db slapp
    printf "overlay syncprov\nsyncprov-checkpoint 1000 60\n"
    printf "overlay accesslog\nlogdb cn=accesslog\nlogops writes\nlogsuccess TRUE\nlogpurge 24:00 01+00:00\n"
  } > "$BENCH_TMP/slapp.conf"
  pp=$(free_port)
  start_slapd slapp "$pp"
  pid_p=$pid
  printf "%b" "$root" | ldapadd -x -H "ldap://127.0.0.1:$pp" -D cn=admin,o=bench -w secret > /dev/null
  { conf_head slapr
    bench_db slapr
    printf "syncrepl rid=1 provider=ldap://127.0.0.1:%s bindmethod=simple binddn=\"cn=admin,o=bench\"\n" "$pp"
    printf "  credentials=secret searchbase=\"o=bench\" logbase=\"cn=accesslog\"\n"
    printf "  logfilter=\"(&(objectClass=auditWriteObject)(reqResult=0))\" schemachecking=on\n"
    printf "  type=refreshAndPersist retry=\"1 +\" syncdata=accesslog\n"
  } > "$BENCH_TMP/slapr.conf"
  pr=$(free_port)
  start_slapd slapr "$pr"
  pid_r=$pid
  # Our suppliers: o=bench a replication context from its first entry, an
  # agreement to its consumer.
  export BENCH_ROOT="dn: o=bench\nobjectclass: organization\nobjectclass: orv-replicationContext\no: bench\n"
  for n in 1 m s sm; do
    p=$(free_port)
    start_ours "wevra$n" "$p" --secure-port "$(free_port)"
    pids="$pids $pid"
    eval "port_a$n=$p"
    eval "inst_a$n=$pid"
  done
  unset BENCH_ROOT
  # agreement SUPPLIER CONSUMER-PORT CONSUMER-ID BIND-DN PASSWORD CONNECTIONS
  agreement() {
    aid=$(server_id "$1")
    group="orv-replicaGroup=default,o=bench"
    {
      printf "dn: %s\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n" "$group"
      printf "dn: cn=%s,%s\nobjectclass: orv-replicaSubentry\ncn: %s\norv-replicaServerId: %s\n" "$aid" "$group" "$aid" "$aid"
      printf "orv-replicationServerIsMaster: TRUE\n\n"
      if [ -n "$3" ]; then
        printf "dn: cn=%s,%s\nobjectclass: orv-replicaSubentry\ncn: %s\norv-replicaServerId: %s\n" "$3" "$group" "$3" "$3"
        printf "orv-replicationServerIsMaster: FALSE\n\n"
      fi
      printf "dn: cn=creds,o=bench\nobjectclass: orv-replicationCredentialsSimple\ncn: creds\n"
      printf "replicaBindDn: %s\nreplicaCredentials: %s\n\n" "$4" "$5"
      printf "dn: cn=to,cn=%s,%s\nobjectclass: orv-replicationAgreement\ncn: to\n" "$aid" "$group"
      printf "orv-replicaUrl: ldap://127.0.0.1:%s\norv-replicaCredentialsDn: cn=creds,o=bench\n" "$2"
      [ -n "$3" ] && printf "orv-replicaConsumerId: %s\n" "$3"
      [ "$6" -gt 1 ] && printf "orv-replicaMethod: 2\norv-replicaConsumerConnections: %s\n" "$6"
      true
    } | ldapadd -x -H "ldap://127.0.0.1:$1" -D cn=admin -w secret > /dev/null
  }
  agreement "$port_a1" "$port_b1" "$(server_id "$port_b1")" cn=master masterpw 1
  agreement "$port_am" "$port_bm" "$(server_id "$port_bm")" cn=master masterpw "$RL_CONNS"
  agreement "$port_as" "$port_c" "" cn=admin,o=bench secret 1
  agreement "$port_asm" "$port_cm" "" cn=admin,o=bench secret "$RL_CONNS"
  # The pairs: NAME:SUPPLIER-PORT:SUPPLIER-BIND:CONSUMER-PORT:CONSUMER-BIND:CONSUMER:SUPPLIER-PROCESS,
  # CONSUMER the kind and name the consumer is stopped and started by
  # (ours-NAME: an instance of ours; slapd-NAME: a slapd), its running
  # process (the instance script, or slapd) in proc_NAME.
  ours() { pgrep -P "$1" -x orvslapd; }
  proc_wevrb1=$inst_b1 proc_wevrbm=$inst_bm proc_slapc=$pid_c proc_slapcm=$pid_cm proc_slapr=$pid_r
  pairs="ours-1:$port_a1:cn=admin:$port_b1:cn=admin:ours-wevrb1:$(ours "$inst_a1")"
  pairs="$pairs ours-$RL_CONNS:$port_am:cn=admin:$port_bm:cn=admin:ours-wevrbm:$(ours "$inst_am")"
  pairs="$pairs ours-slapd:$port_as:cn=admin:$port_c:cn=admin,o=bench:slapd-slapc:$(ours "$inst_as")"
  pairs="$pairs ours-slapd-$RL_CONNS:$port_asm:cn=admin:$port_cm:cn=admin,o=bench:slapd-slapcm:$(ours "$inst_asm")"
  pairs="$pairs syncrepl:$pp:cn=admin,o=bench:$pr:cn=admin,o=bench:slapd-slapr:$pid_p"
  starts=0
  # stop_consumer / start_consumer: the consumer of the pair stopped as its
  # operator stops it (SIGTERM, awaited) and started again, serving
  # before start_consumer returns.
  stop_consumer() {
    eval "cproc=\$proc_${consumer#*-}"
    kill "$cproc" 2>/dev/null || true
    wait "$cproc" 2>/dev/null || true
  }
  start_consumer() {
    cname=${consumer#*-}
    starts=$((starts + 1))
    case $consumer in
      ours-*)
        LD_LIBRARY_PATH="$BENCH_BUILD/lib/rdbm:$BENCH_BUILD/lib" /usr/bin/python3 scripts/instance.py \
          --dir "$BENCH_TMP/$cname" --name "$cname" --build "$BENCH_BUILD" --no-sample \
          > "$BENCH_TMP/$cname.log.$starts" 2>&1 &
        cproc=$!
        pids="$pids $cproc"
        await "^ldap://127.0.0.1:$cp\$" "$BENCH_TMP/$cname.log.$starts" $cproc ;;
      slapd-*)
        start_slapd "$cname" "$cp"
        cproc=$pid ;;
    esac
    eval "proc_$cname=\$cproc"
  }
  count() {  # count PORT BIND FILTER: entries below o=bench matching FILTER
    ldapsearch -LLL -x -H "ldap://127.0.0.1:$1" -D "$2" -w secret -b o=bench "$3" 1.1 2>/dev/null | grep -c "^dn:" || true
  }
  # ou=people made on every supplier and awaited on its consumer: each
  # pair replicates before it is timed.
  for pair in $pairs; do
    IFS=: read -r name sp sb cp cb consumer spid <<EOF
$pair
EOF
    printf "dn: ou=people,o=bench\nobjectclass: organizationalUnit\nou: people\n" |
      ldapadd -x -H "ldap://127.0.0.1:$sp" -D "$sb" -w secret > /dev/null
    i=0
    until [ "$(count "$cp" "$cb" "(ou=people)")" = 1 ]; do
      i=$((i + 1))
      if [ $i -gt 1200 ]; then
        echo "repl_load: $name: ou=people did not reach the consumer in 120 s" >&2
        tail -20 "$BENCH_TMP"/wevra*.log >&2
        exit 1
      fi
      sleep 0.1
    done
  done
  total=$((RL_PER * RL_WRITERS * 2))
  echo "repl_load: $(date -u +%FT%TZ), $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg);" \
    "$total changes a batch ($RL_WRITERS writers, $RL_PER adds and $RL_PER modifies each), $RL_ROUNDS rounds"
  results="$BENCH_TMP/results"
  : > "$results"
  # batch MODE: one batch of the pair; MODE stream (the consumer running)
  # or backlog (the consumer stopped while the writers run, and the clock
  # started when it is started again: a drain of the backlog, the time
  # the supplier takes to reconnect included).
  batch() {
    tag="$r$1"
    w=0
    last=""
    while [ $w -lt "$RL_WRITERS" ]; do
      python3 - "$BENCH_TMP/w$w.ldif" "$tag-w$w" "$RL_PER" <<PY
import sys
path, tag, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "w") as f:
    for i in range(n):
        f.write(f"dn: cn={tag}-{i},ou=people,o=bench\nchangetype: add\nobjectclass: person\ncn: {tag}-{i}\nsn: s\n\n")
    for i in range(n):
        f.write(f"dn: cn={tag}-{i},ou=people,o=bench\nchangetype: modify\nreplace: description\ndescription: m{tag}\n-\n\n")
PY
      last="$last(cn=$tag-w$w-$((RL_PER - 1)))"
      w=$((w + 1))
    done
    [ "$1" = backlog ] && stop_consumer
    t0=$(now)
    t0w=$t0
    wp=""
    w=0
    while [ $w -lt "$RL_WRITERS" ]; do
      ldapmodify -x -H "ldap://127.0.0.1:$sp" -D "$sb" -w secret -f "$BENCH_TMP/w$w.ldif" > "$BENCH_TMP/w$w.out" 2>&1 &
      wp="$wp $!"
      w=$((w + 1))
    done
    for p in $wp; do
      wait "$p" || { echo "repl_load: $name: a writer failed:" >&2; cat "$BENCH_TMP"/w*.out >&2; exit 1; }
    done
    tw=$(now)
    if [ "$1" = backlog ]; then
      t0=$(now)
      start_consumer
    fi
    # The last modify of every writer first (a cheap search), then every
    # modify of the batch.
    caught=1
    until [ "$(count "$cp" "$cb" "(&(description=m$tag-*)(|$last))")" = "$RL_WRITERS" ] &&
          [ "$(count "$cp" "$cb" "(description=m$tag-*)")" = $((RL_PER * RL_WRITERS)) ]; do
      if [ "$(awk "BEGIN { x = ($(now) - $tw > $RL_TIMEOUT); print x }")" = 1 ]; then caught=0; break; fi
      sleep 0.05
    done
    t1=$(now)
    if [ $caught = 0 ]; then
      echo "repl_load: $name: round $r: $1: stuck: the consumer has not caught up $RL_TIMEOUT s after the last write" >&2
      t1=0
      echo "$name" >> "$BENCH_TMP/stuck"
      case $name in ours-*) kill -KILL "$spid" ;; esac
    fi
    # write/s over the writes; repl/s from the first write (stream) or from
    # the consumer going on (backlog) until caught up; the lag after the
    # last write.
    awk "BEGIN { print \"$name $r $1\", $total / ($tw - $t0w), ($t1 > 0 ? $total / ($t1 - $t0) : 0), $t1 - $tw }" >> "$results"
  }
  # latency: single adds at each offered rate, timed one by one.
  latency() {
    for rate in $(echo "$RL_RATES" | tr , " "); do
      printf "%s %s %s " "$name" "$rate" "$r" >> "$BENCH_TMP/latency"
      /usr/bin/python3 bench/repl_latency.py "ldap://127.0.0.1:$sp" "$sb" "ldap://127.0.0.1:$cp" "$cb" "l$r-$rate" \
        --rate "$rate" --seconds "$RL_LATSECS" --timeout "$RL_TIMEOUT" >> "$BENCH_TMP/latency"
    done
  }
  : > "$BENCH_TMP/latency"
  r=1
  while [ $r -le "$RL_ROUNDS" ]; do
    for mode in stream backlog latency; do
      for pair in $pairs; do
        IFS=: read -r name sp sb cp cb consumer spid <<EOF
$pair
EOF
        grep -qx "$name" "$BENCH_TMP/stuck" 2>/dev/null && continue
        echo "repl_load: $name: $mode, round $r" >&2
        if [ $mode = latency ]; then latency; else batch $mode; fi
      done
    done
    r=$((r + 1))
  done
  echo "repl_load: done, load average $(cut -d" " -f1-3 /proc/loadavg)"
  python3 - "$results" "$BENCH_TMP/latency" <<PY
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, r, mode, write, repl, lag = line.split()
    rows.setdefault((name, mode), []).append((float(write), float(repl), float(lag)))
# Medians of the rounds that caught up; a stuck round is marked.
med = {k: [statistics.median(v[i] for v in vs if v[1]) for i in range(3)] for k, vs in rows.items() if any(v[1] for v in vs)}
stuck = {k for k, vs in rows.items() if not all(v[1] for v in vs)}
names = list(dict.fromkeys(n for n, _ in rows))
def rate(n, mode):
    v = med.get((n, mode), [0, 0])[1]
    return ((f"{v:,.0f}" if v else "") + (" (stuck)" if (n, mode) in stuck else "")).strip()
def ratio(n, mode):
    # The ratio with the rate of the peer beside it (the load of the
    # machine moves both).
    peer = med.get(("syncrepl", mode), [0, 0])[1]
    v = med.get((n, mode), [0, 0])[1]
    return f"{v / peer:.2f} ({peer:,.0f})" if peer and v else "-"
print("| pair | write/s | repl/s, streamed | lag after last write (s) | backlog drain/s | streamed / syncrepl | drain / syncrepl |")
print("|---|---|---|---|---|---|---|")
for n in names:
    w = statistics.median(v[0] for v in rows[(n, "stream")])
    lag = med.get((n, "stream"))
    lag = f"{lag[2]:.2f}" if lag else "-"
    rs, rd = ratio(n, "stream"), ratio(n, "backlog")
    st, dr = rate(n, "stream"), rate(n, "backlog")
    dr = dr or "-"
    print(f"| {n} | {w:,.0f} | {st} | {lag} | {dr} | {rs} | {rd} |")
# Round by round, with the ratio to the syncrepl rate of the same round
# (minutes apart at most, so under much the same load).
for (n, mode), vs in rows.items():
    peer = rows.get(("syncrepl", mode), [])
    each = []
    for i, v in enumerate(vs):
        p = peer[i][1] if i < len(peer) else 0
        each.append((f"{v[1]:,.0f}" if v[1] else "stuck") + (f" ({v[1] / p:.2f})" if v[1] and p else ""))
    print(f"{n} {mode}: rounds " + " / ".join(each))
# Latency at each offered rate: medians of the rounds, the median and the
# 99th percentile, the rate the adds were made at.
lat = {}
for line in open(sys.argv[2]):
    f = line.split()
    if len(f) == 8:
        lat.setdefault((f[0], int(f[1])), []).append((float(f[3]), float(f[4]), int(f[5]), int(f[6]), float(f[7])))
if lat:
    print()
    print("| pair | offered/s | made/s | p50 latency (ms) | p99 latency (ms) | adds | not seen | p50 / syncrepl (its p50) | p99 / syncrepl (its p99) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (n, rate), vs in lat.items():
        peer = lat.get(("syncrepl", rate))
        p50 = statistics.median(v[0] for v in peer) if peer else 0
        p99 = statistics.median(v[1] for v in peer) if peer else 0
        m = statistics.median(v[0] for v in vs)
        q = statistics.median(v[1] for v in vs)
        made = statistics.median(v[4] for v in vs)
        r50 = f"{m / p50:.2f} ({p50:.1f})" if p50 else "-"
        r99 = f"{q / p99:.2f} ({p99:.1f})" if p99 else "-"
        print(f"| {n} | {rate} | {made:.0f} | {m:.1f} | {q:.1f} | {sum(v[2] for v in vs)} | {sum(v[3] for v in vs)} | {r50} | {r99} |")
    for (n, rate), vs in lat.items():
        peer = lat.get(("syncrepl", rate), [])
        each = [f"{v[0]:.1f}" + (f" ({v[0] / peer[i][0]:.2f})" if i < len(peer) and peer[i][0] else "")
                for i, v in enumerate(vs)]
        print(f"{n} at {rate}/s p50 latency: rounds " + " / ".join(each))
PY
' sh
