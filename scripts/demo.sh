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

echo
echo "== text services: the ISO-8859-1 bytes 63 61 66 E9 converted to UTF-8"
printf 'caf\351\n' | TISDIR="$B/share/tis" "$B/bin/tisconv" ISO-8859-1 UTF-8

# The trace buffer is machine-wide; the demonstration uses a private IPC
# namespace of its own when it can make one, so it never meets a live trace.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  echo
  echo "== tracectl: switch the trace on, show it, switch it off (private IPC namespace)"
  unshare --ipc sh -c "'$B/bin/tracectl' on -l 100000 && '$B/bin/tracectl' inf | head -16 && '$B/bin/tracectl' off"
fi
