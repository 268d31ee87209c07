#!/bin/sh
# check_exports.sh <shared object> <pattern file>
# Fails when the object exports a defined dynamic symbol that matches none of
# the extended regular expressions in the pattern file (one per line, '#'
# starts a comment), or when a pattern matches no exported symbol. C++ names
# are matched in their demangled form ("Ldap::String::.*"); the markers the
# address sanitizer adds for exported data (__odr_asan.*) are not names, nor
# are the standard library's inline variables that an unoptimised build
# leaves as unique symbols (type "u") whatever the visibility.
set -eu
lib=$1
patterns=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$patterns" | sed 's/^/^(/; s/$/)$/' > "$tmp/re"
nm -D --defined-only -P "$lib" | awk '$2 != "u" {print $1}' \
  | grep -v -E '^(_init|_fini|_edata|_end|__bss_start|__odr_asan\..*)$' | c++filt | sort -u > "$tmp/syms"
status=0
if grep -v -E -f "$tmp/re" "$tmp/syms" > "$tmp/extra"; then
  echo "$lib exports names outside its interface:" >&2
  cat "$tmp/extra" >&2
  status=1
fi
while IFS= read -r re; do
  if ! grep -q -E "$re" "$tmp/syms"; then
    echo "$lib exports nothing matching $re" >&2
    status=1
  fi
done < "$tmp/re"
exit $status
