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
export CL_TMP="$tmp" CL_BUILD="$build"
# shellcheck disable=SC2086
unshare --mount --propagation private sh -eu -c '
  cp -a /etc "$CL_TMP/etc"
  mount --bind "$CL_TMP/etc" /etc
  mount -t tmpfs none /opt
  printf "secret\n" > "$CL_TMP/pw"
  free_port() {
    python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])"
  }
  await() {
    i=0
    until grep -qs "$1" "$2"; do
      i=$((i + 1))
      if [ $i -gt 600 ] || ! kill -0 "$3" 2>/dev/null; then cat "$2" >&2; exit 1; fi
      sleep 0.2
    done
  }
  # start_ours NAME PORT [instance.py options]: an instance with o=bench.
  start_ours() {
    name=$1 p=$2
    shift 2
    /usr/bin/python3 scripts/instance.py --dir "$CL_TMP/$name" --name "$name" --build "$CL_BUILD" --no-sample \
      --suffix o=bench --admin-dn cn=admin --password-file "$CL_TMP/pw" --port "$p" \
      "$@" > "$CL_TMP/$name.log" 2>&1 &
    pid=$!
    await "^ldap://127.0.0.1:$p\$" "$CL_TMP/$name.log" $pid
    printf "dn: o=bench\nobjectclass: organization\no: bench\n" |
      ldapadd -x -H "ldap://127.0.0.1:$p" -D cn=admin -w secret > /dev/null
  }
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
