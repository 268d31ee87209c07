#!/bin/sh
# demo.sh <build dir> - show what the built libraries do: formatted output,
# the string class, and debug output on standard error with LDAP_DEBUG set.
set -eu
B=${1:-build}
echo "== wev_demo without LDAP_DEBUG"
"$B/bin/wev_demo"
echo
echo "== wev_demo with LDAP_DEBUG=1 (debug output on standard error)"
LDAP_DEBUG=1 "$B/bin/wev_demo" 2>&1
