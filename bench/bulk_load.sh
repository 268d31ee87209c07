#!/bin/sh
# bulk_load.sh - the loaders end to end, as ./run.sh uses them: instances
# made by scripts/instance.py (each on its own PostgreSQL cluster) whose
# generated sample directory a loader adds.
#  1. massimport on the full form (scripts/sample_ldif.py --access: ACLs on
#     the department units, entry owners, nested groups, a group of up to
#     10,000 members, an entry text over 24,004 bytes, values holding the
#     delimiter) before the server first starts. Then orvslapd serves it;
#     the script checks that every DN of the LDIF is found, that a member
#     of a department's group reads the department's people, also through
#     a nested group, and a non-member does not, that an entry owner
#     modifies its entry, and that an entry added over LDAP afterwards is
#     found.
#  2. slapadd -q into back_mdb on the standard-attribute form of the same
#     entries (the peer, between our runs: the machine is shared).
#  3. massimport, 4. ldapadd -c over one connection into orvslapd on a
#     fresh instance, 5. ldifimport: each on the standard form. The
#     directories that ldifimport and massimport make are dumped over LDAP
#     and must equal the one ldapadd made (user attributes; operational
#     ones are not compared).
# It prints each load's time, peak resident size (the loader's own, and
# for massimport with the processes it starts; for ldapadd the server's)
# and entries a second, and the ratios.
#
#   bench/bulk_load.sh [--build DIR] [--entries N] [--perf DIR] [--only massimport|others|group]
#                      [--members N]
#
# --only massimport: steps 1 to 3; --only others: steps 4 and 5 (the two
# dumps compared). --only group: massimport of the sample with one group
# more of 10,000 members, then of --members (default 1,000,000): the
# loader's peak resident size of both (its own process, and with the
# processes it starts), which should not grow with the group, and every
# member served as given (ldapsearch of the group).
# --perf DIR: massimport's runs under perf record (call graphs, its child
# processes too), their data in DIR.
#
# Run as root (private mount namespace: /etc copied, /opt empty); the
# build needs orvslapd, massimport, ldifimport, qx7 and the instance tools.
set -eu
cd "$(dirname "$0")/.."
build=build
entries=100000
perf=
only=
members=1000000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --members) members=$2; shift 2 ;;
    --perf) perf=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    *) echo "bulk_load: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
tmp=$(mktemp -d /tmp/bulk_load.XXXXXX)
chmod 711 "$tmp"
[ -n "${BULK_KEEP:-}" ] || trap 'rm -rf "$tmp"' EXIT
export BENCH_TMP="$tmp" BENCH_BUILD="$build" BULK_ENTRIES="$entries" BULK_PERF="$perf" BULK_ONLY="$only" BULK_MEMBERS="$members"
# shellcheck disable=SC2016
unshare --mount --propagation private sh -eu -c '
  . bench/bench_sandbox.sh
  # An instance still up when the script ends (a failed wait) is stopped.
  pid=
  stop_left() {
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" || true; fi
  }
  trap stop_left EXIT
  # up NAME LOADER [instance.py options]: a new instance in $BENCH_TMP/NAME
  # whose generated sample LOADER adds; its instance.py process in pid, its
  # URL in url, the line of the loader in loaded and its seconds in secs.
  up() {
    name=$1 loader=$2
    shift 2
    port=$(free_port)
    instance_bg "$name" "$port" --sample-entries "$BULK_ENTRIES" --sample-loader "$loader" "$@"
    # The URL comes once the sample is added (ldapadd adds it first).
    await "^ldap://127.0.0.1:$port\$" "$BENCH_TMP/$name.log" $pid 7200
    url="ldap://127.0.0.1:$port"
    loaded=$(grep "the sample directory is added under .* (by " "$BENCH_TMP/$name.log" || true)
    if [ -z "$loaded" ]; then cat "$BENCH_TMP/$name.log" >&2; exit 1; fi
    secs=$(echo "$loaded" | sed -n "s/.*, \([0-9.]*\) s,.*/\1/p")
    python3 -c "print(\"$loader: %d entries, %.0f entries a second\" % ($BULK_ENTRIES, $BULK_ENTRIES / $secs))"
    echo "$loaded"
  }
  # down: the instance of up stopped (its files stay: making the next
  # instance reads the configuration of every registered one).
  down() {
    kill $pid
    wait $pid || true
    pid=
  }
  # dump FILE: the user attributes of every entry under o=bench served at
  # url, normalised (DNs and attribute names lower-cased, values sorted,
  # entries sorted; a password stands as its number of values, as each
  # store may hash it in its own way). The entry UUID, operational but
  # given with the user attributes, is made anew by every load: left out.
  dump() {
    ldapsearch -x -LLL -o ldif-wrap=no -E pr=1000/noprompt -H "$url" -D cn=admin -w secret -b o=bench "*" |
      /usr/bin/python3 -c "
import sys, ldif
entries = {}
class P(ldif.LDIFParser):
    def handle(self, dn, attrs):
        e = {}
        for k, vs in attrs.items():
            k = k.lower()
            if k == \"orv-entryuuid\":
                continue
            e[k] = [b\"%d values\" % len(vs)] if k == \"userpassword\" else sorted(vs)
        entries[\",\".join(p.strip() for p in dn.lower().split(\",\"))] = e
P(sys.stdin.buffer).parse()
for dn in sorted(entries):
    print(\"dn: \" + dn)
    for k in sorted(entries[dn]):
        for v in entries[dn][k]:
            print(k + \": \" + repr(v))
    print()
" > "$1"
  }
  # peak_wrap NAME: the loader wrapped so that its own peak resident size
  # and its peak with the processes it starts (load utility, shells) are
  # kept under NAME. The figure instance.py prints is the largest of all
  # its child processes, the sample generator among them.
  peak_wrap() {
    echo "/usr/bin/time -o $BENCH_TMP/all.$1 -f %M sh $PWD/bench/peak_rss.sh $BENCH_TMP/own.$1"
  }
  # peak_of NAME: those two figures, in kB.
  peak_of() {
    echo "$(cat "$BENCH_TMP/own.$1") $(cat "$BENCH_TMP/all.$1")"
  }
  wrap=
  fail=0
  if [ "$BULK_ONLY" = group ]; then
    peaks=
    k=0
    for n in 10000 "$BULK_MEMBERS"; do
      k=$((k + 1))
      up "wevgrp$k" massimport --sample-group-members "$n" --loader-wrap "$(peak_wrap "group$k")"
      peaks="$peaks $(peak_of "group$k")"
      awk -v n="$n" "BEGIN { for (k = 0; k < n; k++) print \"uid=member\" k \", ou=People, o=bench\" }" |
        LC_ALL=C sort > "$BENCH_TMP/want"
      ldapsearch -x -LLL -o ldif-wrap=no -l 0 -H "$url" -D cn=admin -w secret -b "cn=big, ou=Groups, o=bench" \
        -s base member | sed -n "s/^member: //p" | LC_ALL=C sort > "$BENCH_TMP/got"
      if cmp -s "$BENCH_TMP/want" "$BENCH_TMP/got"; then
        echo "every member of the group of $n is served as given ($(wc -l < "$BENCH_TMP/got"))"
      else
        echo "the members served of the group of $n differ ($(wc -l < "$BENCH_TMP/got") served):" >&2
        diff "$BENCH_TMP/want" "$BENCH_TMP/got" | head -5 >&2
        fail=1
      fi
      down
    done
    # shellcheck disable=SC2086
    set -- $peaks
    echo "massimport peak resident size (its own; with the load utility and shells it starts): $1 kB ($2 kB)" \
      "with a group of 10000 members, $3 kB ($4 kB) with $BULK_MEMBERS"
    exit $fail
  fi
  mass_full= mass_std= add= imp= ssecs=
  if [ "$BULK_ONLY" != others ]; then
  wrap=$(peak_wrap full)
  if [ -n "$BULK_PERF" ]; then wrap="perf record -g -q -o $BULK_PERF/massimport-full.data --"; fi
  up wevbulk massimport --sample-access --loader-wrap "$wrap"
  [ -n "$BULK_PERF" ] || echo "massimport peak resident size (its own, with the processes it starts): $(peak_of full) kB"
  mass_full=$secs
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
  down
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
    echo "slapadd -q (back_mdb): $ssecs s, peak resident size $speak kB"
  fi
  wrap=$(peak_wrap standard)
  if [ -n "$BULK_PERF" ]; then wrap="perf record -g -q -o $BULK_PERF/massimport-standard.data --"; fi
  up wevstd massimport --loader-wrap "$wrap"
  [ -n "$BULK_PERF" ] || echo "massimport peak resident size (its own, with the processes it starts): $(peak_of standard) kB"
  mass_std=$secs
  dump "$BENCH_TMP/massimport.dump"
  down
  fi
  if [ "$BULK_ONLY" != massimport ]; then
  up wevadd ldapadd
  add=$secs
  dump "$BENCH_TMP/ldapadd.dump"
  down
  up wevimp ldifimport --loader-wrap "$(peak_wrap ldifimport)"
  echo "ldifimport peak resident size: $(cat "$BENCH_TMP/own.ldifimport") kB"
  imp=$secs
  dump "$BENCH_TMP/ldifimport.dump"
  down
  fi
  for d in ldifimport massimport; do
    [ -e "$BENCH_TMP/ldapadd.dump" ] && [ -e "$BENCH_TMP/$d.dump" ] || continue
    if cmp -s "$BENCH_TMP/ldapadd.dump" "$BENCH_TMP/$d.dump"; then
      echo "the directory $d made equals the one ldapadd made ($(grep -c "^dn: " "$BENCH_TMP/$d.dump") entries)"
    else
      echo "the directory $d made differs from the one ldapadd made:" >&2
      diff "$BENCH_TMP/ldapadd.dump" "$BENCH_TMP/$d.dump" | head -20 >&2
      fail=1
    fi
  done
  python3 - "$mass_full" "$mass_std" "$add" "$imp" "$ssecs" <<PY
import sys
full, std, add, imp, s = (float(v) if v else None for v in sys.argv[1:6])
if std and add:
    print("massimport against ldapadd -c into ours (standard form, entries a second): %.1f" % (add / std))
if imp and add:
    print("ldifimport against ldapadd -c into ours: %.2f" % (add / imp))
if s and std:
    print("massimport against slapadd -q (entries a second): %.2f on the standard form, %.2f on the full form"
          % (s / std, s / full))
PY
  exit $fail
'
