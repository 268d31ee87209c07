#!/bin/sh
# audit_load.sh - what the audit trail costs modifies: our server without
# and with the audit log (two instances of scripts/instance.py, the second
# made with --audit) and, in the same run, a slapd with back_mdb without
# and with its auditlog overlay. Prints modifies per second of all four and
# the ratios audit on / audit off (our target: at least 0.8).
#
#   bench/audit_load.sh [--build DIR] [ldap_load options ...]
#   e.g. bench/audit_load.sh --entries 2000 --seconds 5 --connections 8
#
# Runs as root in a private mount namespace (the instances' accounts and
# their entries in the instance repository land in private copies of /etc
# and /opt); the servers are thrown away after the run.
set -eu
cd "$(dirname "$0")/.."
build=build
load=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    *) load="$load $1"; shift ;;
  esac
done
# shellcheck disable=SC2086
set -- $load
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/audit_load.XXXXXX)
chmod 711 "$tmp"
trap 'rm -rf "$tmp"' EXIT
export AL_TMP="$tmp" AL_BUILD="$build" BENCH_TMP="$tmp" BENCH_BUILD="$build"
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  port=$(free_port)
  start_ours wevplain $port
  add_people $port
  plain=$pid
  aport=$(free_port)
  start_ours wevaudit $aport --audit "$AL_TMP/audit.log"
  add_people $aport
  audit=$pid
  rc=0
  "$AL_BUILD/bench/ldap_load" --server "ours|ldap://127.0.0.1:$port|cn=admin|secret|ou=people,o=bench" \
    --server "ours+audit|ldap://127.0.0.1:$aport|cn=admin|secret|ou=people,o=bench" --ours 2 --mdb --mdb-audit \
    --modify-only --no-cleanup --ratio ours+audit/ours --ratio back_mdb+auditlog/back_mdb "$@" || rc=$?
  echo "audit file of ours+audit: $(wc -l < "$AL_TMP/audit.log") lines"
  kill $plain $audit
  wait $plain $audit || true
  exit $rc
' sh "$@"
