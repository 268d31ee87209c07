# bench_sandbox.sh - sourced by the benchmark scripts inside their private
# mount namespace: /etc copied, /opt empty, and the helpers that bring up
# our instances. BENCH_TMP is the run's folder, BENCH_BUILD the build.
cp -a /etc "$BENCH_TMP/etc"
mount --bind "$BENCH_TMP/etc" /etc
mount -t tmpfs none /opt
# The build's table of database instances, the installation's one written
# part, private too.
mount -t tmpfs none "$BENCH_BUILD/qx7/cfg"
printf "secret\n" > "$BENCH_TMP/pw"
# The processes a script started (start_slapd adds to them); stop_all,
# its EXIT trap, ends them.
pids=""
stop_all() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
}
free_port() {
  python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])"
}
# await PATTERN FILE PID [SECONDS]: until a line of FILE matches, while PID
# runs, at most SECONDS (default 120).
await() {
  i=0
  until grep -qs "$1" "$2"; do
    i=$((i + 1))
    if [ $i -gt $((${4:-120} * 5)) ] || ! kill -0 "$3" 2>/dev/null; then cat "$2" >&2; exit 1; fi
    sleep 0.2
  done
}
# instance_bg NAME PORT [instance.py options]: scripts/instance.py making
# the instance NAME (suffix o=bench) in $BENCH_TMP/NAME, in the background,
# its output in $BENCH_TMP/NAME.log; its process id in pid.
instance_bg() {
  name=$1 p=$2
  shift 2
  # Not the machine's account of that name (an instance made there), whose
  # password the script does not know; the database instance's services on
  # ports free on the machine's network.
  sed -i "/^$name:/d" /etc/passwd /etc/shadow /etc/group /etc/gshadow
  sed -i "/^${name}svcwevi\?[[:space:]]/d" /etc/services
  printf "%ssvcwev %s/tcp\n%ssvcwevi %s/tcp\n" "$name" "$(free_port)" "$name" "$(free_port)" >> /etc/services
  LD_LIBRARY_PATH="$BENCH_BUILD/lib/rdbm:$BENCH_BUILD/lib" /usr/bin/python3 scripts/instance.py \
    --dir "$BENCH_TMP/$name" --name "$name" --build "$BENCH_BUILD" --suffix o=bench --admin-dn cn=admin \
    --password-file "$BENCH_TMP/pw" --port "$p" "$@" > "$BENCH_TMP/$name.log" 2>&1 &
  pid=$!
}
# start_ours NAME PORT [instance.py options]: an instance in $BENCH_TMP/NAME
# with the entry o=bench (or the LDIF in BENCH_ROOT, if set); its
# instance.py process id in pid.
start_ours() {
  name=$1 p=$2
  shift 2
  instance_bg "$name" "$p" --no-sample "$@"
  await "^ldap://127.0.0.1:$p\$" "$BENCH_TMP/$name.log" $pid
  printf "%b" "${BENCH_ROOT:-dn: o=bench\nobjectclass: organization\no: bench\n}" |
    ldapadd -x -H "ldap://127.0.0.1:$p" -D cn=admin -w secret > /dev/null
}
# add_people PORT: ou=people,o=bench, where the load programs add.
add_people() {
  printf "dn: ou=people,o=bench\nobjectclass: organizationalUnit\nou: people\n" |
    ldapadd -x -H "ldap://127.0.0.1:$1" -D cn=admin -w secret > /dev/null
}
# start_slapd NAME PORT: a slapd with the configuration in
# $BENCH_TMP/NAME.conf; its process id in pid and added to pids.
start_slapd() {
  mkdir -p "$BENCH_TMP/$1.run"
  /usr/sbin/slapd -f "$BENCH_TMP/$1.conf" -h "ldap://127.0.0.1:$2/" -d 0 > "$BENCH_TMP/$1.log" 2>&1 &
  pid=$!
  pids="$pids $pid"
  i=0
  until ldapsearch -x -H "ldap://127.0.0.1:$2" -b "" -s base 1.1 > /dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $pid 2>/dev/null; then cat "$BENCH_TMP/$1.log" >&2; exit 1; fi
    sleep 0.1
  done
}
