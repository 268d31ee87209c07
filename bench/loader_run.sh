#!/bin/sh
# loader_run.sh INPUT TIMES [--perf FILE] [OPTION...] -- LOADER ARG... - runs LOADER with
# the file after its -i replaced by INPUT and the OPTIONs added, and
# appends "seconds peak-kB" of the run to TIMES (wall time to its end; the
# loaders commit durably). Exits with the loader's status. The loader
# benchmark (loader_rates.sh) hands it to scripts/instance.py as
# --loader-wrap, so that a new instance loads the benchmark's LDIF.
# --perf FILE: under perf record (call graphs) into FILE.
input=$1 times=$2
shift 2
perf=
if [ "${1:-}" = --perf ]; then
  perf="perf record -g -q -o $2 --"
  shift 2
fi
extra=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  extra="$extra $1"
  shift
done
shift
prog=$1
shift
args=
while [ $# -gt 0 ]; do
  if [ "$1" = -i ]; then
    args="$args -i $input"
    shift 2
  else
    args="$args $1"
    shift
  fi
done
# shellcheck disable=SC2086
exec /usr/bin/time -a -o "$times" -f "%e %M" $perf "$prog" $args $extra
