#!/bin/sh
# bulk_load.sh - the bulk loader end to end, as ./run.sh uses it: an
# instance made by scripts/instance.py whose generated sample directory
# (scripts/sample_ldif.py --access: ACLs on the department units, entry
# owners, nested groups, a group of up to 10,000 members, an entry text
# over 24,004 bytes, values holding the delimiter) massimport loads before
# the server first starts. Then orvslapd serves it; the script checks that
# every DN of the LDIF is found, that a member of a department's group
# reads the department's people, also through a nested group, and a
# non-member does not, that an entry owner modifies its entry, and that an
# entry added over LDAP afterwards is found. It prints the load's time and
# the loader's peak resident size (instance.py's line) and the entries a
# second, then slapadd -q into back_mdb on the same number of entries
# (their standard-attribute form) and the ratio.
#
#   bench/bulk_load.sh [--build DIR] [--entries N]
#
# Run as root (private mount namespace: /etc copied, /opt empty); the
# build needs orvslapd, massimport, qx7 and the instance tools.
set -eu
cd "$(dirname "$0")/.."
build=build
entries=100000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    *) echo "bulk_load: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/bulk_load.XXXXXX)
chmod 711 "$tmp"
[ -n "${BULK_KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
export BENCH_TMP="$tmp" BENCH_BUILD="$build" BULK_ENTRIES="$entries"
# shellcheck disable=SC2016
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  name=wevbulk
  port=$(free_port)
  sed -i "/^$name:/d" /etc/passwd /etc/shadow /etc/group /etc/gshadow
  sed -i "/^${name}svcwevi\?[[:space:]]/d" /etc/services
  printf "%ssvcwev %s/tcp\n%ssvcwevi %s/tcp\n" "$name" "$(free_port)" "$name" "$(free_port)" >> /etc/services
  LD_LIBRARY_PATH="$BENCH_BUILD/lib/rdbm:$BENCH_BUILD/lib" /usr/bin/python3 scripts/instance.py \
    --dir "$BENCH_TMP/$name" --name "$name" --build "$BENCH_BUILD" --suffix o=bench --admin-dn cn=admin \
    --password-file "$BENCH_TMP/pw" --port "$port" --sample-entries "$BULK_ENTRIES" --sample-access \
    > "$BENCH_TMP/$name.log" 2>&1 &
  pid=$!
  await "^ldap://127.0.0.1:$port\$" "$BENCH_TMP/$name.log" $pid
  url="ldap://127.0.0.1:$port"
  loaded=$(grep "the sample directory is added under .* (by the bulk loader, " "$BENCH_TMP/$name.log" || true)
  if [ -z "$loaded" ]; then cat "$BENCH_TMP/$name.log" >&2; kill $pid; exit 1; fi
  echo "$loaded"
  secs=$(echo "$loaded" | sed -n "s/.*, \([0-9.]*\) s,.*/\1/p")
  python3 -c "print(\"massimport: %d entries, %.0f entries a second\" % ($BULK_ENTRIES, $BULK_ENTRIES / $secs))"
  fail=0
  python3 scripts/sample_ldif.py --entries "$BULK_ENTRIES" --suffix o=bench --access -o "$BENCH_TMP/sample.ldif"
  sed -n "s/^dn: //p" "$BENCH_TMP/sample.ldif" | tr "[:upper:]" "[:lower:]" | tr -d " " | sort > "$BENCH_TMP/want"
  ldapsearch -x -LLL -o ldif-wrap=no -E pr=1000/noprompt -H "$url" -D cn=admin -w secret -b o=bench dn |
    sed -n "s/^dn: //p" | tr "[:upper:]" "[:lower:]" | tr -d " " | sort > "$BENCH_TMP/got"
  if cmp -s "$BENCH_TMP/want" "$BENCH_TMP/got"; then
    echo "every DN of the LDIF is served ($(wc -l < "$BENCH_TMP/got"))"
  else
    echo "the DNs served differ from the LDIF:" >&2
    diff "$BENCH_TMP/want" "$BENCH_TMP/got" | head -20 >&2
    fail=1
  fi
  # Engineering is read by its group group0000, whose orv-memberGroup
  # names group0001 (Sales people); a Finance person is in neither.
  first_member() {
    ldapsearch -x -LLL -o ldif-wrap=no -H "$url" -D cn=admin -w secret -b "cn=$1, ou=Groups, o=bench" -s base member |
      sed -n "s/^member: //p" | head -1
  }
  reads() {
    u=$(echo "$1" | sed "s/^uid=\([^,]*\),.*/\1/")
    ldapsearch -x -LLL -z 5 -H "$url" -D "$1" -w "pw-$u" -b "ou=Engineering, ou=People, o=bench" \
      "(objectclass=inetOrgPerson)" dn 2>/dev/null | grep -c "^dn:" || true
  }
  member=$(first_member group0000)
  nested=$(first_member group0001)
  other=$(sed -n "s/^dn: \(uid=.*ou=Finance.*\)/\1/p" "$BENCH_TMP/sample.ldif" | head -1)
  n=$(reads "$member")
  k=$(reads "$nested")
  m=$(reads "$other")
  echo "people of Engineering read (at most 5 asked): by a member of its group $n, through a nested group $k, by a non-member $m"
  if [ "$n" -eq 0 ] || [ "$k" -eq 0 ] || [ "$m" -ne 0 ]; then fail=1; fi
  ouid=$(echo "$other" | sed "s/^uid=\([^,]*\),.*/\1/")
  if printf "dn: %s\nchangetype: modify\nreplace: title\ntitle: Owner\n" "$other" |
       ldapmodify -x -H "$url" -D "$other" -w "pw-$ouid" > /dev/null; then
    echo "an entry owner modifies its entry"
  else
    echo "an entry owner cannot modify its entry" >&2
    fail=1
  fi
  printf "dn: uid=late, ou=Engineering, ou=People, o=bench\nobjectclass: inetOrgPerson\nuid: late\ncn: late\nsn: late\n" |
    ldapadd -x -H "$url" -D cn=admin -w secret > /dev/null
  if ldapsearch -x -LLL -H "$url" -D cn=admin -w secret -b o=bench "(uid=late)" dn | grep -q "^dn:"; then
    echo "an entry added over LDAP afterwards is found"
  else
    fail=1
  fi
  kill $pid
  wait $pid || true
  # The peer: slapadd -q into back_mdb, on the standard-attribute form of
  # the sample (no ACL, owner or nested-group values), which the core,
  # cosine and inetorgperson schema accept; synced at its end.
  if [ -x /usr/sbin/slapadd ] && [ -e /usr/lib/ldap/back_mdb.so ]; then
    mkdir "$BENCH_TMP/mdb"
    printf "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n%s\n%s\n%s\n%s\n%s\n%s\n" \
      "include /etc/ldap/schema/inetorgperson.schema" "modulepath /usr/lib/ldap" "moduleload back_mdb" \
      "database mdb" "suffix o=bench" "directory $BENCH_TMP/mdb" > "$BENCH_TMP/slapd.conf"
    echo "maxsize 8589934592" >> "$BENCH_TMP/slapd.conf"
    python3 scripts/sample_ldif.py --entries "$BULK_ENTRIES" --suffix o=bench -o "$BENCH_TMP/standard.ldif"
    /usr/bin/time -f "%e %M" -o "$BENCH_TMP/slapadd.time" sh -c \
      "/usr/sbin/slapadd -q -f $BENCH_TMP/slapd.conf -l $BENCH_TMP/standard.ldif && sync"
    read -r ssecs speak < "$BENCH_TMP/slapadd.time"
    python3 -c "print(\"slapadd -q (back_mdb): %s s, peak resident size %s kB; massimport against slapadd -q (entries a second): %.2f\" % (\"$ssecs\", \"$speak\", $ssecs / $secs))"
  fi
  exit $fail
'
