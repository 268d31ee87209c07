#!/bin/sh
# peak_rss.sh OUT CMD [ARG...] - runs CMD and writes to OUT the peak
# resident size of CMD's own process in kB (its VmHWM, read every tenth of
# a second until it ends; its child processes not counted). Exits with
# CMD's status.
out=$1
shift
"$@" &
pid=$!
peak=0
while :; do
  p=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null)
  # Gone, or ended and not yet waited for: no figure any more.
  [ -n "$p" ] || break
  peak=$p
  sleep 0.1
done
wait "$pid"
rc=$?
echo "$peak" > "$out"
exit "$rc"
